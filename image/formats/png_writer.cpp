// PNG written by the project's own chunk writer over zlib, so that the rows
// are deflated on all the run's threads: libspng, which reads every PNG
// file, compresses a picture's rows on one thread and takes no data
// compressed elsewhere.
//
// The file holds the signature, IHDR, iCCP (the colour profile), eXIf (the
// EXIF block) and iTXt (the XMP packet) where there are such, one IDAT chunk for each band of rows,
// and IEND. The image data is the one zlib stream PNG asks for, made of pieces deflated on their
// own: each band's filtered rows are a bare deflate stream that ends in a
// full flush (on a byte boundary, with no final block), the last band's
// ends the stream, and the zlib header before the first and the adler32
// check after the last (combined from the bands' own, in order) make the
// wrapper. Chunk checksums are zlib's crc32.
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/formats/band_compression.h"
#include "image/formats/codec_routes.h"

namespace highlights::formats::detail {
namespace {

constexpr uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr uint32_t kLargestChunk = 0x7fffffffu;

// Photographs' rows, once filtered, are best packed by zlib's run-length
// strategy: 5 to 6 times faster than its default at a 12-Mpixel
// photograph, and no larger. That is the default (level -1); a level asked
// for is zlib's own, with its default strategy.
int Strategy(int level) { return level < 0 ? Z_RLE : Z_DEFAULT_STRATEGY; }
int ZlibLevel(int level) { return level < 0 ? Z_DEFAULT_COMPRESSION : level; }

// The zlib header of a stream with a 32 KiB window: 0x78, then the flags
// byte, which marks how hard the stream was compressed (as zlib marks it:
// the fastest method for the run-length strategy and levels 0 and 1, the
// default for 6, the most for 7 to 9) and makes the pair a multiple of 31.
struct ZlibHeader {
  uint8_t bytes[2];
};
constexpr ZlibHeader HeaderFor(int level) {
  const int method = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
  const int flags = method << 6;
  return {{0x78, static_cast<uint8_t>(flags + 31 - (0x7800 + flags) % 31)}};
}
static_assert((0x78 * 256 + HeaderFor(-1).bytes[1]) % 31 == 0);
static_assert(HeaderFor(-1).bytes[1] == 31 - (0x7800 % 31));  // the header of the default
static_assert((0x78 * 256 + HeaderFor(9).bytes[1]) % 31 == 0);

enum ColourType : uint8_t { kGrey = 0, kTrueColour = 2, kTrueColourAlpha = 6 };
enum FilterType : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };
constexpr int kFilterTypes = 5;

void StoreBigEndian(uint32_t value, uint8_t* out) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

// ---- filtering ----

// Each filter writes its type and then the row `row` (`bytes` long, `bpp`
// bytes a pixel) as differences from its predictor, with `prior` the row
// above it (zeros above the first row) and zeros left of the first pixel.
void FilterSub(const uint8_t* row, const uint8_t*, size_t bytes, size_t bpp, uint8_t* out) {
  out[0] = kSub;
  uint8_t* f = out + 1;
  for (size_t x = 0; x < bpp; ++x) f[x] = row[x];
  for (size_t x = bpp; x < bytes; ++x) f[x] = static_cast<uint8_t>(row[x] - row[x - bpp]);
}

void FilterUp(const uint8_t* row, const uint8_t* prior, size_t bytes, size_t, uint8_t* out) {
  out[0] = kUp;
  uint8_t* f = out + 1;
  for (size_t x = 0; x < bytes; ++x) f[x] = static_cast<uint8_t>(row[x] - prior[x]);
}

void FilterAverage(const uint8_t* row, const uint8_t* prior, size_t bytes, size_t bpp,
                   uint8_t* out) {
  out[0] = kAverage;
  uint8_t* f = out + 1;
  for (size_t x = 0; x < bpp; ++x) f[x] = static_cast<uint8_t>(row[x] - (prior[x] >> 1));
  for (size_t x = bpp; x < bytes; ++x) {
    f[x] = static_cast<uint8_t>(row[x] - ((row[x - bpp] + prior[x]) >> 1));
  }
}

// The neighbour (left a, above b, above left c) nearest to a + b - c,
// ties going to a, then b.
inline uint8_t PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

void FilterPaeth(const uint8_t* row, const uint8_t* prior, size_t bytes, size_t bpp, uint8_t* out) {
  out[0] = kPaeth;
  uint8_t* f = out + 1;
  for (size_t x = 0; x < bpp; ++x) f[x] = static_cast<uint8_t>(row[x] - prior[x]);
  for (size_t x = bpp; x < bytes; ++x) {
    f[x] = static_cast<uint8_t>(row[x] - PaethPredictor(row[x - bpp], prior[x], prior[x - bpp]));
  }
}

// The filtered bytes taken as signed differences, their magnitudes summed:
// the row whose sum is least is expected to compress best.
uint64_t FilteredCost(const uint8_t* filtered, size_t bytes) {
  uint64_t sum = 0;
  for (size_t x = 0; x < bytes; ++x) sum += static_cast<uint64_t>(std::abs(int8_t(filtered[x])));
  return sum;
}

// The row filtered by whichever of the five filters gives the least cost
// (the lowest type among equals), in one of `candidates` (five rows of
// bytes + 1, the type first).
const uint8_t* FilterRow(const uint8_t* row, const uint8_t* prior, size_t bytes, size_t bpp,
                         uint8_t* candidates) {
  const size_t stride = bytes + 1;
  uint8_t* none = candidates;
  none[0] = kNone;
  std::memcpy(none + 1, row, bytes);
  FilterSub(row, prior, bytes, bpp, candidates + kSub * stride);
  FilterUp(row, prior, bytes, bpp, candidates + kUp * stride);
  FilterAverage(row, prior, bytes, bpp, candidates + kAverage * stride);
  FilterPaeth(row, prior, bytes, bpp, candidates + kPaeth * stride);
  const uint8_t* best = none;
  uint64_t bestCost = FilteredCost(none + 1, bytes);
  for (int type = kSub; type < kFilterTypes; ++type) {
    const uint8_t* filtered = candidates + type * stride;
    const uint64_t cost = FilteredCost(filtered + 1, bytes);
    if (cost < bestCost) {
      best = filtered;
      bestCost = cost;
    }
  }
  return best;
}

// ---- the file ----

// Writes chunks to the stream and keeps the system's reason for the first
// failed write.
class ChunkWriter {
 public:
  explicit ChunkWriter(std::FILE* file) : file_(file) {}

