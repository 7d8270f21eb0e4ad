// The vector kernels built for avx512, 8 doubles a vector (flags in CMakeLists.txt).
#define HIGHLIGHTS_LANES 8
#define HIGHLIGHTS_KERNELS_NAME kAvx512Kernels
#define HIGHLIGHTS_KERNELS_LABEL "avx512"
#include "separation/fast/kernels/kernels_vector.inc"
