// WebP through libwebp; the colour profile, EXIF block and XMP packet travel
// in the extended file form's ICCP, EXIF and XMP chunks, read with the
// demuxer and written with the muxer. The EXIF orientation turns the
// picture upright.
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "image/formats/band_compression.h"
#include "image/formats/codec_routes.h"
#include "image/formats/exif_block.h"
#include "image/formats/orientation.h"

namespace highlights::formats::detail {
namespace {

// libwebp names its failures by number only.
const char* DecodeStatusText(VP8StatusCode status) {
  // The texts are literals, so callers may keep the pointers. A value outside the list falls
  // through to the last return.
  switch (status) {
    case VP8_STATUS_OK:
      return "";
    case VP8_STATUS_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_STATUS_INVALID_PARAM:
      return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR:
      return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return "unsupported feature";
    case VP8_STATUS_SUSPENDED:
      return "decoding suspended";
    case VP8_STATUS_USER_ABORT:
      return "decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA:
      return "not enough data (the file is cut short)";
  }
  return "unknown WebP status";
}

const char* EncodeErrorText(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "WebP pictures have at most 16383 pixels per side";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "the picture does not fit WebP's partitions at this quality";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "the file would be larger than 4 GB";
    default:
      return "the WebP encoder failed";
  }
}

FormatStatus DecodeFailure(VP8StatusCode status) {
  // Only a lack of memory is kept apart; every other code, a file cut short among them, is
  // reported as damage.
  return Failure(
      status == VP8_STATUS_OUT_OF_MEMORY ? FormatError::kNoMemory : FormatError::kDamaged,
      DecodeStatusText(status));
}

// Only the extended form (a VP8X chunk first) can carry a profile, an EXIF
// block or an XMP packet, each in a chunk of its own that its flag announces.
void CopyChunks(std::span<const uint8_t> bytes, DecodedImage& decoded) {
  if (bytes.size() < 16 || std::memcmp(bytes.data() + 12, "VP8X", 4) != 0) return;
  const WebPData data{bytes.data(), bytes.size()};
  WebPDemuxer* demuxer = WebPDemux(&data);
  if (demuxer == nullptr) return;
  const uint32_t flags = WebPDemuxGetI(demuxer, WEBP_FF_FORMAT_FLAGS);
  const auto copy = [&](uint32_t flag, const char* fourcc, std::vector<uint8_t>& to) {
    WebPChunkIterator chunk;
    if ((flags & flag) == 0 || !WebPDemuxGetChunk(demuxer, fourcc, 1, &chunk)) return;
    to.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
    WebPDemuxReleaseChunkIterator(&chunk);
  };
  copy(ICCP_FLAG, "ICCP", decoded.iccProfile);
  copy(EXIF_FLAG, "EXIF", decoded.exif);
  copy(XMP_FLAG, "XMP ", decoded.xmp);
  // Some writers put JPEG's "Exif\0\0" before the block.
  const std::span<const uint8_t> tiff = ExifTiffPart(decoded.exif);
  if (tiff.size() != decoded.exif.size()) decoded.exif.assign(tiff.begin(), tiff.end());
  WebPDemuxDelete(demuxer);
}

// Without alpha the decoder writes blue, green, red straight into the
// bitmap's rows, turned bottom row first by the decoder itself.
VP8StatusCode DecodeIntoBitmap(std::span<const uint8_t> bytes, WebPDecoderConfig& config,
                               DibImage& image) {
  config.output.colorspace = MODE_BGR;
  // The decoder writes into the bitmap's own memory and does not take ownership of it. The stride
  // gives the distance between rows and the size bounds what may be written.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.pixels;
  config.output.u.RGBA.stride = static_cast<int>(image.rowStride);
  config.output.u.RGBA.size =
      size_t{image.rowStride} * static_cast<uint32_t>(image.header.biHeight);
  config.options.flip = 1;
  return WebPDecode(bytes.data(), bytes.size(), &config);
}

VP8StatusCode DecodeWithAlpha(std::span<const uint8_t> bytes, WebPDecoderConfig& config,
                              DecodedImage& decoded) {
  const uint32_t width = static_cast<uint32_t>(config.input.width);
  const uint32_t height = static_cast<uint32_t>(config.input.height);
  const size_t rgbaBytes = size_t{width} * height * 4;
  std::unique_ptr<uint8_t[]> rgba = TryAllocate<uint8_t>(rgbaBytes);
  if (rgba == nullptr) return VP8_STATUS_OUT_OF_MEMORY;
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = rgba.get();
  config.output.u.RGBA.stride = static_cast<int>(width * 4);
  config.output.u.RGBA.size = rgbaBytes;
  const VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
  if (status != VP8_STATUS_OK) return status;
  ReserveAlpha(decoded, width, height);
  for (uint32_t y = 0; y < height; ++y) {
    StoreRgbRow(rgba.get() + size_t{y} * width * 4, true, width, RowFromTop(*decoded.image, y),
                AlphaRow(decoded, width, y));
  }
  return status;
}

// An animation's first frame as the canvas shows it once that frame is
// drawn (libwebp's animation decoder composes it); the canvas is the
// picture's size, the frame may cover only part of it, leaving the rest
// transparent.
VP8StatusCode DecodeFirstFrame(std::span<const uint8_t> bytes, bool hasAlpha,
                               DecodedImage& decoded) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return VP8_STATUS_INVALID_PARAM;
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  const std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> animation(
      WebPAnimDecoderNew(&data, &options), &WebPAnimDecoderDelete);
  if (animation == nullptr) return VP8_STATUS_BITSTREAM_ERROR;
  WebPAnimInfo info;
  const uint32_t width = static_cast<uint32_t>(decoded.image->header.biWidth);
  const uint32_t height = static_cast<uint32_t>(decoded.image->header.biHeight);
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetInfo(animation.get(), &info) || info.canvas_width != width ||
      info.canvas_height != height ||
      !WebPAnimDecoderGetNext(animation.get(), &canvas, &timestamp)) {
    return VP8_STATUS_BITSTREAM_ERROR;
  }
  if (hasAlpha) ReserveAlpha(decoded, width, height);
  std::vector<uint8_t> rgb(hasAlpha ? 0 : size_t{width} * 3);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = canvas + size_t{y} * width * 4;
    if (hasAlpha) {
      StoreRgbRow(row, true, width, RowFromTop(*decoded.image, y), AlphaRow(decoded, width, y));
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) std::memcpy(&rgb[size_t{x} * 3], row + size_t{x} * 4, 3);
    StoreRgbRow(rgb.data(), false, width, RowFromTop(*decoded.image, y), nullptr);
  }
  return VP8_STATUS_OK;
}