  bool Bytes(const void* data, size_t size) {
    if (failed_) return false;
    errno = 0;
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) {
      failed_ = true;
      errno_ = errno;
    }
    return !failed_;
  }

  // A chunk of `size` bytes whose checksum over its type and data is `crc`.
  bool Chunk(const char* type, const uint8_t* data, size_t size, uint32_t crc) {
    uint8_t head[8];
    StoreBigEndian(static_cast<uint32_t>(size), head);
    std::memcpy(head + 4, type, 4);
    uint8_t tail[4];
    StoreBigEndian(crc, tail);
    return Bytes(head, sizeof head) && Bytes(data, size) && Bytes(tail, sizeof tail);
  }

  bool Chunk(const char* type, const uint8_t* data, size_t size) {
    return Chunk(type, data, size, ChunkCrc(type, data, size));
  }

  static uint32_t ChunkCrc(const char* type, const uint8_t* data, size_t size) {
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    // (crc32 over no buffer at all gives the starting value instead.)
    if (size != 0) crc = crc32(crc, data, static_cast<uInt>(size));
    return static_cast<uint32_t>(crc);
  }

  bool failed() const { return failed_ || std::ferror(file_); }
  int savedErrno() const { return errno_; }

 private:
  std::FILE* file_;
  bool failed_ = false;
  int errno_ = 0;
};

