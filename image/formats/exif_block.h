// The EXIF block a picture carries (camera, date, exposure, GPS, ...), kept
// in the form PNG's eXIf chunk and WebP's EXIF chunk hold it: the TIFF
// structure alone, its byte-order mark first. JPEG's APP1 segment puts
// "Exif\0\0" before it. Every look inside goes through libexif.
#pragma once

#include <libexif/exif-data.h>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace highlights::formats::detail {

// The TIFF structure inside an EXIF block as files hold it: after
// "Exif\0\0" where the block starts with it, else the bytes themselves.
std::span<const uint8_t> ExifTiffPart(std::span<const uint8_t> block);

// The orientation the block gives (any value it holds); 1, as stored, when
// there is none or libexif cannot read the block.
uint32_t ExifOrientation(std::span<const uint8_t> tiff);

// The block of a picture that is now upright at width x height: the
// orientation set to 1 where there is one, the picture's pixel size where
// the block gives one, every other entry as libexif read it. Empty when
// libexif cannot read the block.
std::vector<uint8_t> UprightExif(std::span<const uint8_t> tiff, uint32_t width, uint32_t height);

struct ExifDataDeleter {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};
using ExifHandle = std::unique_ptr<ExifData, ExifDataDeleter>;

// The block as libexif reads it, every entry as it is (none added, unknown
// tags and the maker's note kept); null when it holds no entry libexif can
// read.
ExifHandle LoadExif(std::span<const uint8_t> tiff);

// The block libexif saves from `exif`, in the TIFF form; empty when it
// cannot.
std::vector<uint8_t> SaveExif(ExifData& exif);

// The entries of a block's first directory that a TIFF file keeps in its
// own first directory beside the picture's layout: the camera's (make,
// model, date, artist, copyright, software, description) and the
// orientation.
inline constexpr ExifTag kTiffCameraTags[] = {
    EXIF_TAG_MAKE,      EXIF_TAG_MODEL,    EXIF_TAG_DATE_TIME,         EXIF_TAG_ARTIST,
    EXIF_TAG_COPYRIGHT, EXIF_TAG_SOFTWARE, EXIF_TAG_IMAGE_DESCRIPTION, EXIF_TAG_ORIENTATION,
};

// The EXIF of a TIFF file, whose first directory is a block's first one:
// its kTiffCameraTags entries and its EXIF and GPS directories, without the
// entries that lay out the file's own picture or its later pages. Empty
// when there are none.
std::vector<uint8_t> ExifOfTiffFile(std::span<const uint8_t> file);

}  // namespace highlights::formats::detail