// Owns the growing buffer of encoded bytes and frees it on every return path. WithProfile only
// borrows those bytes, so this must outlive the muxing.
struct MemoryWriter {
  WebPMemoryWriter writer;
  MemoryWriter() { WebPMemoryWriterInit(&writer); }
  ~MemoryWriter() { WebPMemoryWriterClear(&writer); }
};

// Frees the sample planes that the import allocates, also when the import or the encoding fails.
struct Picture {
  WebPPicture picture;
  Picture() { WebPPictureInit(&picture); }
  ~Picture() { WebPPictureFree(&picture); }
};

// Fills the encoder's picture: blue, green, red straight from the bitmap
// (its top row is the last in memory, hence the negative stride), or
// interleaved with alpha, or grey levels as three equal samples.
bool ImportPicture(const PictureView& view, WebPPicture& picture) {
  // Both dimensions must be set before an import call, which allocates the planes from them.
  picture.width = static_cast<int>(view.width);
  picture.height = static_cast<int>(view.height);
  const int stride = static_cast<int>(view.image->rowStride);
  if (!view.grey && view.alpha.empty()) {
    // Row(0) is the top row; each step of -stride goes to the next row down the picture, at a
    // lower address.
    return WebPPictureImportBGR(&picture, view.Row(0), -stride) != 0;
  }
  const uint32_t channels = view.grey ? 3 : 4;
  std::vector<uint8_t> rows(size_t{view.width} * view.height * channels);
  std::vector<uint8_t> grey(view.grey ? view.width : 0);
  for (uint32_t y = 0; y < view.height; ++y) {
    uint8_t* out = rows.data() + size_t{y} * view.width * channels;
    if (!view.grey) {
      RgbaRow(view, y, out);
      continue;
    }
    GreyRow(view, y, grey.data());
    // A grey level of 90 becomes 90, 90, 90.
    for (uint32_t x = 0; x < view.width; ++x)
      out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = grey[x];
  }
  const int rowBytes = static_cast<int>(view.width * channels);
  return view.grey ? WebPPictureImportRGB(&picture, rows.data(), rowBytes) != 0
                   : WebPPictureImportRGBA(&picture, rows.data(), rowBytes) != 0;
}

// The encoded picture with the profile and the metadata added, through the
// muxer.
FormatStatus WithChunks(const MemoryWriter& encoded, const PictureView& view, WebPData& assembled) {
  WebPMux* mux = WebPMuxNew();
  if (mux == nullptr) return Failure(FormatError::kNoMemory);
  const WebPData image{encoded.writer.mem, encoded.writer.size};
  bool ok = WebPMuxSetImage(mux, &image, 0) == WEBP_MUX_OK;
  const auto add = [&](const char* fourcc, std::span<const uint8_t> bytes) {
    const WebPData chunk{bytes.data(), bytes.size()};
    ok = ok && (bytes.empty() || WebPMuxSetChunk(mux, fourcc, &chunk, 0) == WEBP_MUX_OK);
  };
  add("ICCP", view.iccProfile);
  add("EXIF", view.exif);
  add("XMP ", view.xmp);
  ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  WebPMuxDelete(mux);
  if (!ok) return Failure(FormatError::kEncodeFailed, "cannot add the colour profile or metadata");
  return {};
}

