// The vector kernels built for avx512 with its byte shuffles (vbmi), 8 doubles a vector
// (flags in CMakeLists.txt).
#define HIGHLIGHTS_LANES 8
#define HIGHLIGHTS_KERNELS_NAME kAvx512VbmiKernels
#define HIGHLIGHTS_KERNELS_LABEL "avx512vbmi"
#include "separation/fast/kernels/kernels_vector.inc"
