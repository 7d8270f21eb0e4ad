// TIFF through libtiff. Every handle gets its own error and warning
// handlers (TIFFOpenOptions), which keep the first error and print nothing;
// the library's global handlers are never touched. Files are read from
// memory and written to the caller's stream through client procedures; the
// size probe reads a file's first directory from its stream the same way.
// The writer deflates the strips itself, on the run's threads, and hands
// them to libtiff as they are. EXIF is kept in the TIFF way: the camera's
// tags in the picture's directory, the EXIF and GPS directories beside it;
// it is read by libexif from the file's bytes and written, entry by entry,
// through libtiff's custom directories.
#include <sys/stat.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/formats/band_compression.h"
#include "image/formats/codec_routes.h"
#include "image/formats/exif_block.h"
#include "image/formats/orientation.h"

namespace highlights::formats::detail {
namespace {

struct Messages {
  std::string firstError;
  // The first warning that means pixels were lost or made up, which fails
  // the read. libtiff passes on as warnings the complaints of the decoders
  // that fill in what they cannot decode and go on: the JPEG library (grey
  // blocks) and the fax decoders (white rows after a premature end). And a
  // tag whose values lie past the end of a file cut short is dropped with a
  // warning: without its colour map, a palette picture would be read as
  // grey levels.
  std::string lossWarning;
  // Set when the directory gives no byte counts for its strips or tiles.
  // libtiff then takes a compressed one to run to the end of the file, so
  // that the file's end, wherever it is cut, would decide the picture.
  bool byteCountsMissing = false;
};

// Whether a warning comes from such a decoder, by the module libtiff names:
// "JPEGLib" for the JPEG library's own messages, "Fax3Decode1D",
// "Fax4Decode" and the like for the fax decoders.
bool FromFillingDecoder(const char* module) {
  return module != nullptr &&
         (std::strcmp(module, "JPEGLib") == 0 || std::strncmp(module, "Fax", 3) == 0);
}

// The JPEG library's one warning that changes no pixel, as in a JPEG file
// of its own: stray bytes between its segments, passed over.
constexpr std::string_view kJpegStrayBytes = "extraneous bytes before marker";

// The words with which libtiff drops a tag whose values it cannot read,
// and with which it makes up byte counts that are missing.
constexpr std::string_view kTagNotRead = "IO error during reading of ";
constexpr std::string_view kByteCountsMissing = "ByteCounts\" field, calculating";

int KeepFirstError(TIFF*, void* userData, const char* module, const char* format, va_list args) {
  auto* messages = static_cast<Messages*>(userData);
  // Later reports tend to be consequences of the first, so once a text is held the rest are
  // dropped. Text beyond 511 characters is cut by vsnprintf, which still ends it with a zero.
  if (messages->firstError.empty()) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    messages->firstError = module != nullptr && *module != '\0' ? std::string(module) + ": " + text
                                                                : std::string(text);
  }
  return 1;  // handled: the global handler is not called
}

// Other warnings about the directory (an unknown tag, a count corrected)
// change no pixel and are dropped; those that mean a loss are kept.
int KeepLossWarning(TIFF*, void* userData, const char* module, const char* format,
                    va_list args) {
  auto* messages = static_cast<Messages*>(userData);
  if (!messages->lossWarning.empty()) return 1;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  if (FromFillingDecoder(module)) {
    if (std::string_view(text).find(kJpegStrayBytes) != std::string_view::npos) return 1;
    messages->lossWarning = std::string(module) + ": " + text;
  } else if (const std::string_view said(text); said.find(kByteCountsMissing) != said.npos) {
    messages->byteCountsMissing = true;
  } else if (said.starts_with(kTagNotRead)) {
    const std::string_view tag = said.substr(kTagNotRead.size());
    messages->lossWarning = "the values of " + std::string(tag.substr(0, tag.find(';'))) +
                            " lie past the end of the file";
  }
  return 1;
}

struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Anything libtiff allocates for itself in one piece (strip buffers,
// tables) is held to this; a larger claim fails with the library's reason.
constexpr tmsize_t kLibraryAllocationLimit = tmsize_t{1} << 30;

std::unique_ptr<TIFFOpenOptions, OptionsDeleter> HandlerOptions(Messages& messages) {
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (options == nullptr) return options;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepFirstError, &messages);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), KeepLossWarning, &messages);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kLibraryAllocationLimit);
  return options;
}

// The fallback serves failures found by this code rather than by libtiff, such as a strip that
// came in short without an error being reported.
FormatStatus LibraryFailure(FormatError error, const Messages& messages, const char* fallback) {
  return Failure(error, messages.firstError.empty() ? fallback : messages.firstError);
}

// ---- reading from memory ----

struct MemorySource {
  // Borrowed from the caller's span and not freed here; the bytes must stay in place until the
  // handle is closed.
  const uint8_t* data;
  toff_t size;
  // A seek may leave this beyond size; SourceRead then returns nothing.
  toff_t position;
};

tmsize_t SourceRead(thandle_t handle, void* buffer, tmsize_t count) {
  auto* source = static_cast<MemorySource*>(handle);
  // Tested before the subtraction below: with the position past the end, the unsigned difference
  // would wrap to a huge count.
  if (count <= 0 || source->position >= source->size) return 0;
  const toff_t available = source->size - source->position;
  // With size 100 and position 90, a request for 16 bytes copies 10 and returns 10; the short
  // count is how libtiff learns that the data ended.
  const toff_t taken = std::min<toff_t>(available, static_cast<toff_t>(count));
  std::memcpy(buffer, source->data + source->position, taken);
  source->position += taken;
  return static_cast<tmsize_t>(taken);
}

tmsize_t NoWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t SourceSeek(thandle_t handle, toff_t offset, int whence) {
  auto* source = static_cast<MemorySource*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = source->position;
  if (whence == SEEK_END) base = source->size;
  if (offset > UINT64_MAX - base) return static_cast<toff_t>(-1);
  source->position = base + offset;
  return source->position;
}

// The memory or stream belongs to the caller, so closing a handle leaves it alone. EncodeTiff
// relies on this when it uses the stream after the close.
int NoClose(thandle_t) { return 0; }
toff_t SourceSize(thandle_t handle) { return static_cast<MemorySource*>(handle)->size; }

