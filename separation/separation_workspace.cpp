#include "separation/separation_workspace.h"

#include <cstring>

bool SeparationSizeSupported(int32_t width, int32_t height) {
  if (width < 0 || height < 0 || width > UINT16_MAX || height > UINT16_MAX) return false;
  return 3ull * static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= UINT32_MAX;
}

bool AllocateWorkspace(SeparationWorkspace& workspace, int32_t width, int32_t height) {
  workspace = SeparationWorkspace{};
  if (!SeparationSizeSupported(width, height)) return false;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  SeparationWorkspace& w = workspace;
  const bool allocated =
      AllocatePlane(w.inputSamples, 3 * n) && AllocatePlane(w.diffuseSamples, 3 * n) &&
      AllocatePlane(w.specularPlane, n) && AllocatePlane(w.minPlane, n) &&
      AllocatePlane(w.maxPlane, n) && AllocatePlane(w.rangePlane, n) &&
      AllocatePlane(w.maskPlane, n) && AllocatePlane(w.labelPlane, n) &&
      AllocatePlane(w.runStarts, n) && AllocatePlane(w.runEnds, n) &&
      AllocatePlane(w.runColours, n) && AllocatePlane(w.colourSamples, n) &&
      AllocatePlane(w.colourPixels, n) && AllocatePlane(w.colourPoints, n) &&
      AllocatePlane(w.colourPairs, n) && AllocatePlane(w.colourLabels, n) &&
      AllocatePlane(w.colourSpecular, n) && w.colourTable.Allocate(n) &&
      AllocateClusterScratch(w.clusterScratch, n) && AllocateRatioScratch(w.ratioScratch);
  if (!allocated) {
    workspace = SeparationWorkspace{};
    return false;
  }
  w.width = width;
  w.height = height;
  w.pixelCount = n;
  return true;
}

void ResetOutputs(SeparationWorkspace& workspace) {
  const size_t n = workspace.pixelCount;
  std::memcpy(workspace.diffuseSamples.get(), workspace.inputSamples.get(), 3 * n);
  std::memset(workspace.specularPlane.get(), 0, n);
}

void MapFilledPlanes(SeparationWorkspace& workspace) {
  const size_t n = workspace.pixelCount;
  for (uint8_t* plane :
       {workspace.minPlane.get(), workspace.maxPlane.get(), workspace.rangePlane.get(),
        workspace.maskPlane.get(), workspace.labelPlane.get()}) {
    std::memset(plane, 0, n);
  }
}