FormatStatus WriteBytes(const uint8_t* bytes, size_t size, std::FILE* file) {
  // Cleared first, so that the reason given for a short write is not left over from an earlier
  // call.
  errno = 0;
  if (std::fwrite(bytes, 1, size, file) != size) {
    return Failure(FormatError::kWriteFailed, WriteFailureReason(errno));
  }
  return {};
}

}  // namespace

// libwebp finds the size in the first chunks' headers (the extended form's
// canvas, or the bitstream's own frame header) and reads no further.
std::optional<PictureSize> ProbeWebpSize(std::span<const uint8_t> firstBytes) {
  WebPBitstreamFeatures features;
  // The start of a file is enough as long as it holds the headers; with less, the call fails and
  // no size is given. Animated files get a size here, although DecodeWebp refuses them.
  if (WebPGetFeatures(firstBytes.data(), firstBytes.size(), &features) != VP8_STATUS_OK ||
      features.width <= 0 || features.height <= 0) {
    return std::nullopt;
  }
  return PictureSize{static_cast<uint32_t>(features.width), static_cast<uint32_t>(features.height)};
}

void DecodeWebp(std::span<const uint8_t> bytes, const ReadLimits& limits, DecodedImage& decoded) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    decoded.status = Failure(FormatError::kDamaged, "libwebp version mismatch");
    return;
  }
  VP8StatusCode status = WebPGetFeatures(bytes.data(), bytes.size(), &config.input);
  if (status != VP8_STATUS_OK) {
    decoded.status = DecodeFailure(status);
    return;
  }
  const WebPBitstreamFeatures& features = config.input;
  const auto width = static_cast<uint32_t>(features.width);
  const auto height = static_cast<uint32_t>(features.height);
  decoded.status = CheckPictureSize(width, height, limits);
  if (!decoded.status.ok()) return;
  CopyChunks(bytes, decoded);
  decoded.image = NewPicture(width, height);
  if (decoded.image == nullptr) {
    decoded.status = Failure(FormatError::kNoMemory);
    return;
  }
  if (features.has_alpha) AddNote(decoded, Note::kAlphaCarried);
  if (features.has_animation) {
    AddNote(decoded, Note::kFirstFrameOnly);
    status = DecodeFirstFrame(bytes, features.has_alpha != 0, decoded);
  } else if (features.has_alpha) {
    status = DecodeWithAlpha(bytes, config, decoded);
  } else {
    status = DecodeIntoBitmap(bytes, config, *decoded.image);
  }
  WebPFreeDecBuffer(&config.output);
  decoded.status = status != VP8_STATUS_OK ? DecodeFailure(status) : OrientByExif(decoded);
}

FormatStatus EncodeWebp(const PictureView& view, std::FILE* file) {
  WebPConfig config;
  if (!WebPConfigInit(&config))
    return Failure(FormatError::kEncodeFailed, "libwebp version mismatch");
  // Quality 100 asks for every sample kept: lossless, with the colour under
  // fully transparent pixels kept too.
  if (view.quality >= 100) {
    config.lossless = 1;
    config.exact = 1;
    config.quality = 75;  // here the effort, not the loss
  } else {
    config.quality = static_cast<float>(view.quality);
  }
  // libwebp's own threads, where the run has more than one for the file.
  config.thread_level = CompressionThreads(view.threads) > 1 ? 1 : 0;
  if (view.width > WEBP_MAX_DIMENSION || view.height > WEBP_MAX_DIMENSION) {
    return Failure(FormatError::kBadEncodeInput, EncodeErrorText(VP8_ENC_ERROR_BAD_DIMENSION));
  }
  Picture picture;
  picture.picture.use_argb = config.lossless;
  if (!ImportPicture(view, picture.picture)) return Failure(FormatError::kNoMemory);
  MemoryWriter encoded;
  picture.picture.writer = WebPMemoryWrite;
  picture.picture.custom_ptr = &encoded.writer;
  if (!WebPEncode(&config, &picture.picture)) {
    return Failure(FormatError::kEncodeFailed, EncodeErrorText(picture.picture.error_code));
  }
  if (view.iccProfile.empty() && view.exif.empty() && view.xmp.empty()) {
    return WriteBytes(encoded.writer.mem, encoded.writer.size, file);
  }
  WebPData assembled;
  WebPDataInit(&assembled);
  FormatStatus status = WithChunks(encoded, view, assembled);
  if (status.ok()) status = WriteBytes(assembled.bytes, assembled.size, file);
  WebPDataClear(&assembled);
  return status;
}

}  // namespace highlights::formats::detail