// Returning 1 lets libtiff take bytes directly from the caller's memory instead of copying them
// through SourceRead. The cast drops const because the procedure's signature asks for it; the
// handles given this procedure are opened for reading.
int SourceMap(thandle_t handle, void** base, toff_t* size) {
  auto* source = static_cast<MemorySource*>(handle);
  *base = const_cast<uint8_t*>(source->data);
  *size = source->size;
  return 1;
}

void NoUnmap(thandle_t, void*, toff_t) {}
// Zero says that no mapping exists, so libtiff falls back to the read and seek procedures.
int NoMap(thandle_t, void**, toff_t*) { return 0; }

// ---- reading a file's directory, for its size ----

tmsize_t FileRead(thandle_t handle, void* buffer, tmsize_t count) {
  if (count <= 0) return 0;
  return static_cast<tmsize_t>(
      std::fread(buffer, 1, static_cast<size_t>(count), static_cast<std::FILE*>(handle)));
}

toff_t FileSeek(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<std::FILE*>(handle);
  // libtiff passes offsets as unsigned; a backward move relative to here
  // or the end comes as its two's complement.
  const auto signedOffset = static_cast<off_t>(offset);
  // An absolute offset of 2^63 or more turns negative in the cast and names no place in a file.
  // From the other two origins a negative value is a valid move: -8 arrives as 2^64 - 8 and
  // becomes -8 again.
  if (whence == SEEK_SET && signedOffset < 0) return static_cast<toff_t>(-1);
  if (fseeko(file, signedOffset, whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(file));
}

// Asks the descriptor, so the stream's position is not disturbed. A failure shows as size 0.
toff_t FileSize(thandle_t handle) {
  struct stat info {};
  if (fstat(fileno(static_cast<std::FILE*>(handle)), &info) != 0) return 0;
  return static_cast<toff_t>(info.st_size);
}

// A directory's tags are all that is read, and none of the larger ones
// need more than this to come in.
constexpr tmsize_t kProbeAllocationLimit = tmsize_t{16} << 20;

// Opens the file for its first directory alone: strip and tile positions
// are left unread ("O"), and so is every pixel.
std::optional<PictureSize> ProbeThrough(thandle_t source, TIFFReadWriteProc read, TIFFSeekProc seek,
                                        TIFFSizeProc size, TIFFMapFileProc map) {
  Messages messages;
  auto options = HandlerOptions(messages);
  if (options == nullptr) return std::nullopt;
  // Replaces the larger limit set by HandlerOptions, and has to precede the open, which is when
  // the options are taken up.
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kProbeAllocationLimit);
  TiffHandle tiff(TIFFClientOpenExt("TIFF", "rO", source, read, NoWrite, seek, NoClose, size, map,
                                    NoUnmap, options.get()));
  PictureSize picture;
  // A file lacking either tag has no size to report. The values are returned as stored, without
  // the limit that DescribeTiff applies, and the library's error text is dropped.
  if (tiff == nullptr || TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &picture.width) != 1 ||
      TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &picture.height) != 1) {
    return std::nullopt;
  }
  return picture;
}

// ---- the layout of the first image of a file ----

struct TiffLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samplesPerPixel = 1;
  uint16_t bitsPerSample = 1;
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  bool separatePlanes = false;
  // Samples that make up the colour: 1 for grey levels and palette indices, 3 for RGB. Samples
  // after these are extras, and only the first of them can become the alpha.
  uint16_t colourSamples = 1;
  int alphaSample = -1;  // index of the alpha sample within a pixel, -1 for none
  bool premultiplied = false;
  bool tiled = false;
  uint32_t chunkWidth = 0;   // a strip's or tile's width
  uint32_t chunkHeight = 0;  // rows per strip, or a tile's height
  uint16_t orientation = ORIENTATION_TOPLEFT;
  // Red, green and blue tables owned by the open handle, so a layout must not be used after its
  // handle is closed. They stay null unless the image is a palette one.
  const uint16_t* colourMap[3] = {};
  bool colourMapIn8Bits = false;
};

// Old writers stored 8-bit colour maps in the 16-bit field: a map with no
// entry above 255 is taken as such (all-dark maps are far rarer).
bool ColourMapIn8Bits(const TiffLayout& layout) {
  // Each channel has one entry per possible index: 16 for 4-bit samples, 256 for 8-bit ones.
  // ReadColourModel calls this only after refusing deeper samples and fetching all three tables.
  const uint32_t entries = 1u << layout.bitsPerSample;
  for (const uint16_t* channel : layout.colourMap)
    for (uint32_t i = 0; i < entries; ++i)
      if (channel[i] > 255) return false;
  return true;
}

// Needs samplesPerPixel and bitsPerSample filled in beforehand: the guess for a missing
// photometric tag and the palette checks use them. It sets colourSamples, on which ReadAlpha and
// the sample count check depend.
FormatStatus ReadColourModel(TIFF* tiff, TiffLayout& layout) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &layout.photometric) != 1) {
    // Missing in some files: readers take the samples' count as the guide.
    layout.photometric = layout.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  // Has to happen before BandReader asks for the strip or tile size, because this mode changes how
  // many bytes a decoded chunk takes. YCbCr under another compression is not converted and ends in
  // the default case below.
  if (layout.photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG) {
    // The JPEG codec turns its own YCbCr back into RGB.
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    layout.photometric = PHOTOMETRIC_RGB;
  }
  switch (layout.photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      layout.colourSamples = 1;
      return {};
    case PHOTOMETRIC_RGB:
      layout.colourSamples = 3;
      return {};
    case PHOTOMETRIC_PALETTE:
      layout.colourSamples = 1;
      if (layout.bitsPerSample > 8 ||
          TIFFGetField(tiff, TIFFTAG_COLORMAP, &layout.colourMap[0], &layout.colourMap[1],
                       &layout.colourMap[2]) != 1) {
        return Failure(FormatError::kDamaged, "palette image without a usable colour map");
      }
      layout.colourMapIn8Bits = ColourMapIn8Bits(layout);
      return {};
    case PHOTOMETRIC_SEPARATED:
      return Failure(FormatError::kUnsupportedModel, "CMYK TIFF");
    default:
      return Failure(FormatError::kUnsupportedModel,
                     "TIFF photometric interpretation " + std::to_string(layout.photometric));
  }
}

