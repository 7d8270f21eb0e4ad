#include "image/formats/exif_block.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <memory>

namespace highlights::formats::detail {
namespace {

constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

}  // namespace

// libexif reads a block only after its "Exif\0\0" header.
ExifHandle LoadExif(std::span<const uint8_t> tiff) {
  if (tiff.size() < 8 || tiff.size() > UINT32_MAX - sizeof kExifHeader) return nullptr;
  ExifHandle exif(exif_data_new());
  if (exif == nullptr) return nullptr;
  exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_unset_option(exif.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_set_option(exif.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
  std::vector<uint8_t> block(kExifHeader, kExifHeader + sizeof kExifHeader);
  block.insert(block.end(), tiff.begin(), tiff.end());
  exif_data_load_data(exif.get(), block.data(), static_cast<unsigned>(block.size()));
  // A block libexif could make nothing of has no entry in any directory.
  for (ExifContent* content : exif->ifd) {
    if (content != nullptr && content->count > 0) return exif;
  }
  return nullptr;
}

std::vector<uint8_t> SaveExif(ExifData& exif) {
  unsigned char* saved = nullptr;
  unsigned int size = 0;
  exif_data_save_data(&exif, &saved, &size);
  const std::unique_ptr<unsigned char, decltype(&std::free)> owned(saved, &std::free);
  if (saved == nullptr || size <= sizeof kExifHeader) return {};
  const std::span<const uint8_t> written = ExifTiffPart({saved, size});
  return {written.begin(), written.end()};
}

namespace {

// The entry of `tag` in `content` when it holds one value of the type
// given, else null.
ExifEntry* SingleEntry(ExifContent* content, ExifTag tag, ExifFormat format, size_t bytes) {
  ExifEntry* entry = exif_content_get_entry(content, tag);
  if (entry == nullptr || entry->format != format || entry->components != 1 ||
      entry->size < bytes || entry->data == nullptr) {
    return nullptr;
  }
  return entry;
}

// A pixel size entry holds a short or a long.
void SetSize(ExifContent* content, ExifTag tag, uint32_t value, ExifByteOrder order) {
  if (ExifEntry* entry = SingleEntry(content, tag, EXIF_FORMAT_LONG, 4)) {
    exif_set_long(entry->data, order, value);
  } else if (ExifEntry* shortEntry = SingleEntry(content, tag, EXIF_FORMAT_SHORT, 2);
             shortEntry != nullptr && value <= UINT16_MAX) {
    exif_set_short(shortEntry->data, order, static_cast<ExifShort>(value));
  }
}

}  // namespace

std::span<const uint8_t> ExifTiffPart(std::span<const uint8_t> block) {
  if (block.size() >= sizeof kExifHeader &&
      std::memcmp(block.data(), kExifHeader, sizeof kExifHeader) == 0) {
    return block.subspan(sizeof kExifHeader);
  }
  return block;
}

uint32_t ExifOrientation(std::span<const uint8_t> tiff) {
  ExifHandle exif = LoadExif(tiff);
  if (exif == nullptr) return 1;
  const ExifEntry* entry =
      SingleEntry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, 2);
  return entry == nullptr ? 1 : exif_get_short(entry->data, exif_data_get_byte_order(exif.get()));
}

std::vector<uint8_t> UprightExif(std::span<const uint8_t> tiff, uint32_t width, uint32_t height) {
  ExifHandle exif = LoadExif(tiff);
  if (exif == nullptr) return {};
  const ExifByteOrder order = exif_data_get_byte_order(exif.get());
  if (ExifEntry* entry =
          SingleEntry(exif->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT, 2)) {
    exif_set_short(entry->data, order, 1);
  }
  SetSize(exif->ifd[EXIF_IFD_EXIF], EXIF_TAG_PIXEL_X_DIMENSION, width, order);
  SetSize(exif->ifd[EXIF_IFD_EXIF], EXIF_TAG_PIXEL_Y_DIMENSION, height, order);
  return SaveExif(*exif);
}

std::vector<uint8_t> ExifOfTiffFile(std::span<const uint8_t> file) {
  ExifHandle exif = LoadExif(file);
  if (exif == nullptr) return {};
  // Of the first directory, the camera's entries and the orientation (set
  // to 1 once the picture is turned); the rest lay out this file's pixels.
  ExifContent* first = exif->ifd[EXIF_IFD_0];
  for (unsigned i = first->count; i-- > 0;) {
    const ExifTag tag = first->entries[i]->tag;
    if (std::find(std::begin(kTiffCameraTags), std::end(kTiffCameraTags), tag) ==
        std::end(kTiffCameraTags)) {
      exif_content_remove_entry(first, first->entries[i]);
    }
  }
  // A TIFF file's next directory is its next page, not a thumbnail.
  ExifContent* next = exif->ifd[EXIF_IFD_1];
  while (next->count > 0) exif_content_remove_entry(next, next->entries[next->count - 1]);
  std::free(exif->data);
  exif->data = nullptr;
  exif->size = 0;
  bool any = false;
  for (ExifContent* content : exif->ifd) any = any || content->count > 0;
  return any ? SaveExif(*exif) : std::vector<uint8_t>{};
}

}  // namespace highlights::formats::detail
