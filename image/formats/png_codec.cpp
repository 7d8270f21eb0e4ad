// PNG read through libspng (png_writer.cpp writes it), with its colour
// profile, EXIF block (eXIf) and XMP packet (iTXt), the picture turned
// upright by the EXIF orientation. libspng reports
// every failure as a return code (it never jumps out or prints), and checks
// the chunks' checksums and the zlib stream itself.
#include <spng.h>

#include <cstring>
#include <memory>
#include <vector>

#include "image/formats/codec_routes.h"
#include "image/formats/orientation.h"

namespace highlights::formats::detail {
namespace {

struct ContextDeleter {
  void operator()(spng_ctx* context) const { spng_ctx_free(context); }
};
using Context = std::unique_ptr<spng_ctx, ContextDeleter>;

// Ancillary chunks (text, profiles) are held in memory while reading; a
// file may not make them larger than this.
constexpr size_t kChunkLimitBytes = 64u << 20;

FormatStatus Damaged(int code) { return Failure(FormatError::kDamaged, spng_strerror(code)); }

enum SpngColourType : uint8_t {
  kGrey = 0,
  kTrueColour = 2,
  kIndexed = 3,
  kGreyAlpha = 4,
  kTrueColourAlpha = 6,
};

void NoteConversions(const spng_ihdr& header, bool hasAlpha, DecodedImage& decoded) {
  if (header.color_type == kGrey || header.color_type == kGreyAlpha) {
    AddNote(decoded, Note::kGreyToRgb);
  }
  if (header.color_type == kIndexed) AddNote(decoded, Note::kPaletteToRgb);
  if (header.bit_depth == 16) AddNote(decoded, Note::kSixteenToEight);
  if (hasAlpha) AddNote(decoded, Note::kAlphaCarried);
}

// The pixel form libspng hands out: 16-bit files as 16-bit samples (rounded
// here; libspng's own reduction drops the low byte), alpha only when the
// file has it, as a channel or as a transparency chunk.
int DecodedFormat(const spng_ihdr& header, bool hasAlpha) {
  if (header.bit_depth == 16) return SPNG_FMT_RGBA16;
  return hasAlpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
}

// With `deep`, 16-bit samples are also kept as they are.
void StoreRow(const uint8_t* row, int format, bool hasAlpha, bool deep, uint32_t y,
              DecodedImage& decoded) {
  const uint32_t width = static_cast<uint32_t>(decoded.image->header.biWidth);
  uint8_t* alphaRow = hasAlpha ? AlphaRow(decoded, width, y) : nullptr;
  if (format == SPNG_FMT_RGBA16) {
    const auto* samples = reinterpret_cast<const uint16_t*>(row);
    StoreRgb16Row(samples, hasAlpha, width, RowFromTop(*decoded.image, y), alphaRow);
    if (deep) {
      const uint32_t channels = hasAlpha ? 4 : 3;
      uint16_t* to = DeepRow(decoded, width, channels, y);
      for (uint32_t x = 0; x < width; ++x, to += channels) {
        std::memcpy(to, samples + size_t{x} * 4, channels * sizeof(uint16_t));
      }
    }
  } else {
    StoreRgbRow(row, hasAlpha, width, RowFromTop(*decoded.image, y), alphaRow);
  }
}

// Row by row, each row converted while it is still in the cache. Interlaced
// files deliver their rows pass by pass, so they are decoded whole first.
// The last row is not the end of the file: the chunks after the data are
// read too, up to the end chunk, so that a file cut short or damaged after
// its last row (a wrong checksum, no end chunk, an unknown critical chunk)
// is not taken for a whole picture.
FormatStatus DecodeRows(spng_ctx* context, int format, bool interlaced, bool hasAlpha,
                        bool deep, DecodedImage& decoded) {
  const int flags = SPNG_DECODE_TRNS;
  const uint32_t height = static_cast<uint32_t>(decoded.image->header.biHeight);
  size_t imageBytes = 0;
  int code = spng_decoded_image_size(context, format, &imageBytes);
  if (code != 0) return Damaged(code);
  const size_t rowBytes = imageBytes / height;
  if (interlaced) {
    std::unique_ptr<uint8_t[]> whole = TryAllocate<uint8_t>(imageBytes);
    if (whole == nullptr) return Failure(FormatError::kNoMemory);
    code = spng_decode_image(context, whole.get(), imageBytes, format, flags);
    if (code != 0) return Damaged(code);
    for (uint32_t y = 0; y < height; ++y) {
      StoreRow(whole.get() + size_t{y} * rowBytes, format, hasAlpha, deep, y, decoded);
    }
  } else {
    code = spng_decode_image(context, nullptr, 0, format, flags | SPNG_DECODE_PROGRESSIVE);
    if (code != 0) return Damaged(code);
    std::vector<uint8_t> row(rowBytes);
    do {
      spng_row_info info{};
      code = spng_get_row_info(context, &info);
      if (code != 0) break;
      code = spng_decode_row(context, row.data(), row.size());
      if (code == 0 || code == SPNG_EOI)
        StoreRow(row.data(), format, hasAlpha, deep, info.row_num, decoded);
    } while (code == 0);
    if (code != SPNG_EOI) return Damaged(code);
  }
  code = spng_decode_chunks(context);
  if (code != 0) return Damaged(code);
  return {};
}

// An animated PNG keeps its frames in chunks of its own, unknown to
// libspng, which reads the default image (the one shown where the
// animation is not played). The animation's control chunk comes before
// the image data; the chunks are kept only until then.
constexpr uint8_t kAnimationControl[4] = {'a', 'c', 'T', 'L'};

// Whether the chunks before the image data include the animation's
// control chunk; the chunks read from here on are no longer kept.
int FindAnimation(spng_ctx* context, bool& animated) {
  animated = false;
  uint32_t count = 0;
  int code = spng_get_unknown_chunks(context, nullptr, &count);
  if (code == 0 && count > 0) {
    std::vector<spng_unknown_chunk> chunks(count);
    code = spng_get_unknown_chunks(context, chunks.data(), &count);
    for (uint32_t i = 0; code == 0 && i < count; ++i) {
      animated = animated || std::memcmp(chunks[i].type, kAnimationControl, 4) == 0;
    }
  }
  if (code == SPNG_ECHUNKAVAIL) code = 0;
  if (code == 0) code = spng_set_option(context, SPNG_KEEP_UNKNOWN_CHUNKS, 0);
  return code;
}

// The XMP packet's iTXt chunk is known by its keyword.
constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";

// The eXIf chunk and the XMP packet, wherever they stand in the file (it
// has been read to its end chunk); a failure other than their absence is
// the file's damage.
int CopyMetadata(spng_ctx* context, DecodedImage& decoded) {
  spng_exif exif{};
  int code = spng_get_exif(context, &exif);
  if (code == 0 && exif.data != nullptr) {
    const auto* start = reinterpret_cast<const uint8_t*>(exif.data);
    decoded.exif.assign(start, start + exif.length);
  }
  if (code != 0 && code != SPNG_ECHUNKAVAIL) return code;
  uint32_t count = 0;
  code = spng_get_text(context, nullptr, &count);
  if (code == SPNG_ECHUNKAVAIL) return 0;
  if (code != 0 || count == 0) return code;
  std::vector<spng_text> texts(count);
  code = spng_get_text(context, texts.data(), &count);
  for (uint32_t i = 0; code == 0 && i < count; ++i) {
    if (texts[i].type == SPNG_ITXT && std::strcmp(texts[i].keyword, kXmpKeyword) == 0) {
      const auto* start = reinterpret_cast<const uint8_t*>(texts[i].text);
      decoded.xmp.assign(start, start + texts[i].length);
      break;
    }
  }
  return code;
}

}  // namespace

void DecodePng(std::span<const uint8_t> bytes, const ReadLimits& limits, DecodedImage& decoded) {
  Context context(spng_ctx_new(0));
  if (context == nullptr) {
    decoded.status = Failure(FormatError::kNoMemory);
    return;
  }
  spng_set_chunk_limits(context.get(), kChunkLimitBytes, kChunkLimitBytes);
  spng_set_option(context.get(), SPNG_KEEP_UNKNOWN_CHUNKS, 1);
  int code = spng_set_png_buffer(context.get(), bytes.data(), bytes.size());
  spng_ihdr header{};
  if (code == 0) code = spng_get_ihdr(context.get(), &header);
  if (code != 0) {
    decoded.status = Damaged(code);
    return;
  }
  decoded.status = CheckPictureSize(header.width, header.height, limits);
  if (!decoded.status.ok()) return;
  // Each query reads the chunks before the image data where they were not
  // read yet; a failure other than the chunk's absence is the file's damage.
  spng_trns transparency{};
  code = spng_get_trns(context.get(), &transparency);
  const bool hasTransparency = code == 0;
  spng_iccp profile{};
  if (code == 0 || code == SPNG_ECHUNKAVAIL) code = spng_get_iccp(context.get(), &profile);
  if (code == 0 && profile.profile != nullptr) {
    const auto* start = reinterpret_cast<const uint8_t*>(profile.profile);
    decoded.iccProfile.assign(start, start + profile.profile_len);
  }
  bool animated = false;
  if (code == 0 || code == SPNG_ECHUNKAVAIL) code = FindAnimation(context.get(), animated);
  if (code != 0) {
    decoded.status = Damaged(code);
    return;
  }
  if (animated) AddNote(decoded, Note::kFirstFrameOnly);
  const bool hasAlpha =
      hasTransparency || header.color_type == kGreyAlpha || header.color_type == kTrueColourAlpha;

  decoded.image = NewPicture(header.width, header.height);
  if (decoded.image == nullptr) {
    decoded.status = Failure(FormatError::kNoMemory);
    return;
  }
  if (hasAlpha) ReserveAlpha(decoded, header.width, header.height);
  const bool deep = limits.keepSixteenBits && header.bit_depth == 16;
  if (deep) ReserveDeep(decoded, header.width, header.height, hasAlpha ? 4 : 3);
  NoteConversions(header, hasAlpha, decoded);
  decoded.status = DecodeRows(context.get(), DecodedFormat(header, hasAlpha),
                              header.interlace_method != 0, hasAlpha, deep, decoded);
  if (!decoded.status.ok()) return;
  code = CopyMetadata(context.get(), decoded);
  decoded.status = code == 0 ? OrientByExif(decoded) : Damaged(code);
}

// The signature and the header chunk come first in every PNG file: libspng
// reads no further for them.
std::optional<PictureSize> ProbePngSize(std::span<const uint8_t> firstBytes) {
  Context context(spng_ctx_new(0));
  if (context == nullptr) return std::nullopt;
  spng_ihdr header{};
  if (spng_set_png_buffer(context.get(), firstBytes.data(), firstBytes.size()) != 0 ||
      spng_get_ihdr(context.get(), &header) != 0) {
    return std::nullopt;
  }
  return PictureSize{header.width, header.height};
}

}  // namespace highlights::formats::detail
