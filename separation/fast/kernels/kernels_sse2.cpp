// The vector kernels built for sse2, 2 doubles a vector (flags in CMakeLists.txt).
#define HIGHLIGHTS_LANES 2
#define HIGHLIGHTS_KERNELS_NAME kSse2Kernels
#define HIGHLIGHTS_KERNELS_LABEL "sse2"
#include "separation/fast/kernels/kernels_vector.inc"