// For RGB with four samples the alpha index is 3, for grey with two it is 1. An extra sample of
// any other type is not taken as alpha; it stays in the unpacked row and ConvertRow steps over it.
void ReadAlpha(TIFF* tiff, TiffLayout& layout) {
  uint16_t extraCount = 0;
  const uint16_t* extraTypes = nullptr;
  if (layout.samplesPerPixel <= layout.colourSamples ||
      TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) != 1 || extraCount == 0) {
    return;
  }
  if (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA) {
    layout.alphaSample = layout.colourSamples;
    layout.premultiplied = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
  }
}

FormatStatus DescribeTiff(TIFF* tiff, const ReadLimits& limits, TiffLayout& layout) {
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  if (TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout.width) != 1 ||
      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout.height) != 1) {
    return Failure(FormatError::kDamaged, "no image size");
  }
  FormatStatus status = CheckPictureSize(layout.width, layout.height, limits);
  if (!status.ok()) return status;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &layout.samplesPerPixel);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &layout.bitsPerSample);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &layout.orientation);
  layout.separatePlanes = planar == PLANARCONFIG_SEPARATE;
  const uint16_t bits = layout.bitsPerSample;
  if (bits != 1 && bits != 2 && bits != 4 && bits != 8 && bits != 16) {
    return Failure(FormatError::kUnsupportedImage, std::to_string(bits) + "-bit TIFF samples");
  }
  if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID) {
    return Failure(FormatError::kUnsupportedModel, "TIFF samples that are not unsigned integers");
  }
  status = ReadColourModel(tiff, layout);
  if (!status.ok()) return status;
  if (layout.samplesPerPixel < layout.colourSamples) {
    return Failure(FormatError::kDamaged, "fewer samples per pixel than the colour model has");
  }
  if (layout.separatePlanes && bits < 8) {
    return Failure(FormatError::kUnsupportedImage, "separate planes of fewer than 8 bits");
  }
  // The fax decoders decode one 1-bit sample a pixel, whatever the
  // directory says; the rest of each strip would be left as it was.
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  const bool fax = compression == COMPRESSION_CCITTRLE || compression == COMPRESSION_CCITTRLEW ||
                   compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
  if (fax && (layout.samplesPerPixel != 1 || bits != 1)) {
    return Failure(FormatError::kDamaged,
                   "a fax page with " + std::to_string(layout.samplesPerPixel) + " samples of " +
                       std::to_string(bits) + " bit" + (bits == 1 ? "" : "s") +
                       " a pixel, where fax compression holds one of 1 bit");
  }
  ReadAlpha(tiff, layout);
  layout.tiled = TIFFIsTiled(tiff) != 0;
  if (layout.tiled) {
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &layout.chunkWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &layout.chunkHeight);
  } else {
    layout.chunkWidth = layout.width;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &layout.chunkHeight);
    layout.chunkHeight = std::min(layout.chunkHeight, layout.height);
  }
  if (layout.chunkWidth == 0 || layout.chunkHeight == 0) {
    return Failure(FormatError::kDamaged, "strips or tiles of no size");
  }
  return {};
}

// ---- samples ----

// Sample `index` of a row of `bits`-bit samples, first sample in the high
// bits of the first byte. 16-bit samples come in the machine's byte order.
uint16_t SampleAt(const uint8_t* row, size_t index, uint16_t bits) {
  if (bits == 8) return row[index];
  if (bits == 16) {
    uint16_t value;
    std::memcpy(&value, row + 2 * index, 2);
    return value;
  }
  // With 4-bit samples, index 3 starts at bit 12: byte 1, shift 8 - 4 - 4 = 0, the low half of the
  // byte. Index 2 gets shift 4, the high half.
  const size_t bit = index * bits;
  const unsigned shift = 8u - bits - static_cast<unsigned>(bit & 7u);
  return static_cast<uint16_t>((row[bit >> 3] >> shift) & ((1u << bits) - 1u));
}

// What a band of strips or tiles may take beyond the picture: the readers'
// working memory that the planning counts (EstimatedReadBytes). Eight bytes
// a pixel hold 16-bit red, green, blue and alpha in strips; twice that
// leaves room for tiles that reach past the picture's right and bottom
// edges. Any picture may have chunks of 4 MB (a 1024x1024 tile of 8-bit
// colour, or a 512x512 one of 16-bit colour and alpha), whatever its size.
constexpr uint64_t kBandBytesPerPixel = kReadWorkingBytesPerPixel;
constexpr uint64_t kSmallBandBytes = uint64_t{4} << 20;
static_assert(kSmallBandBytes <= kReadWorkingBytes);

// One band of rows (a strip's or a row of tiles' height) as the file stores
// it: one chunk (strip or tile) per plane and tile column. Rows are then
// unpacked one at a time into every pixel's samples together, whatever the
// planar layout: row[x * samplesPerPixel + sample].
class BandReader {
 public:
  BandReader(TIFF* tiff, const TiffLayout& layout, uint64_t fileBytes)
      : tiff_(tiff), layout_(layout), fileBytes_(fileBytes) {}

  // Sizes the band, and refuses one far larger than the picture.
  FormatStatus Measure() {
    chunkBytes_ = layout_.tiled ? TIFFTileSize(tiff_) : TIFFStripSize(tiff_);
    if (chunkBytes_ <= 0) return Failure(FormatError::kDamaged, "strips or tiles of no size");
    const uint32_t inChunk = layout_.separatePlanes ? 1 : layout_.samplesPerPixel;
    chunkRowBytes_ = (uint64_t{layout_.chunkWidth} * inChunk * layout_.bitsPerSample + 7) / 8;
    const uint64_t columns =
        (uint64_t{layout_.width} + layout_.chunkWidth - 1) / layout_.chunkWidth;
    const uint64_t planes = layout_.separatePlanes ? layout_.samplesPerPixel : 1;
    chunkCount_ = columns * planes;
    const uint64_t bandBytes = chunkCount_ * static_cast<uint64_t>(chunkBytes_);
    if (bandBytes > MostBandBytes(layout_)) {
      return Failure(FormatError::kUnsupportedImage,
                     std::string(layout_.tiled ? "tiles of " : "strips of ") +
                         std::to_string(layout_.chunkWidth) + "x" +
                         std::to_string(layout_.chunkHeight) + " pixels, far larger than a " +
                         std::to_string(layout_.width) + "x" + std::to_string(layout_.height) +
                         " picture needs");
    }
    bandBytes_ = static_cast<size_t>(bandBytes);
    return {};
  }

