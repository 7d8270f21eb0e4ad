// One pass of the separation stages over a prepared workspace.
#pragma once

#include <cstdint>

#include "separation/separation_workspace.h"

// Runs statistics, mask and chromaticity, clustering, cluster ratios and
// reconstruction in that order, writing the specular plane and the diffuse
// samples of the highlight pixels. The workspace must hold the input and
// fresh outputs (ResetOutputs). Allocates nothing. Returns the cluster count,
// or -1 when there were too many clusters (the highlight pixels then become
// fully specular).
int32_t RunSeparationPass(SeparationWorkspace& workspace, double percentile,
                          double clusterThreshold);