// The colour profile under the name "ICC profile", deflated.
bool ProfileChunk(std::span<const uint8_t> profile, std::vector<uint8_t>& chunk) {
  static constexpr char kName[] = "ICC profile";
  const uLong bound = compressBound(static_cast<uLong>(profile.size()));
  chunk.assign(sizeof kName + 1 + bound, 0);  // the name, its 0, the method (0, deflate)
  std::memcpy(chunk.data(), kName, sizeof kName);
  uLongf packed = bound;
  if (compress2(chunk.data() + sizeof kName + 1, &packed, profile.data(),
                static_cast<uLong>(profile.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    return false;
  }
  chunk.resize(sizeof kName + 1 + packed);
  return true;
}

// The XMP packet as an iTXt chunk: its keyword, its 0, not compressed
// (flag 0, method 0), no language tag and no translated keyword (each
// ended by its 0), then the text, which holds no 0: a packet padded with
// zeros (as some JPEG writers pad theirs) ends before them.
std::vector<uint8_t> XmpChunk(std::span<const uint8_t> xmp) {
  static constexpr char kKeyword[] = "XML:com.adobe.xmp";
  std::vector<uint8_t> chunk(kKeyword, kKeyword + sizeof kKeyword);
  chunk.insert(chunk.end(), {0, 0, 0, 0});
  chunk.insert(chunk.end(), xmp.begin(), std::find(xmp.begin(), xmp.end(), uint8_t{0}));
  return chunk;
}

// How the rows are cut into bands, and the stored form of a row.
struct Layout {
  uint32_t height;
  size_t bpp;       // bytes a pixel
  size_t rowBytes;  // without the filter type
  uint32_t rowsPerBand;
  size_t bands;

  uint32_t FirstRow(size_t band) const { return static_cast<uint32_t>(band * rowsPerBand); }
  uint32_t EndRow(size_t band) const {
    return static_cast<uint32_t>(std::min<size_t>(height, (band + 1) * size_t{rowsPerBand}));
  }
  // The bytes a band's rows give zlib: each row's filter type and bytes.
  size_t FilteredBytes(size_t band) const {
    return size_t{EndRow(band) - FirstRow(band)} * (rowBytes + 1);
  }
};

// Filters and deflates one band's rows; the first band starts with the
// zlib header, the last one ends the stream.
bool CompressBand(const PictureView& view, const Layout& layout, size_t b, CompressedBand& band,
                  std::atomic<bool>& noMemory) {
  if (band.deflater == nullptr) {
    band.deflater = std::make_unique<Deflater>(ZlibLevel(view.pngLevel), Strategy(view.pngLevel),
                                               /*raw=*/true);
  }
  if (!band.deflater->Reset()) {
    noMemory.store(true);  // zlib fails to make a stream only for want of memory
    return false;
  }
  const size_t bytes = layout.rowBytes;
  band.rows.resize(2 * bytes + kFilterTypes * (bytes + 1));
  uint8_t* prior = band.rows.data();
  uint8_t* row = prior + bytes;
  uint8_t* candidates = row + bytes;
  const uint32_t first = layout.FirstRow(b);
  if (first == 0) {
    std::memset(prior, 0, bytes);
  } else {
    StoredRow(view, first - 1, prior);
  }
  // Room for the whole band as it comes, and the check value after it.
  band.bytes.resize(std::max(band.bytes.size(), layout.FilteredBytes(b) + 1024));
  band.size = 0;
  if (b == 0) {
    const ZlibHeader header = HeaderFor(view.pngLevel);
    std::memcpy(band.bytes.data(), header.bytes, sizeof header.bytes);
    band.size = sizeof header.bytes;
  }
  uLong adler = adler32(0, nullptr, 0);
  for (uint32_t y = first; y < layout.EndRow(b); ++y) {
    StoredRow(view, y, row);
    const uint8_t* filtered = FilterRow(row, prior, bytes, layout.bpp, candidates);
    adler = adler32(adler, filtered, static_cast<uInt>(bytes + 1));
    if (!band.deflater->Add(filtered, bytes + 1, Z_NO_FLUSH, band.bytes, band.size)) return false;
    std::swap(prior, row);
  }
  const bool last = b + 1 == layout.bands;
  if (!band.deflater->Add(nullptr, 0, last ? Z_FINISH : Z_FULL_FLUSH, band.bytes, band.size)) {
    return false;
  }
  band.check = static_cast<uint32_t>(adler);
  band.crc = ChunkWriter::ChunkCrc("IDAT", band.bytes.data(), band.size);
  return true;
}

}  // namespace

FormatStatus EncodePng(const PictureView& view, std::FILE* file) {
  Layout layout{};
  layout.height = view.height;
  layout.bpp = StoredChannels(view);
  layout.rowBytes = size_t{view.width} * layout.bpp;
  layout.rowsPerBand = RowsPerBand(layout.rowBytes + 1);
  layout.bands = (size_t{view.height} + layout.rowsPerBand - 1) / layout.rowsPerBand;

  std::vector<uint8_t> profile;
  if (!view.iccProfile.empty() &&
      (!ProfileChunk(view.iccProfile, profile) || profile.size() > kLargestChunk)) {
    return Failure(FormatError::kEncodeFailed, "cannot compress the colour profile");
  }
  if (view.exif.size() > kLargestChunk || view.xmp.size() > kLargestChunk - 32) {
    return Failure(FormatError::kBadEncodeInput, "the metadata is larger than a PNG chunk");
  }

  ChunkWriter out(file);
  uint8_t header[13];
  StoreBigEndian(view.width, header);
  StoreBigEndian(view.height, header + 4);
  header[8] = 8;  // bits a sample
  header[9] = view.grey ? kGrey : view.alpha.empty() ? kTrueColour : kTrueColourAlpha;
  header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, no interlace
  out.Bytes(kSignature, sizeof kSignature);
  out.Chunk("IHDR", header, sizeof header);
  if (!profile.empty()) out.Chunk("iCCP", profile.data(), profile.size());
  if (!view.exif.empty()) out.Chunk("eXIf", view.exif.data(), view.exif.size());
  if (!view.xmp.empty()) {
    const std::vector<uint8_t> xmp = XmpChunk(view.xmp);
    out.Chunk("iTXt", xmp.data(), xmp.size());
  }

  std::atomic<bool> noMemory{false};
  uLong adler = 0;
  const bool compressed = CompressBandsInOrder(
      layout.bands, CompressionThreads(view.threads),
      [&](size_t b, CompressedBand& band) { return CompressBand(view, layout, b, band, noMemory); },
      [&](size_t b, CompressedBand& band) {
        // The stream's check value is the bands' own, combined in order.
        adler = b == 0 ? band.check
                       : adler32_combine(adler, band.check,
                                         static_cast<z_off_t>(layout.FilteredBytes(b)));
        if (b + 1 == layout.bands) {
          if (band.bytes.size() < band.size + 4) band.bytes.resize(band.size + 4);
          uint8_t* check = band.bytes.data() + band.size;
          StoreBigEndian(static_cast<uint32_t>(adler), check);
          band.crc = static_cast<uint32_t>(crc32(band.crc, check, 4));
          band.size += 4;
        }
        return out.Chunk("IDAT", band.bytes.data(), band.size, band.crc);
      });
  out.Chunk("IEND", nullptr, 0);
  if (out.failed()) return Failure(FormatError::kWriteFailed, WriteFailureReason(out.savedErrno()));
  if (noMemory.load()) return Failure(FormatError::kNoMemory);
  if (!compressed) return Failure(FormatError::kEncodeFailed, "zlib refused the rows");
  return {};
}

}  // namespace highlights::formats::detail
