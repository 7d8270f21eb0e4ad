// The constants of the gentle pass, in one place, chosen by the figures of
// the quality tool on real photographs and on the rendered scenes
// (tools/separation_quality).
#pragma once

namespace highlights::gentle {

struct GentleTuning {
  // Candidates: peaks of the difference of Gaussians of the pixels'
  // smallest samples, at sizes (sigma, pixels) from the first on by the
  // factor, over a neighbourhood of places and sizes.
  double firstSigma = 3.0;
  double sigmaFactor = 1.5;
  int sigmaCount = 6;
  double minResponse = 6.0;
  // A peak must reach this many times the median magnitude of the
  // response over the ring around it (0: no such test).
  double textureRatio = 4.0;
  // A sample at or above this is taken as clipped: it says only that the
  // true value is at least as bright.
  int clipLevel = 250;
  // The surface under a candidate: a quadratic fitted to the ring between
  // these radii (in sigmas), of at least minRingSamples unclipped pixels,
  // its outliers (beyond trimDeviations x the median deviation + 1) left
  // out of a second fit.
  double ringInner = 2.5;
  double ringOuter = 3.5;
  int minRingSamples = 12;
  double trimDeviations = 2.5;
  // The lobe: a Gaussian fitted over the core (this many sigmas) at sizes
  // around the candidate's, its clipped samples only bounding it below.
  double coreRadius = 2.2;
  int censoredIterations = 8;
  // A lobe is a highlight when it is bright enough (minAmplitude, and this
  // many times the ring's noise), as white as a highlight is (the three
  // amplitudes within whiteSpread x amplitude + 3 of each other), and
  // shaped like one: its residual at most maxResidual x amplitude, more on
  // a strong lobe over one material, whose pixels say their own specular
  // value.
  double minAmplitude = 8.0;
  double amplitudeInNoise = 7.0;
  double whiteSpread = 0.15;
  // A candidate whose lobe at its own size has less than this share of the
  // amplitude it needs is left without the fuller fits.
  double quickShare = 0.5;
  // The same for the best round lobe before its centre and shape are fitted.
  double roundShare = 0.8;
  // A lobe clipped over more than this share of its core has amplitudes
  // known less well (its clipped samples bound them only from below).
  double clippedCore = 0.05;
  double whiteSpreadClipped = 0.3;
  double maxResidual = 0.09;
  double maxResidualOneMaterial = 0.18;
  double strongAmplitude = 20.0;
  // What is taken out reaches this many sigmas from the centre.
  double outerRadius = 3.5;
  // Where the lobe is not over one material, the specular value keeps
  // within the excess the pixels show, plus this much and this share of
  // the lobe.
  double excessSlack = 8.0;
  double excessShare = 0.25;
};

}  // namespace highlights::gentle
