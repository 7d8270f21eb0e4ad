// The blur kernels built for AVX2, 8 floats a vector (flags in CMakeLists.txt).
#define HIGHLIGHTS_BLUR_KERNELS_NAME kAvx2BlurKernels
#define HIGHLIGHTS_BLUR_KERNELS_LABEL "avx2"
#include "separation/gentle/kernels/blur_kernels.inc"
