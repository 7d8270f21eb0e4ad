// The one place where the library meets the picture files: which reader
// opens a file and which writer stores a picture.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class DibImage;

namespace highlights {
class PendingOutput;
}

namespace highlights_internal {

// A picture as read: the bitmap (palette pictures as they are stored), and
// what a diffuse output of it carries along where its format has room.
struct Picture {
  std::unique_ptr<DibImage> image;
  std::vector<uint8_t> alpha;  // one sample a pixel, top row first; empty without
  std::vector<uint8_t> iccProfile;
};

// What is written beside the pixels.
struct PictureExtras {
  int quality = 95;  // JPEG and lossy WebP, 1 to 100
  std::span<const uint8_t> alpha{};
  std::span<const uint8_t> iccProfile{};
};

// Reads the picture at `path` in any format the readers know (by its first
// bytes). False, with the reason in `reason`, when it cannot be read.
bool LoadPicture(const char* path, Picture& picture, char (&reason)[256]);

// Encodes `image` into `output` in the format `path` names by its extension
// (BMP for any other). On failure the output holds the reason.
void EncodePicture(DibImage& image, const char* path, highlights::PendingOutput& output,
                   const PictureExtras& extras);

// Saves `image` as `path` through a temporary put in place when complete.
// False, with the reason in `reason`, when it could not be saved.
bool SavePicture(DibImage& image, const char* path, char (&reason)[256]);

// The extension of the tools' default output names for an input: its own
// format's when that keeps every sample, else PNG's; BMP's for an input
// that cannot be read.
const char* OutputExtensionFor(const char* inputPath);

}  // namespace highlights_internal
