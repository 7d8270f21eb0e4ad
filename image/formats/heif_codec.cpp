// HEIC and AVIF through libheif: the primary picture, turned upright by the
// file's own rotation and mirroring (libheif applies them as it decodes; an
// orientation in the EXIF block does not count in these files), with its
// colour profile, EXIF block and XMP packet.
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "image/formats/codec_routes.h"
#include "image/formats/exif_block.h"

namespace highlights::formats::detail {
namespace {

struct ContextDeleter {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
  void operator()(const heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
  void operator()(const heif_image* image) const { heif_image_release(image); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

FormatStatus HeifFailure(const heif_error& error) {
  // libheif's messages may end in a newline of their own.
  std::string message = error.message != nullptr ? error.message : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  // A security limit is the file's size claim refused, not memory run out.
  if (error.subcode == heif_suberror_Security_limit_exceeded) {
    return Failure(FormatError::kUnsupportedImage,
                   "a part of the picture far larger than the picture: " + message);
  }
  const FormatError kind = error.code == heif_error_Memory_allocation_error ? FormatError::kNoMemory
                           : error.code == heif_error_Unsupported_feature ||
                                   error.code == heif_error_Unsupported_filetype
                               ? FormatError::kUnsupportedImage
                               : FormatError::kDamaged;
  return Failure(kind, message);
}

// The first metadata block of `type` (and, when given, of `contentType`).
std::vector<uint8_t> MetadataBlock(const heif_image_handle* handle, const char* type,
                                   const char* contentType) {
  const int count = heif_image_handle_get_number_of_metadata_blocks(handle, type);
  if (count <= 0) return {};
  std::vector<heif_item_id> ids(static_cast<size_t>(count));
  const int listed = heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), count);
  for (int i = 0; i < listed; ++i) {
    const char* content = heif_image_handle_get_metadata_content_type(handle, ids[i]);
    if (contentType != nullptr && (content == nullptr || std::strcmp(content, contentType) != 0)) {
      continue;
    }
    std::vector<uint8_t> block(heif_image_handle_get_metadata_size(handle, ids[i]));
    if (block.empty() || heif_image_handle_get_metadata(handle, ids[i], block.data()).code !=
                             heif_error_Ok) {
      continue;
    }
    return block;
  }
  return {};
}

// The EXIF item starts with the offset (32 bits, big-endian) of the TIFF
// header from its fifth byte on; what lies between may be "Exif\0\0".
std::vector<uint8_t> ExifOf(const heif_image_handle* handle) {
  const std::vector<uint8_t> item = MetadataBlock(handle, "Exif", nullptr);
  if (item.size() < 4) return {};
  const uint32_t offset = uint32_t{item[0]} << 24 | uint32_t{item[1]} << 16 |
                          uint32_t{item[2]} << 8 | uint32_t{item[3]};
  if (offset > item.size() - 4) return {};
  const std::span<const uint8_t> tiff =
      ExifTiffPart(std::span<const uint8_t>(item).subspan(4 + offset));
  return {tiff.begin(), tiff.end()};
}

void CopyProfileAndMetadata(const heif_image_handle* handle, DecodedImage& decoded) {
  const size_t profileSize = heif_image_handle_get_raw_color_profile_size(handle);
  if (profileSize > 0) {
    decoded.iccProfile.resize(profileSize);
    if (heif_image_handle_get_raw_color_profile(handle, decoded.iccProfile.data()).code !=
        heif_error_Ok) {
      decoded.iccProfile.clear();
    }
  }
  decoded.exif = ExifOf(handle);
  decoded.xmp = MetadataBlock(handle, "mime", "application/rdf+xml");
}

// A context over the file's boxes, libheif's own size limit lifted (the
// callers check the size), and the primary picture's handle.
struct PrimaryPicture {
  std::unique_ptr<heif_context, ContextDeleter> context;
  std::unique_ptr<const heif_image_handle, HandleDeleter> handle;
  heif_error error{heif_error_Ok, heif_suberror_Unspecified, ""};
};

PrimaryPicture OpenPrimary(std::span<const uint8_t> bytes) {
  PrimaryPicture picture;
  picture.context.reset(heif_context_alloc());
  if (picture.context == nullptr) {
    picture.error = {heif_error_Memory_allocation_error, heif_suberror_Unspecified, ""};
    return picture;
  }
  // libheif's own threads are not started (its decoders may start theirs);
  // the size a file claims is checked by the callers, against the caller's
  // limit, rather than by libheif's own (32768 pixels a side).
  heif_context_set_max_decoding_threads(picture.context.get(), 0);
  heif_context_set_maximum_image_size_limit(picture.context.get(), INT32_MAX);
  picture.error = heif_context_read_from_memory_without_copy(picture.context.get(), bytes.data(),
                                                             bytes.size(), nullptr);
  heif_image_handle* primary = nullptr;
  if (picture.error.code == heif_error_Ok) {
    picture.error = heif_context_get_primary_image_handle(picture.context.get(), &primary);
  }
  picture.handle.reset(primary);
  return picture;
}

}  // namespace

// libheif reads the boxes of the bytes it is given; where they stop short
// of a box's end, more bytes may tell.
PrefixSizeProbe ProbeHeifSize(std::span<const uint8_t> firstBytes) {
  const PrimaryPicture picture = OpenPrimary(firstBytes);
  if (picture.error.code != heif_error_Ok) {
    return {std::nullopt, picture.error.code == heif_error_Invalid_input};
  }
  const int width = heif_image_handle_get_width(picture.handle.get());
  const int height = heif_image_handle_get_height(picture.handle.get());
  if (width <= 0 || height <= 0) return {};
  return {PictureSize{static_cast<uint32_t>(width), static_cast<uint32_t>(height)}, false};
}

void DecodeHeif(std::span<const uint8_t> bytes, const ReadLimits& limits, DecodedImage& decoded) {
  const PrimaryPicture picture = OpenPrimary(bytes);
  if (picture.error.code != heif_error_Ok) {
    decoded.status = HeifFailure(picture.error);
    return;
  }
  const heif_image_handle* handle = picture.handle.get();
  // The size shown, after the file's rotation: the pixel count is the same.
  const int width = heif_image_handle_get_width(handle);
  const int height = heif_image_handle_get_height(handle);
  if (width <= 0 || height <= 0) {
    decoded.status = Failure(FormatError::kDamaged, "the picture has no size");
    return;
  }
  decoded.status = CheckPictureSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height), limits);
  if (!decoded.status.ok()) return;
  // A picture made of others (a grid of tiles, an overlay of images) takes
  // a canvas of the size its own description gives, which need not be the
  // picture's, and libheif bounds only the canvas's sides: none may be far
  // longer than the picture's, nor than a square of twice the pixel limit's
  // side, so that no canvas takes far more than the limit allows.
  const uint64_t mostPixels = limits.maxPixels != 0 ? limits.maxPixels : uint64_t{1} << 32;
  const uint64_t limitSide = 2 * static_cast<uint64_t>(std::sqrt(static_cast<double>(mostPixels)));
  const uint64_t longest = static_cast<uint64_t>(std::max(width, height));
  if (longest > limitSide) {
    decoded.status = Failure(FormatError::kUnsupportedImage,
                             "a HEIF picture " + std::to_string(longest) +
                                 " pixels long, longer than twice the side of the pixel limit's "
                                 "square (" +
                                 std::to_string(limitSide) + ")");
    return;
  }
  heif_context_set_maximum_image_size_limit(
      picture.context.get(),
      static_cast<int>(std::min<uint64_t>({2 * longest + 1024, limitSide,
                                           static_cast<uint64_t>(std::numeric_limits<int>::max())})));
  CopyProfileAndMetadata(handle, decoded);
  const bool hasAlpha = heif_image_handle_has_alpha_channel(handle) != 0;
  if (hasAlpha) AddNote(decoded, Note::kAlphaCarried);

