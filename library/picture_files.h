// The one place where the library meets the picture files: which reader
// opens a file and which writer stores a picture.
#pragma once

#include <memory>

class DibImage;

namespace highlights_internal {

// Loads the picture at `path`; null, with the reason in `reason`, when it
// cannot be read. Palette pictures come back as they are stored.
std::unique_ptr<DibImage> LoadPicture(const char* path, char (&reason)[256]);

// Why `path` could not be loaded, as the tools say it: a directory, else
// the decoder's reason when it gave one, else the system's.
void DescribeLoadFailure(const char* path, const char* decoderReason, char (&reason)[256]);

// Saves `image` as `path`, through a temporary renamed over it when
// complete. False, with the reason in `reason`, when it could not be saved.
bool SavePicture(DibImage& image, const char* path, char (&reason)[256]);

}  // namespace highlights_internal
