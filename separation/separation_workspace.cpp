#include "separation/separation_workspace.h"

#include <cstring>

namespace {

// calloc gives zero-filled memory; the kernel supplies it as untouched zero
// pages, so planes that the pass writes only sparsely cost no bandwidth.
template <typename T>
bool AllocatePlane(Plane<T>& plane, size_t count) {
  plane.reset(static_cast<T*>(std::calloc(count == 0 ? 1 : count, sizeof(T))));
  return plane != nullptr;
}

}  // namespace

bool SeparationSizeSupported(int32_t width, int32_t height) {
  if (width < 0 || height < 0 || width > UINT16_MAX || height > UINT16_MAX) return false;
  return 3ull * static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= UINT32_MAX;
}

bool AllocateWorkspace(SeparationWorkspace& workspace, int32_t width, int32_t height) {
  workspace = SeparationWorkspace{};
  if (!SeparationSizeSupported(width, height)) return false;
  const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
  const bool allocated =
      AllocatePlane(workspace.inputSamples, 3 * n) && AllocatePlane(workspace.diffuseSamples, 3 * n) &&
      AllocatePlane(workspace.specularPlane, n) && AllocatePlane(workspace.minPlane, n) &&
      AllocatePlane(workspace.maxPlane, n) && AllocatePlane(workspace.rangePlane, n) &&
      AllocatePlane(workspace.maskPlane, n) && AllocatePlane(workspace.labelPlane, n) &&
      AllocatePlane(workspace.ratioPlane, n) && AllocatePlane(workspace.clusterRatios, n) &&
      AllocatePlane(workspace.chromaPoints, n);
  if (!allocated) {
    workspace = SeparationWorkspace{};
    return false;
  }
  workspace.width = width;
  workspace.height = height;
  workspace.pixelCount = n;
  return true;
}

void ResetOutputs(SeparationWorkspace& workspace) {
  const size_t n = workspace.pixelCount;
  std::memcpy(workspace.diffuseSamples.get(), workspace.inputSamples.get(), 3 * n);
  std::memset(workspace.specularPlane.get(), 0, n);
}