  const std::unique_ptr<heif_decoding_options, OptionsDeleter> options(
      heif_decoding_options_alloc());
  if (options == nullptr) {
    decoded.status = Failure(FormatError::kNoMemory);
    return;
  }
  heif_image* decodedImage = nullptr;
  const heif_error error = heif_decode_image(handle, &decodedImage, heif_colorspace_RGB,
                            hasAlpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                            options.get());
  const std::unique_ptr<const heif_image, ImageDeleter> image(decodedImage);
  if (error.code != heif_error_Ok) {
    decoded.status = HeifFailure(error);
    return;
  }
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (plane == nullptr || heif_image_get_width(image.get(), heif_channel_interleaved) != width ||
      heif_image_get_height(image.get(), heif_channel_interleaved) != height ||
      stride < width * (hasAlpha ? 4 : 3)) {
    decoded.status = Failure(FormatError::kDamaged, "the decoded picture is not the size announced");
    return;
  }
  decoded.image = NewPicture(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  if (decoded.image == nullptr) {
    decoded.status = Failure(FormatError::kNoMemory);
    return;
  }
  const auto w = static_cast<uint32_t>(width);
  if (hasAlpha) ReserveAlpha(decoded, w, static_cast<uint32_t>(height));
  for (uint32_t y = 0; y < static_cast<uint32_t>(height); ++y) {
    StoreRgbRow(plane + size_t{y} * static_cast<size_t>(stride), hasAlpha, w,
                RowFromTop(*decoded.image, y), hasAlpha ? AlphaRow(decoded, w, y) : nullptr);
  }
}

}  // namespace highlights::formats::detail
