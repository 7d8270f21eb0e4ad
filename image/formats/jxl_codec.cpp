// JPEG XL through libjxl: the first picture, turned upright by the
// codestream's orientation (libjxl applies it as it decodes; an orientation
// in the EXIF box does not count in these files), with the colour profile of
// the decoded samples and the EXIF and XMP boxes of the container.
#include <jxl/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "image/formats/codec_routes.h"
#include "image/formats/exif_block.h"

namespace highlights::formats::detail {
namespace {

struct DecoderDeleter {
  void operator()(JxlDecoder* decoder) const { JxlDecoderDestroy(decoder); }
};

// Metadata boxes are held in memory while reading; a file may not make one
// larger than this.
constexpr size_t kLargestBox = 64u << 20;

// Where the decoder's rows go: the bitmap's rows and the alpha plane, each
// row handed over in pieces (its first pixel at x).
struct RowSink {
  DecodedImage* decoded;
  uint32_t width;
  uint32_t colourChannels;  // 1 (grey) or 3
  bool hasAlpha;
};

void StoreRun(void* opaque, size_t x, size_t y, size_t count, const void* pixels) {
  const auto* sink = static_cast<const RowSink*>(opaque);
  const auto* in = static_cast<const uint8_t*>(pixels);
  const uint32_t channels = sink->colourChannels + (sink->hasAlpha ? 1 : 0);
  uint8_t* out = RowFromTop(*sink->decoded->image, static_cast<uint32_t>(y)) + x * 3;
  uint8_t* alpha = sink->hasAlpha ? AlphaRow(*sink->decoded, sink->width, static_cast<uint32_t>(y)) + x
                                  : nullptr;
  for (size_t i = 0; i < count; ++i, in += channels, out += 3) {
    const bool grey = sink->colourChannels == 1;
    out[0] = in[grey ? 0 : 2];
    out[1] = in[grey ? 0 : 1];
    out[2] = in[0];
    if (alpha != nullptr) alpha[i] = in[sink->colourChannels];
  }
}

// A metadata box being filled: the buffer grows while libjxl asks for more
// room, up to kLargestBox.
struct BoxReader {
  std::vector<uint8_t>* target = nullptr;
  std::vector<uint8_t> bytes;
  size_t filled = 0;  // bytes of `bytes` before the part lent to libjxl

  bool whole = false;  // whether the file's bytes reach the box's end

