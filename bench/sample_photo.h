// The real photograph of the benchmarks: the JPEG file named by the
// environment variable HIGHLIGHTS_PHOTO (tools/fetch-sample-photos.sh
// fetches one), decoded by libjpeg into a 24-bit bitmap.
#pragma once

#include <memory>

#include "image/dib_image.h"

// The photograph, or null when HIGHLIGHTS_PHOTO is not set or names no
// JPEG file.
std::unique_ptr<DibImage> LoadSamplePhoto();
