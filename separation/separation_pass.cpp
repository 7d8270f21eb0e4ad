#include "separation/separation_pass.h"

#include <cstring>

#include "separation/chroma_cluster.h"
#include "separation/highlight_chromaticity.h"
#include "separation/highlight_reconstruction.h"
#include "separation/intensity_ratio.h"
#include "separation/pixel_statistics.h"

int32_t RunSeparationPass(SeparationWorkspace& w, double percentile, double clusterThreshold) {
  const size_t n = w.pixelCount;
  const double meanMin = ComputePixelStatistics(w.inputSamples.get(), n, w.minPlane.get(),
                                                w.maxPlane.get(), w.rangePlane.get());
  HighlightList highlights = w.Highlights();
  ComputeHighlightChromaticity(w.inputSamples.get(), w.minPlane.get(), meanMin, n,
                               w.maskPlane.get(), highlights, w.colourTable);
  const int32_t clusterCount = ClusterHighlights(highlights, clusterThreshold, w.clusterScratch);
  // Without clusters (none, or too many) every highlight pixel keeps ratio 0.
  double clusterRatios[kMaxClusters + 1] = {};
  if (clusterCount >= 1) {
    ComputeClusterRatios(highlights, meanMin, clusterCount, percentile, w.ratioScratch,
                         clusterRatios);
  }
  // The label plane is written with the outputs, in the same sweep over the
  // runs; it is cleared first, as the clustering would.
  std::memset(w.labelPlane.get(), 0, n);
  ReconstructHighlightsAndLabels(highlights, clusterRatios, w.inputSamples.get(), n,
                                 w.specularPlane.get(), w.diffuseSamples.get(),
                                 w.colourSpecular.get(), w.labelPlane.get());
  return clusterCount;
}