  // `start` is where the box's header lies in the file of `fileSize` bytes.
  void Start(JxlDecoder* decoder, std::vector<uint8_t>& to, size_t start, size_t fileSize) {
    uint64_t rawSize = 0;  // 0: the box runs to the end of the file
    whole = JxlDecoderGetBoxSizeRaw(decoder, &rawSize) == JXL_DEC_SUCCESS &&
            rawSize <= fileSize - start;
    target = &to;
    bytes.assign(1 << 16, 0);
    filled = 0;
    JxlDecoderSetBoxBuffer(decoder, bytes.data(), bytes.size());
  }
  bool Grow(JxlDecoder* decoder) {
    if (target == nullptr) return false;
    filled = bytes.size() - JxlDecoderReleaseBoxBuffer(decoder);
    if (bytes.size() >= kLargestBox) return false;
    bytes.resize(std::min(kLargestBox, bytes.size() * 4));
    JxlDecoderSetBoxBuffer(decoder, bytes.data() + filled, bytes.size() - filled);
    return true;
  }
  // The end of the bytes: the box is whole where it ends within them, else
  // cut short and left out.
  void EndOfBytes(JxlDecoder* decoder) {
    if (whole) return Finish(decoder);
    if (target != nullptr) JxlDecoderReleaseBoxBuffer(decoder);
    target = nullptr;
  }
  void Finish(JxlDecoder* decoder) {
    if (target == nullptr) return;
    bytes.resize(bytes.size() - JxlDecoderReleaseBoxBuffer(decoder));
    if (target->empty()) *target = std::move(bytes);
    target = nullptr;
  }
};

// The EXIF box starts with the offset (32 bits, big-endian) of the TIFF
// header from its fifth byte on.
std::vector<uint8_t> TiffPartOfBox(const std::vector<uint8_t>& box) {
  if (box.size() < 4) return {};
  const uint32_t offset =
      uint32_t{box[0]} << 24 | uint32_t{box[1]} << 16 | uint32_t{box[2]} << 8 | uint32_t{box[3]};
  if (offset > box.size() - 4) return {};
  const std::span<const uint8_t> tiff = ExifTiffPart(std::span<const uint8_t>(box).subspan(4 + offset));
  return {tiff.begin(), tiff.end()};
}

FormatStatus Damaged(const char* what) { return Failure(FormatError::kDamaged, what); }

}  // namespace

// The basic information comes first in the codestream; a container's boxes
// may come before it, or its first bytes be short of it.
PrefixSizeProbe ProbeJxlSize(std::span<const uint8_t> firstBytes) {
  const std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(JxlDecoderCreate(nullptr));
  if (decoder == nullptr ||
      JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(decoder.get(), firstBytes.data(), firstBytes.size()) != JXL_DEC_SUCCESS) {
    return {};
  }
  // The input is left open, as in DecodeJxl: libjxl then says it needs more.
  const JxlDecoderStatus status = JxlDecoderProcessInput(decoder.get());
  JxlBasicInfo info{};
  if (status == JXL_DEC_NEED_MORE_INPUT) return {std::nullopt, true};
  if (status != JXL_DEC_BASIC_INFO ||
      JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS) {
    return {};
  }
  return {PictureSize{info.xsize, info.ysize}, false};
}

void DecodeJxl(std::span<const uint8_t> bytes, const ReadLimits& limits, DecodedImage& decoded) {
  const std::unique_ptr<JxlDecoder, DecoderDeleter> owner(JxlDecoderCreate(nullptr));
  JxlDecoder* decoder = owner.get();
  if (decoder == nullptr) {
    decoded.status = Failure(FormatError::kNoMemory);
    return;
  }
  // No parallel runner: the file is decoded on this thread.
  if (JxlDecoderSubscribeEvents(decoder, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                             JXL_DEC_FULL_IMAGE | JXL_DEC_BOX) != JXL_DEC_SUCCESS ||
      JxlDecoderSetDecompressBoxes(decoder, JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(decoder, bytes.data(), bytes.size()) != JXL_DEC_SUCCESS) {
    decoded.status = Failure(FormatError::kNoMemory);
    return;
  }
  // The input is left open: libjxl prints a message when a closed input
  // runs out, and says it needs more input when an open one does. At the
  // end of the bytes, a picture decoded in full is the whole file (a
  // metadata box cut short is left out); one not decoded is cut short.
  JxlBasicInfo info{};
  RowSink sink{&decoded, 0, 3, false};
  BoxReader box;
  std::vector<uint8_t> exifBox;
  bool pictureDone = false;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
    if (status == JXL_DEC_ERROR) {
      decoded.status = Damaged("libjxl cannot decode the file");
      return;
    }
    if (status == JXL_DEC_NEED_MORE_INPUT) {
      if (!pictureDone) {
        decoded.status = Damaged("the file is cut short");
        return;
      }
      box.EndOfBytes(decoder);
      break;
    }
    if (status == JXL_DEC_SUCCESS) {
      box.Finish(decoder);
      break;
    }
    if (status == JXL_DEC_BASIC_INFO) {
      if (JxlDecoderGetBasicInfo(decoder, &info) != JXL_DEC_SUCCESS) {
        decoded.status = Damaged("the header cannot be read");
        return;
      }
      decoded.status = CheckPictureSize(info.xsize, info.ysize, limits);
      if (!decoded.status.ok()) return;
      sink.width = info.xsize;
      sink.colourChannels = info.num_color_channels == 1 ? 1 : 3;
      sink.hasAlpha = info.alpha_bits > 0;
      if (sink.colourChannels == 1) AddNote(decoded, Note::kGreyToRgb);
      if (sink.hasAlpha) AddNote(decoded, Note::kAlphaCarried);
      if (info.have_animation) AddNote(decoded, Note::kFirstFrameOnly);
    } else if (status == JXL_DEC_COLOR_ENCODING) {
      size_t size = 0;
      if (JxlDecoderGetICCProfileSize(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) ==
              JXL_DEC_SUCCESS &&
          size > 0) {
        decoded.iccProfile.resize(size);
        if (JxlDecoderGetColorAsICCProfile(decoder, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                           decoded.iccProfile.data(), size) != JXL_DEC_SUCCESS) {
          decoded.iccProfile.clear();
        }
      }
    } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      decoded.image = NewPicture(info.xsize, info.ysize);
      if (decoded.image == nullptr) {
        decoded.status = Failure(FormatError::kNoMemory);
        return;
      }
      if (sink.hasAlpha) ReserveAlpha(decoded, info.xsize, info.ysize);
      const JxlPixelFormat format{sink.colourChannels + (sink.hasAlpha ? 1u : 0u), JXL_TYPE_UINT8,
                                  JXL_NATIVE_ENDIAN, 0};
      if (JxlDecoderSetImageOutCallback(decoder, &format, StoreRun, &sink) != JXL_DEC_SUCCESS) {
        decoded.status = Failure(FormatError::kUnsupportedImage, "libjxl refuses the pixel form");
        return;
      }
    } else if (status == JXL_DEC_FULL_IMAGE) {
      pictureDone = true;
      // An animation's later frames are not read, nor what follows them.
      if (info.have_animation) break;
    } else if (status == JXL_DEC_BOX) {
      box.Finish(decoder);
      // The bytes from the box's header on are handed back, which tells
      // where the box starts; they are given again at once.
      const size_t remaining = JxlDecoderReleaseInput(decoder);
      const size_t start = bytes.size() - std::min(remaining, bytes.size());
      JxlDecoderSetInput(decoder, bytes.data() + start, bytes.size() - start);
      JxlBoxType type;
      if (JxlDecoderGetBoxType(decoder, type, JXL_TRUE) != JXL_DEC_SUCCESS) continue;
      if (std::memcmp(type, "Exif", 4) == 0) box.Start(decoder, exifBox, start, bytes.size());
      if (std::memcmp(type, "xml ", 4) == 0) box.Start(decoder, decoded.xmp, start, bytes.size());
    } else if (status == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
      if (!box.Grow(decoder)) {
        decoded.status = Failure(FormatError::kUnsupportedImage, "a metadata box of more than 64 MiB");
        return;
      }
    }
  }
  if (!pictureDone) {
    decoded.status = Damaged("the file holds no picture");
    return;
  }
  decoded.exif = TiffPartOfBox(exifBox);
}

}  // namespace highlights::formats::detail
