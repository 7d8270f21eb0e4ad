// Hostile and damaged files in every format, made from the format
// libraries' own output and edited where the damage lies: files that claim
// far more memory or time than their bytes can justify, and files whose
// damage a reader could take for a picture. The tests run them through the
// executables; the image reader fuzzer keeps them as regressions.
#pragma once

#include <cstdint>
#include <vector>

namespace hostile_files {

using Bytes = std::vector<uint8_t>;

// ---- memory and time ----

// A 16x16 picture in one Deflate tile of 32768x32768 pixels: 3 GB for its
// tile alone.
Bytes TiffInOneHugeTile();
// A progressive grey JPEG of `width` x `height` that ends after its first
// scan (the DC coefficients).
Bytes ProgressiveJpegCutAfterFirstScan(uint32_t width, uint32_t height);
// A valid progressive 16x16 grey JPEG of `scans` scans (at most 694): each
// AC coefficient sent on its own, first and refined bit by bit.
Bytes JpegOfManyScans(int scans);
// A PNG header claiming a `width` x `height` picture with alpha, then the
// first bytes of its data and nothing more.
Bytes PngClaimingAlpha(uint32_t width, uint32_t height);
// `jpeg` with its frame header claiming `width` x `height`.
Bytes WithJpegFrameSize(Bytes jpeg, uint16_t width, uint16_t height);

// Small files that describe huge pictures.
// A lossless WebP header of 16383x16383 pixels (38 bytes).
Bytes WebpHeaderOfLargestSize();
// An 8-bit RLE BMP of `width` x `height` whose every line ends at once.
Bytes RleBmpOfEmptyLines(uint32_t width, uint32_t height);
// A blank 1-bit page in CCITT Group 4 compression.
Bytes BlankFaxTiff(uint32_t width, uint32_t height);
// The headers of a `bitCount`-bit BMP of `width` x `height` without pixels.
Bytes BmpHeaderClaiming(int32_t width, int32_t height, uint16_t bitCount);

// ---- damage after the last row, and damage a decoder papers over ----

// A 64x48 PNG whose last data chunk's checksum is wrong.
Bytes PngWithWrongLastChecksum();
// The same picture without its end chunk.
Bytes PngWithoutEndChunk();
// The same picture cut inside its last data chunk's checksum.
Bytes PngCutInLastChecksum();
// The same picture with an unknown critical chunk after its data.
Bytes PngWithUnknownCriticalChunk();
// The same picture with a damaged critical chunk (a palette whose checksum
// is wrong) before its data.
Bytes PngWithDamagedChunkBeforeData();
// A 64x64 JPEG-compressed TIFF whose strip count was halved: the JPEG data
// ends halfway.
Bytes TiffWithJpegCutShort();
// A 64x64 fax page (CCITT Group 4) whose strip count was halved: the fax
// decoder would fill the lost rows with white.
Bytes FaxTiffCutShort();
// The whole 64x64 fax page without its strip's byte count: libtiff would
// take the strip to run to the end of the file, wherever that is.
Bytes FaxTiffWithoutByteCounts();
// The same page whose directory says it has 3 samples a pixel: the fax
// decoder would fill a third of each strip.
Bytes FaxTiffOfThreeSamples();
// A 16x12 palette TIFF cut in the last value of its colour map, which
// libtiff would drop, the picture then read as grey levels.
Bytes PaletteTiffCutInItsColourMap();
// A 4x4 TIFF whose strip starts past the end of the file.
Bytes TiffWithStripPastTheEnd();

// ---- damage that changes no pixel ----

// A 64x64 JPEG-compressed TIFF, and the same with two stray bytes after
// its strip's start marker, which the JPEG library passes over with a
// warning.
struct StrayBytes {
  Bytes plain;
  Bytes stray;
};
StrayBytes JpegTiffWithStrayBytes();

// ---- layouts read with a note ----

// The picture `still` would give, as the first of two frames of an
// animation (the second frame differs).
struct Animation {
  Bytes still;     // the first frame on its own, in the same format
  Bytes animated;
};
Animation AnimatedPng();
Animation AnimatedWebp();
// A JPEG whose EXIF block gives `orientation`, whatever it is.
Bytes JpegWithExifOrientation(int orientation);

}  // namespace hostile_files
