// The blur kernels built for SSE2, 4 floats a vector (flags in CMakeLists.txt).
#define HIGHLIGHTS_BLUR_KERNELS_NAME kSse2BlurKernels
#define HIGHLIGHTS_BLUR_KERNELS_LABEL "sse2"
#include "separation/gentle/kernels/blur_kernels.inc"
