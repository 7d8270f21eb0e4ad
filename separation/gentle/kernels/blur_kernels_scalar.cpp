// The scalar twins of the blur kernels (built without vectorising).
#define HIGHLIGHTS_BLUR_KERNELS_NAME kScalarBlurKernels
#define HIGHLIGHTS_BLUR_KERNELS_LABEL "scalar"
#include "separation/gentle/kernels/blur_kernels.inc"
