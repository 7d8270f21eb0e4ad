// The vector kernels built for avx2, 4 doubles a vector (flags in CMakeLists.txt).
#define HIGHLIGHTS_LANES 4
#define HIGHLIGHTS_KERNELS_NAME kAvx2Kernels
#define HIGHLIGHTS_KERNELS_LABEL "avx2"
#include "separation/fast/kernels/kernels_vector.inc"