  FormatStatus Allocate() {
    // Cleared, so that whatever a decoder leaves unwritten without a
    // complaint is never the memory's earlier contents.
    chunks_ = TryAllocateZeroed<uint8_t>(bandBytes_);
    row_ = TryAllocate<uint16_t>(size_t{layout_.width} * layout_.samplesPerPixel);
    if (chunks_ == nullptr || row_ == nullptr) return Failure(FormatError::kNoMemory);
    return {};
  }

  FormatStatus Read(uint32_t top, uint32_t rows, Messages& messages) {
    const uint32_t planes = layout_.separatePlanes ? layout_.samplesPerPixel : 1;
    uint8_t* chunk = chunks_.get();
    for (uint32_t plane = 0; plane < planes; ++plane) {
      for (uint32_t left = 0; left < layout_.width; left += layout_.chunkWidth) {
        const uint32_t index = layout_.tiled ? TIFFComputeTile(tiff_, left, top, 0, plane)
                                             : TIFFComputeStrip(tiff_, top, plane);
        // libtiff would say how many bytes it got as a negative count.
        if (TIFFGetStrileOffset(tiff_, index) >= fileBytes_) {
          return Failure(FormatError::kDamaged,
                         std::string(layout_.tiled ? "tile " : "strip ") + std::to_string(index) +
                             " starts past the end of the file");
        }
        const tmsize_t got = layout_.tiled
                                 ? TIFFReadEncodedTile(tiff_, index, chunk, chunkBytes_)
                                 : TIFFReadEncodedStrip(tiff_, index, chunk, chunkBytes_);
        if (!messages.lossWarning.empty()) {
          return Failure(FormatError::kDamaged, messages.lossWarning);
        }
        if (got < 0 || static_cast<uint64_t>(got) < uint64_t{rows} * chunkRowBytes_) {
          return LibraryFailure(FormatError::kDamaged, messages, "strip or tile cut short");
        }
        chunk += chunkBytes_;
      }
    }
    return {};
  }

  // The samples of row `r` of the band just read.
  const uint16_t* Row(uint32_t r) {
    // r must be below the row count last given to Read. The result is one shared buffer that the
    // next call overwrites, so each row is converted before the next is asked for.
    const uint32_t spp = layout_.samplesPerPixel;
    const uint32_t inChunk = layout_.separatePlanes ? 1 : spp;
    const uint32_t planes = layout_.separatePlanes ? spp : 1;
    const uint8_t* chunk = chunks_.get();
    for (uint32_t plane = 0; plane < planes; ++plane) {
      for (uint32_t left = 0; left < layout_.width; left += layout_.chunkWidth) {
        const uint8_t* source = chunk + r * chunkRowBytes_;
        uint16_t* target = row_.get() + size_t{left} * spp;
        // A last tile can reach past the right edge: at left 768 of a width of 1000, only 232 of
        // its 256 columns are taken.
        const uint32_t columns = std::min(layout_.chunkWidth, layout_.width - left);
        // With separate planes each pass fills one sample of every pixel: plane 2 of three goes to
        // places 2, 5, 8 and so on. Otherwise one pass fills them all.
        for (uint32_t x = 0; x < columns; ++x)
          for (uint32_t s = 0; s < inChunk; ++s)
            target[size_t{x} * spp + (layout_.separatePlanes ? plane : s)] =
                SampleAt(source, size_t{x} * inChunk + s, layout_.bitsPerSample);
        chunk += chunkBytes_;
      }
    }
    return row_.get();
  }

 private:
  // The most a band may take: kBandBytesPerPixel for each pixel of the
  // picture, or kSmallBandBytes, whichever is more. A band is one row of
  // chunks across the picture, so a file whose strips or tiles reach far
  // beyond its picture would otherwise take memory by its chunks' size
  // (a 16x16 picture in one 32768x32768 tile: 3 GB).
  static uint64_t MostBandBytes(const TiffLayout& layout) {
    return std::max(kBandBytesPerPixel * layout.width * layout.height, kSmallBandBytes);
  }

  TIFF* tiff_;
  const TiffLayout& layout_;
  uint64_t fileBytes_;
  tmsize_t chunkBytes_ = 0;
  uint64_t chunkRowBytes_ = 0;
  uint64_t chunkCount_ = 0;
  size_t bandBytes_ = 0;
  std::unique_ptr<uint8_t[]> chunks_;
  std::unique_ptr<uint16_t[]> row_;
};

uint8_t ToEightBits(uint32_t sample, uint16_t bits) {
  if (bits == 8) return static_cast<uint8_t>(sample);
  if (bits == 16) return RoundSixteenToEight(sample);
  // Stretches the full range to 0..255 with rounding: a 4-bit 7 gives (1785 + 7) / 15 = 119, and
  // 15 gives 255.
  const uint32_t maximum = (1u << bits) - 1u;
  return static_cast<uint8_t>((sample * 255u + maximum / 2) / maximum);
}

uint8_t ColourMapLevel(const TiffLayout& layout, int channel, uint16_t index) {
  // The index needs no check: a palette sample has at most bitsPerSample bits, and each table has
  // an entry for every such value.
  const uint16_t value = layout.colourMap[channel][index];
  return layout.colourMapIn8Bits ? static_cast<uint8_t>(value) : RoundSixteenToEight(value);
}

// Colours stored multiplied by their alpha are divided back out.
uint8_t Unpremultiply(uint8_t colour, uint8_t alpha) {
  if (alpha == 0) return 0;
  // Colour 64 at alpha 128 gives (16320 + 64) / 128 = 128. A colour above its alpha would
  // overshoot, 200 at 100 giving 510, and is held to 255.
  return static_cast<uint8_t>(std::min(255u, (colour * 255u + alpha / 2u) / alpha));
}

