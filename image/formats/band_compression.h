// Compressing a picture in bands of rows on the threads of the run, the
// bands written out in order. The PNG and TIFF writers deflate their rows
// this way: each band on a thread of its own, the file assembled from the
// bands in picture order on one thread at a time.
//
// A picture is cut into bands by its size alone, never by the number of
// threads, so that a file's bytes are the same whatever that number is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace highlights::formats::detail {

// The threads that may compress one file: `asked` (0 for no limit of its
// own) within the arena the calling thread runs in, at least 1.
int CompressionThreads(int asked);

// The rows of each band when a row takes `rowBytes`: about 256 KiB a band
// (the last may be shorter), at least one row.
uint32_t RowsPerBand(size_t rowBytes);

// A deflate stream (zlib) that compresses onto the end of a growing buffer.
// It is made once and reset for every band it compresses.
class Deflater {
 public:
  // `raw`: a bare deflate stream, no zlib header or check value.
  Deflater(int level, int strategy, bool raw);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ok() const { return ok_; }
  // Starts a new stream; false when the stream could not be made.
  bool Reset();
  // Compresses `size` bytes with zlib's `flush` (Z_NO_FLUSH, Z_FULL_FLUSH,
  // Z_FINISH) onto out[used...], growing `out` as needed. False on a
  // failure of zlib.
  bool Add(const uint8_t* data, size_t size, int flush, std::vector<uint8_t>& out, size_t& used);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
  bool ok_ = false;
};

// One band in the making: its compressed bytes and what the format sums
// over it, with the stream and the rows that make it. The same few are
// used for band after band.
struct CompressedBand {
  std::vector<uint8_t> bytes;  // the first `size` of them
  size_t size = 0;
  uint32_t check = 0;  // a check value the format keeps (zlib's adler32 for PNG)
  uint32_t crc = 0;    // a chunk checksum, where the format has one
  std::unique_ptr<Deflater> deflater;
  std::vector<uint8_t> rows;  // scratch for the band's rows
};

// Calls compress(b, band) for every band b in [0, count), up to `threads`
// at once on the threads of the calling thread's arena, and write(b, band)
// for each band in turn, in order, one at a time. No band is started once a
// call has returned false. True when every call returned true.
bool CompressBandsInOrder(size_t count, int threads,
                          const std::function<bool(size_t, CompressedBand&)>& compress,
                          const std::function<bool(size_t, CompressedBand&)>& write);

}  // namespace highlights::formats::detail
