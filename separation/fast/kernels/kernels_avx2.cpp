// The vector kernels (vector_*.inc, one family each) built for avx2, 4 doubles
// a vector (flags in CMakeLists.txt).
#define HIGHLIGHTS_LANES 4
#define HIGHLIGHTS_KERNELS_NAME kAvx2Kernels
#define HIGHLIGHTS_KERNELS_LABEL "avx2"
// In this order: every family builds on the lanes, the table on them all.
// clang-format off
#include "separation/fast/kernels/vector_lanes.inc"
#include "separation/fast/kernels/vector_points.inc"
#include "separation/fast/kernels/vector_clustering.inc"
#include "separation/fast/kernels/vector_outputs.inc"
#include "separation/fast/kernels/vector_table.inc"
// clang-format on