// The same row of a 16-bit file unrounded, as DecodedImage::deep holds it.
void ConvertRowUnrounded(const TiffLayout& layout, const uint16_t* samples, uint16_t* deep) {
  const bool hasAlpha = layout.alphaSample >= 0;
  for (uint32_t x = 0; x < layout.width; ++x, samples += layout.samplesPerPixel) {
    uint16_t rgb[3];
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
      for (int c = 0; c < 3; ++c) {
        const uint16_t value = layout.colourMap[c][samples[0]];
        rgb[c] = layout.colourMapIn8Bits ? static_cast<uint16_t>(value * 257u) : value;
      }
    } else if (layout.colourSamples == 1) {
      const uint16_t level = layout.photometric == PHOTOMETRIC_MINISWHITE
                                 ? static_cast<uint16_t>(65535u - samples[0])
                                 : samples[0];
      rgb[0] = rgb[1] = rgb[2] = level;
    } else {
      for (int c = 0; c < 3; ++c) rgb[c] = samples[c];
    }
    const uint16_t a = hasAlpha ? samples[layout.alphaSample] : 0;
    if (hasAlpha && layout.premultiplied) {
      // Divided back out, as the 8-bit samples are.
      for (uint16_t& c : rgb) {
        c = a == 0 ? 0
                   : static_cast<uint16_t>(
                         std::min<uint32_t>(65535u, (uint32_t{c} * 65535u + a / 2u) / a));
      }
    }
    for (const uint16_t c : rgb) *deep++ = c;
    if (hasAlpha) *deep++ = a;
  }
}

// alpha may be null when the layout has no alpha sample; it is written only when there is one.
void ConvertRow(const TiffLayout& layout, const uint16_t* samples, uint8_t* bgr, uint8_t* alpha) {
  const uint16_t bits = layout.bitsPerSample;
  const uint32_t maximum = (1u << bits) - 1u;
  for (uint32_t x = 0; x < layout.width; ++x, samples += layout.samplesPerPixel, bgr += 3) {
    uint8_t rgb[3];
    if (layout.photometric == PHOTOMETRIC_PALETTE) {
      for (int c = 0; c < 3; ++c) rgb[c] = ColourMapLevel(layout, c, samples[0]);
    } else if (layout.colourSamples == 1) {
      // Inverted at the stored depth, before scaling: a 4-bit 3 becomes 12 and then 204.
      const uint32_t level =
          layout.photometric == PHOTOMETRIC_MINISWHITE ? maximum - samples[0] : samples[0];
      rgb[0] = rgb[1] = rgb[2] = ToEightBits(level, bits);
    } else {
      for (int c = 0; c < 3; ++c) rgb[c] = ToEightBits(samples[c], bits);
    }
    if (layout.alphaSample >= 0) {
      const uint8_t a = ToEightBits(samples[layout.alphaSample], bits);
      if (layout.premultiplied)
        for (uint8_t& c : rgb) c = Unpremultiply(c, a);
      alpha[x] = a;
    }
    bgr[0] = rgb[2];
    bgr[1] = rgb[1];
    bgr[2] = rgb[0];
  }
}

// Works from the layout alone and runs before the pixels are read, so the notes remain even if
// ReadPixels then fails.
void NoteConversions(const TiffLayout& layout, DecodedImage& decoded) {
  if (layout.photometric == PHOTOMETRIC_PALETTE) {
    AddNote(decoded, Note::kPaletteToRgb);
  } else if (layout.colourSamples == 1) {
    AddNote(decoded, Note::kGreyToRgb);
  }
  if (layout.bitsPerSample == 16) AddNote(decoded, Note::kSixteenToEight);
  if (layout.alphaSample >= 0) AddNote(decoded, Note::kAlphaCarried);
}

// With `keepSixteenBits`, a 16-bit file's samples are also kept unrounded.
FormatStatus ReadPixels(TIFF* tiff, const TiffLayout& layout, uint64_t fileBytes,
                        bool keepSixteenBits, Messages& messages, DecodedImage& decoded) {
  BandReader reader(tiff, layout, fileBytes);
  FormatStatus status = reader.Measure();
  if (!status.ok()) return status;
  // The picture first: the working band is never larger than it in 8-bit
  // files, so a picture beyond the memory fails before the band is tried.
  decoded.image = NewPicture(layout.width, layout.height);
  if (decoded.image == nullptr) return Failure(FormatError::kNoMemory);
  status = reader.Allocate();
  if (!status.ok()) return status;
  const bool hasAlpha = layout.alphaSample >= 0;
  if (hasAlpha) ReserveAlpha(decoded, layout.width, layout.height);
  const bool deep = keepSixteenBits && layout.bitsPerSample == 16;
  const uint32_t deepChannels = hasAlpha ? 4 : 3;
  if (deep) ReserveDeep(decoded, layout.width, layout.height, deepChannels);
  for (uint32_t top = 0; top < layout.height; top += layout.chunkHeight) {
    const uint32_t rows = std::min(layout.chunkHeight, layout.height - top);
    status = reader.Read(top, rows, messages);
    if (!status.ok()) return status;
    for (uint32_t r = 0; r < rows; ++r) {
      uint8_t* alphaRow = hasAlpha ? AlphaRow(decoded, layout.width, top + r) : nullptr;
      ConvertRow(layout, reader.Row(r), RowFromTop(*decoded.image, top + r), alphaRow);
      if (deep) {
        ConvertRowUnrounded(layout, reader.Row(r),
                            DeepRow(decoded, layout.width, deepChannels, top + r));
      }
    }
  }
  return {};
}

// The colour profile and the XMP packet, each in a tag of its own.
void CopyProfileAndXmp(TIFF* tiff, DecodedImage& decoded) {
  const auto copy = [&](uint32_t tag, std::vector<uint8_t>& to) {
    uint32_t length = 0;
    const uint8_t* bytes = nullptr;
    if (TIFFGetField(tiff, tag, &length, &bytes) == 1 && bytes != nullptr) {
      to.assign(bytes, bytes + length);
    }
  };
  copy(TIFFTAG_ICCPROFILE, decoded.iccProfile);
  copy(TIFFTAG_XMLPACKET, decoded.xmp);
}

