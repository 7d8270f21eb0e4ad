#include "separation/separation_pass.h"

#include "separation/chroma_cluster.h"
#include "separation/intensity_ratio.h"
#include "separation/pixel_statistics.h"

int32_t RunSeparationPass(SeparationWorkspace& w, double percentile, double clusterThreshold) {
  const size_t n = w.pixelCount;
  const double meanMin = ComputePixelStatistics(w.inputSamples.get(), n, w.minPlane.get(),
                                                w.maxPlane.get(), w.rangePlane.get());
  ComputeHighlightChromaticity(w.inputSamples.get(), w.minPlane.get(), meanMin, n,
                               w.maskPlane.get(), w.chromaPoints.get());
  const int32_t clusterCount = ClusterChromaticity(w.chromaPoints.get(), w.maskPlane.get(),
                                                   w.labelPlane.get(), w.width, w.height,
                                                   clusterThreshold);
  if (clusterCount >= 1) {
    ComputeClusterRatios(w.labelPlane.get(), w.maxPlane.get(), w.rangePlane.get(), meanMin,
                         clusterCount, percentile, n, w.clusterRatios.get(), w.ratioPlane.get());
  }
  ReconstructHighlights(w.inputSamples.get(), w.maxPlane.get(), w.rangePlane.get(),
                        w.maskPlane.get(), w.ratioPlane.get(), n, w.specularPlane.get(),
                        w.diffuseSamples.get());
  return clusterCount;
}
