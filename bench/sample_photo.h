// The real photographs of the benchmarks: JPEG files named by environment
// variables (tools/fetch-sample-photos.sh fetches them), decoded by libjpeg
// into 24-bit bitmaps.
//
// - HIGHLIGHTS_PHOTO: a camera photograph whose highlights make one cluster.
// - HIGHLIGHTS_COLOURS_PHOTO: a photograph whose highlights make several
//   clusters, scaled up for the benchmarks to the size of a camera's (see
//   LoadColoursPhoto).
#pragma once

#include <cstdint>
#include <memory>

#include "image/dib_image.h"

// The photograph of HIGHLIGHTS_PHOTO, or null when it is not set or names
// no JPEG file.
std::unique_ptr<highlights::DibImage> LoadSamplePhoto();

// The photograph of HIGHLIGHTS_COLOURS_PHOTO scaled up, each side by the
// same factor, to at least kColoursPhotoPixels pixels; null as above.
inline constexpr int64_t kColoursPhotoPixels = 12'000'000;
std::unique_ptr<highlights::DibImage> LoadColoursPhoto();

// The JPEG file at `path`, or null when it is none.
std::unique_ptr<highlights::DibImage> LoadJpeg(const char* path);

// `image` (24 bits a pixel) scaled to width x height by bilinear
// interpolation, pixel centres on pixel centres, in integers: the same bytes
// on every machine. Null when memory runs out.
std::unique_ptr<highlights::DibImage> ScaledBilinear(const highlights::DibImage& image,
                                                     int32_t width, int32_t height);