// The EXIF of a file that has any: its EXIF or GPS directory, or the
// camera's own tags in its first one. libexif reads them from the file's
// bytes, its first directory being a block's first one.
void CopyExif(TIFF* tiff, std::span<const uint8_t> bytes, DecodedImage& decoded) {
  uint64_t offset = 0;
  const char* make = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_EXIFIFD, &offset) == 1 ||
      TIFFGetField(tiff, TIFFTAG_GPSIFD, &offset) == 1 ||
      TIFFGetField(tiff, TIFFTAG_MAKE, &make) == 1) {
    decoded.exif = ExifOfTiffFile(bytes);
  }
}

// ---- EXIF written through libtiff's custom directories ----

// The values of a libexif entry as the libtiff field of its tag stores
// them: integers and rationals in the field's own sample size. False when
// the two disagree on the type or the field has a storage not handled
// here.
bool StoredValues(const ExifEntry& entry, ExifByteOrder order, const TIFFField& field,
                  std::vector<uint8_t>& stored) {
  if (static_cast<int>(entry.format) != static_cast<int>(TIFFFieldDataType(&field))) return false;
  const int size = TIFFFieldSetGetSize(&field);
  const size_t unit = exif_format_get_size(entry.format);
  if (unit == 0 || entry.size < unit * entry.components) return false;
  stored.assign(size_t{entry.components} * static_cast<size_t>(size), 0);
  for (unsigned long i = 0; i < entry.components; ++i) {
    const unsigned char* in = entry.data + i * unit;
    uint8_t* out = stored.data() + i * static_cast<size_t>(size);
    double real = 0;
    int64_t whole = 0;
    switch (entry.format) {
      case EXIF_FORMAT_BYTE:
      case EXIF_FORMAT_UNDEFINED:
        whole = in[0];
        break;
      case EXIF_FORMAT_SBYTE:
        whole = static_cast<int8_t>(in[0]);
        break;
      case EXIF_FORMAT_SHORT:
        whole = exif_get_short(in, order);
        break;
      case EXIF_FORMAT_SSHORT:
        whole = exif_get_sshort(in, order);
        break;
      case EXIF_FORMAT_LONG:
        whole = exif_get_long(in, order);
        break;
      case EXIF_FORMAT_SLONG:
        whole = exif_get_slong(in, order);
        break;
      case EXIF_FORMAT_RATIONAL: {
        const ExifRational r = exif_get_rational(in, order);
        real = r.denominator == 0 ? 0.0 : static_cast<double>(r.numerator) / r.denominator;
        break;
      }
      case EXIF_FORMAT_SRATIONAL: {
        const ExifSRational r = exif_get_srational(in, order);
        real = r.denominator == 0 ? 0.0 : static_cast<double>(r.numerator) / r.denominator;
        break;
      }
      default:
        return false;
    }
    const bool isReal = entry.format == EXIF_FORMAT_RATIONAL || entry.format == EXIF_FORMAT_SRATIONAL;
    if (isReal && size == 4) {
      const float value = static_cast<float>(real);
      std::memcpy(out, &value, 4);
    } else if (isReal && size == 8) {
      std::memcpy(out, &real, 8);
    } else if (!isReal && (size == 1 || size == 2 || size == 4 || size == 8)) {
      // Little-endian machines store the low bytes first; the value fits its field's type.
      const uint64_t bits = static_cast<uint64_t>(whole);
      for (int b = 0; b < size; ++b) out[b] = static_cast<uint8_t>(bits >> (8 * b));
    } else {
      return false;
    }
  }
  return true;
}

// Sets the entry on the current (custom) directory, as libtiff takes a
// field of its kind: text as a string; a counted field as its count and its
// values; a single value by value; a fixed number of values by pointer.
void SetExifField(TIFF* tiff, const ExifEntry& entry, ExifByteOrder order) {
  const TIFFField* field = TIFFFindField(tiff, entry.tag, TIFF_ANY);
  if (field == nullptr || entry.data == nullptr || entry.components == 0) return;
  if (entry.format == EXIF_FORMAT_ASCII) {
    if (TIFFFieldDataType(field) != TIFF_ASCII) return;
    const std::string text(reinterpret_cast<const char*>(entry.data),
                           strnlen(reinterpret_cast<const char*>(entry.data), entry.size));
    TIFFSetField(tiff, entry.tag, text.c_str());
    return;
  }
  std::vector<uint8_t> stored;
  if (!StoredValues(entry, order, *field, stored)) return;
  const int writeCount = TIFFFieldWriteCount(field);
  if (TIFFFieldPassCount(field)) {
    if (writeCount == TIFF_VARIABLE2) {
      TIFFSetField(tiff, entry.tag, static_cast<uint32_t>(entry.components), stored.data());
    } else if (entry.components <= UINT16_MAX) {
      TIFFSetField(tiff, entry.tag, static_cast<int>(entry.components), stored.data());
    }
    return;
  }
  if (writeCount == 1 && entry.components == 1) {
    const int size = TIFFFieldSetGetSize(field);
    if (entry.format == EXIF_FORMAT_RATIONAL || entry.format == EXIF_FORMAT_SRATIONAL) {
      double value = 0;
      if (size == 4) {
        float single;
        std::memcpy(&single, stored.data(), 4);
        value = single;
      } else {
        std::memcpy(&value, stored.data(), 8);
      }
      TIFFSetField(tiff, entry.tag, value);
    } else if (size <= 2) {
      uint16_t value = 0;
      std::memcpy(&value, stored.data(), static_cast<size_t>(size));
      TIFFSetField(tiff, entry.tag, static_cast<int>(value));
    } else {
      uint32_t value = 0;
      std::memcpy(&value, stored.data(), 4);
      TIFFSetField(tiff, entry.tag, value);
    }
    return;
  }
  if (writeCount > 1 && entry.components == static_cast<unsigned long>(writeCount)) {
    TIFFSetField(tiff, entry.tag, stored.data());
  }
}

// Writes the block's EXIF and GPS directories, each as a custom directory
// of its own, before the picture's; their offsets go into the picture's
// directory (SetCameraFields). libtiff knows the tags of both.
struct ExifOffsets {
  uint64_t exif = 0;
  uint64_t gps = 0;
};

bool WriteExifDirectories(TIFF* tiff, ExifData& exif, ExifOffsets& offsets) {
  const ExifByteOrder order = exif_data_get_byte_order(&exif);
  const struct {
    ExifIfd ifd;
    int (*create)(TIFF*);
    uint64_t* offset;
  } directories[] = {{EXIF_IFD_EXIF, TIFFCreateEXIFDirectory, &offsets.exif},
                     {EXIF_IFD_GPS, TIFFCreateGPSDirectory, &offsets.gps}};
  bool wrote = false;
  for (const auto& directory : directories) {
    ExifContent* content = exif.ifd[directory.ifd];
    if (content == nullptr || content->count == 0) continue;
    // libtiff's making of a directory does not free the values of the
    // custom one it replaces.
    if (wrote) TIFFFreeDirectory(tiff);
    if (directory.create(tiff) != 0) return false;
    for (unsigned i = 0; i < content->count; ++i) SetExifField(tiff, *content->entries[i], order);
    if (TIFFWriteCustomDirectory(tiff, directory.offset) != 1) return false;
    wrote = true;
  }
  if (!wrote) return true;
  // Back to an ordinary directory for the picture.
  TIFFFreeDirectory(tiff);
  return TIFFCreateDirectory(tiff) == 0;
}

// The camera's entries of the block's first directory, which TIFF keeps in
// its own (the orientation is the picture's, written apart), and the
// offsets of the directories written before it.
void SetCameraFields(TIFF* tiff, ExifData& exif, const ExifOffsets& offsets) {
  for (const ExifTag tag : kTiffCameraTags) {
    const ExifEntry* entry = exif_content_get_entry(exif.ifd[EXIF_IFD_0], tag);
    if (entry == nullptr || entry->format != EXIF_FORMAT_ASCII || entry->data == nullptr) continue;
    const std::string text(reinterpret_cast<const char*>(entry->data),
                           strnlen(reinterpret_cast<const char*>(entry->data), entry->size));
    TIFFSetField(tiff, tag, text.c_str());
  }
  if (offsets.exif != 0) TIFFSetField(tiff, TIFFTAG_EXIFIFD, offsets.exif);
  if (offsets.gps != 0) TIFFSetField(tiff, TIFFTAG_GPSIFD, offsets.gps);
}

// ---- writing to a stream ----

// Offsets in a TIFF count from its first byte, which is where the stream
// stood when writing began.
struct StreamSink {
  std::FILE* file;
  off_t start;
};

tmsize_t SinkRead(thandle_t handle, void* buffer, tmsize_t count) {
  auto* sink = static_cast<StreamSink*>(handle);
  return static_cast<tmsize_t>(std::fread(buffer, 1, static_cast<size_t>(count), sink->file));
}

tmsize_t SinkWrite(thandle_t handle, void* buffer, tmsize_t count) {
  auto* sink = static_cast<StreamSink*>(handle);
  const size_t written = std::fwrite(buffer, 1, static_cast<size_t>(count), sink->file);
  // A partial write is turned into an outright failure.
  return written == static_cast<size_t>(count) ? count : -1;
}

toff_t SinkSeek(thandle_t handle, toff_t offset, int whence) {
  auto* sink = static_cast<StreamSink*>(handle);
  // If writing began at 100, an absolute 8 goes to 108 and is reported back as 8. Moves from the
  // current place or the end are relative already and are not shifted.
  const off_t target =
      whence == SEEK_SET ? sink->start + static_cast<off_t>(offset) : static_cast<off_t>(offset);
  if (fseeko(sink->file, target, whence) != 0) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(ftello(sink->file) - sink->start);
}

toff_t SinkSize(thandle_t handle) {
  auto* sink = static_cast<StreamSink*>(handle);
  const off_t here = ftello(sink->file);
  fseeko(sink->file, 0, SEEK_END);
  const off_t end = ftello(sink->file);
  // The position is put back so that asking for the size does not redirect the next write.
  fseeko(sink->file, here, SEEK_SET);
  return static_cast<toff_t>(end - sink->start);
}

void SetWriteFields(TIFF* tiff, const PictureView& view, uint32_t rowsPerStrip) {
  const bool hasAlpha = !view.alpha.empty();
  const uint16_t samples = static_cast<uint16_t>(StoredChannels(view));
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, view.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, view.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, view.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  // Deflate after a horizontal difference: lossless, and read everywhere.
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
  TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  if (hasAlpha) {
    const uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (!view.iccProfile.empty()) {
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(view.iccProfile.size()),
                 view.iccProfile.data());
  }
  if (!view.xmp.empty()) {
    TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<uint32_t>(view.xmp.size()), view.xmp.data());
  }
}

// Strips are deflated by zlib's fastest level. On strips of a quarter of a
// megabyte, after the horizontal difference, that packs a detailed
// photograph a little smaller than libtiff's default level packed its own
// 8 KiB strips and a smooth one (scaled up) about a seventh larger, in less
// time on one CPU. Level 3 packs both as small as that default, but took a
// quarter longer than it on the detailed photograph.
constexpr int kStripLevel = 1;

// The stored rows of a strip, each as differences from the sample one
// pixel to its left (the first pixel as it is), deflated into one zlib
// stream.
bool CompressStrip(const PictureView& view, uint32_t firstRow, uint32_t endRow,
                   CompressedBand& band) {
  if (band.deflater == nullptr) {
    band.deflater = std::make_unique<Deflater>(kStripLevel, Z_DEFAULT_STRATEGY, /*raw=*/false);
  }
  if (!band.deflater->Reset()) return false;
  const size_t samples = StoredChannels(view);
  const size_t bytes = size_t{view.width} * samples;
  band.rows.resize(2 * bytes);
  uint8_t* row = band.rows.data();
  uint8_t* differences = row + bytes;
  band.bytes.resize(std::max(band.bytes.size(), size_t{endRow - firstRow} * bytes + 1024));
  band.size = 0;
  for (uint32_t y = firstRow; y < endRow; ++y) {
    StoredRow(view, y, row);
    for (size_t x = 0; x < samples; ++x) differences[x] = row[x];
    for (size_t x = samples; x < bytes; ++x) {
      differences[x] = static_cast<uint8_t>(row[x] - row[x - samples]);
    }
    if (!band.deflater->Add(differences, bytes, Z_NO_FLUSH, band.bytes, band.size)) return false;
  }
  return band.deflater->Add(nullptr, 0, Z_FINISH, band.bytes, band.size);
}

}  // namespace

void DecodeTiff(std::span<const uint8_t> bytes, const ReadLimits& limits, DecodedImage& decoded) {
  Messages messages;
  auto options = HandlerOptions(messages);
  if (options == nullptr) {
    decoded.status = Failure(FormatError::kNoMemory);
    return;
  }
  MemorySource source{bytes.data(), bytes.size(), 0};
  TiffHandle tiff(TIFFClientOpenExt("TIFF", "r", &source, SourceRead, NoWrite, SourceSeek, NoClose,
                                    SourceSize, SourceMap, NoUnmap, options.get()));
  if (tiff == nullptr) {
    decoded.status = LibraryFailure(FormatError::kDamaged, messages, "cannot open the TIFF");
    return;
  }
  if (!messages.lossWarning.empty()) {
    decoded.status = Failure(FormatError::kDamaged, messages.lossWarning);
    return;
  }
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_COMPRESSION, &compression);
  if (messages.byteCountsMissing && compression != COMPRESSION_NONE) {
    decoded.status = Failure(FormatError::kDamaged,
                             "the byte counts of its compressed strips or tiles are missing");
    return;
  }
  TiffLayout layout;
  decoded.status = DescribeTiff(tiff.get(), limits, layout);
  if (!decoded.status.ok()) return;
  NoteConversions(layout, decoded);
  CopyProfileAndXmp(tiff.get(), decoded);
  CopyExif(tiff.get(), bytes, decoded);
  // What the directory's reading complained of without failing (a bad
  // orientation value, say) is no reason for a failure of the pixels.
  messages.firstError.clear();
  decoded.status =
      ReadPixels(tiff.get(), layout, bytes.size(), limits.keepSixteenBits, messages, decoded);
  if (decoded.status.ok()) decoded.status = OrientUpright(decoded, layout.orientation);
}

std::optional<PictureSize> ProbeTiffSize(std::span<const uint8_t> bytes) {
  MemorySource source{bytes.data(), bytes.size(), 0};
  return ProbeThrough(&source, SourceRead, SourceSeek, SourceSize, SourceMap);
}

std::optional<PictureSize> ProbeTiffFileSize(std::FILE* file) {
  // libtiff looks for the header at offset 0 of this stream. The caller's position is not restored
  // afterwards.
  if (fseeko(file, 0, SEEK_SET) != 0) return std::nullopt;
  return ProbeThrough(file, FileRead, FileSeek, FileSize, NoMap);
}

FormatStatus EncodeTiff(const PictureView& view, std::FILE* file) {
  Messages messages;
  auto options = HandlerOptions(messages);
  if (options == nullptr) return Failure(FormatError::kNoMemory);
  StreamSink sink{file, ftello(file)};
  if (sink.start < 0) return Failure(FormatError::kWriteFailed, "the stream cannot be positioned");
  errno = 0;
  TiffHandle tiff(TIFFClientOpenExt("TIFF", "w", &sink, SinkRead, SinkWrite, SinkSeek, NoClose,
                                    SinkSize, NoMap, NoUnmap, options.get()));
  if (tiff == nullptr) {
    if (std::ferror(file)) return Failure(FormatError::kWriteFailed, WriteFailureReason(errno));
    return LibraryFailure(FormatError::kEncodeFailed, messages, "cannot start the TIFF");
  }
  // The EXIF and GPS directories go first, then the picture's.
  ExifHandle exif = view.exif.empty() ? nullptr : LoadExif(view.exif);
  ExifOffsets offsets;
  if (exif != nullptr && !WriteExifDirectories(tiff.get(), *exif, offsets)) {
    if (std::ferror(file)) return Failure(FormatError::kWriteFailed, WriteFailureReason(errno));
    return LibraryFailure(FormatError::kEncodeFailed, messages, "cannot write the EXIF directories");
  }
  // The strips are compressed here, on the run's threads, and libtiff
  // writes them as they are, in order.
  const uint32_t rowsPerStrip = RowsPerBand(size_t{view.width} * StoredChannels(view));
  SetWriteFields(tiff.get(), view, rowsPerStrip);
  if (exif != nullptr) SetCameraFields(tiff.get(), *exif, offsets);
  const size_t strips = (size_t{view.height} + rowsPerStrip - 1) / rowsPerStrip;
  std::atomic<bool> compressFailed{false};
  bool written = CompressBandsInOrder(
      strips, CompressionThreads(view.threads),
      [&](size_t strip, CompressedBand& band) {
        const uint32_t first = static_cast<uint32_t>(strip * rowsPerStrip);
        const uint32_t end = std::min(view.height, first + rowsPerStrip);
        if (CompressStrip(view, first, end, band)) return true;
        compressFailed.store(true);  // zlib fails here only for want of memory
        return false;
      },
      [&](size_t strip, CompressedBand& band) {
        return TIFFWriteRawStrip(tiff.get(), static_cast<uint32_t>(strip), band.bytes.data(),
                                 static_cast<tmsize_t>(band.size)) ==
               static_cast<tmsize_t>(band.size);
      });
  written = written && TIFFFlush(tiff.get()) == 1;
  const int savedErrno = errno;
  tiff.reset();
  // libtiff ends by going back to the header; the stream is left after the file.
  fseeko(file, 0, SEEK_END);
  if (std::ferror(file)) return Failure(FormatError::kWriteFailed, WriteFailureReason(savedErrno));
  if (compressFailed.load()) return Failure(FormatError::kNoMemory);
  if (!written)
    return LibraryFailure(FormatError::kEncodeFailed, messages, "cannot write the TIFF");
  return {};
}

}  // namespace highlights::formats::detail
