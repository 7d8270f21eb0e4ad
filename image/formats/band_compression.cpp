#include "image/formats/band_compression.h"

#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>

#include "common/thread_sanitizer.h"

namespace highlights::formats::detail {
namespace {

// Large enough that a band costs far more than handing it to a thread and
// that its stream's restart costs nothing measurable in the file's size;
// small enough that a 12-Mpixel picture has some ten bands for each of 15
// threads.
constexpr size_t kBandBytes = size_t{256} << 10;

// What oneTBB orders between the stages of a pipeline (the caller's work
// before it, each item's stages one after the other, the serial stages'
// calls one after another, all of them before it returns) happens inside
// the library, which is not built with ThreadSanitizer: in such a build
// these edges are told to it, on addresses that stand for what is handed
// over. They cost nothing in any other build.
#if defined(HIGHLIGHTS_THREAD_SANITIZER)
void Acquire(const void* address) { __tsan_acquire(const_cast<void*>(address)); }
void Release(const void* address) { __tsan_release(const_cast<void*>(address)); }
#else
void Acquire(const void*) {}
void Release(const void*) {}
#endif

}  // namespace

int CompressionThreads(int asked) {
  const int arena = std::max(1, tbb::this_task_arena::max_concurrency());
  return asked > 0 ? std::min(asked, arena) : arena;
}

uint32_t RowsPerBand(size_t rowBytes) {
  return static_cast<uint32_t>(std::max<size_t>(1, kBandBytes / std::max<size_t>(rowBytes, 1)));
}

struct Deflater::Stream {
  z_stream z{};
};

Deflater::Deflater(int level, int strategy, bool raw) : stream_(std::make_unique<Stream>()) {
  ok_ = deflateInit2(&stream_->z, level, Z_DEFLATED, raw ? -MAX_WBITS : MAX_WBITS, 8, strategy) ==
        Z_OK;
}

Deflater::~Deflater() {
  if (ok_) deflateEnd(&stream_->z);
}

bool Deflater::Reset() { return ok_ && deflateReset(&stream_->z) == Z_OK; }

bool Deflater::Add(const uint8_t* data, size_t size, int flush, std::vector<uint8_t>& out,
                   size_t& used) {
  z_stream& z = stream_->z;
  if (size > UINT_MAX) return false;  // the callers give a row or less
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  for (;;) {
    if (used == out.size()) out.resize(std::max<size_t>(2 * out.size(), 64 << 10));
    const size_t room = std::min<size_t>(out.size() - used, UINT_MAX);
    z.next_out = out.data() + used;
    z.avail_out = static_cast<uInt>(room);
    const int code = deflate(&z, flush);
    used += room - z.avail_out;
    if (code == Z_STREAM_ERROR) return false;
    if (flush == Z_FINISH) {
      if (code == Z_STREAM_END) return true;
    } else if (z.avail_in == 0 && z.avail_out != 0) {
      // Everything taken in; with room left over, a flush is complete.
      return true;
    }
  }
}

bool CompressBandsInOrder(size_t count, int threads,
                          const std::function<bool(size_t, CompressedBand&)>& compress,
                          const std::function<bool(size_t, CompressedBand&)>& write) {
  if (count == 0) return true;
  // A band holds a slot from the moment it starts until it is written. The
  // pipeline has no more bands in work than slots, and it starts a band
  // only while fewer than that are in work, each holding one: a slot is
  // always free at a start. A band takes the slot freed last, so that a
  // thread that goes through band after band alone (in a batch, where the
  // other threads have files of their own) keeps to one slot and its warm
  // buffers, and a slot's buffers are made only when that many bands are
  // in work at once.
  const size_t slots = std::min<size_t>(static_cast<size_t>(std::max(threads, 1)), count);
  std::vector<CompressedBand> bands(slots);
  if (slots == 1) {
    for (size_t b = 0; b < count; ++b) {
      if (!compress(b, bands[0]) || !write(b, bands[0])) return false;
    }
    return true;
  }

  struct Work {
    size_t band;
    CompressedBand* slot;
  };
  std::mutex freeMutex;
  std::vector<CompressedBand*> free;  // slot 0 on top
  free.reserve(slots);
  for (size_t s = slots; s-- > 0;) free.push_back(&bands[s]);
  std::atomic<bool> failed{false};
  size_t next = 0;
  const char fork = 0, join = 0, starting = 0, writing = 0;
  // The bands are started in order, one at a time...
  auto start = [&](tbb::flow_control& control) -> Work {
    Acquire(&starting);
    Work work{next, nullptr};
    if (work.band == count || failed.load()) {
      control.stop();
    } else {
      ++next;
      const std::lock_guard<std::mutex> lock(freeMutex);
      work.slot = free.back();
      free.pop_back();
    }
    Release(&starting);
    Release(&join);
    return work;
  };
  // ...compressed side by side...
  auto compressBand = [&](Work work) -> Work {
    Acquire(&fork);
    Acquire(work.slot);
    if (!failed.load() && !compress(work.band, *work.slot)) failed.store(true);
    Release(work.slot);
    Release(&join);
    return work;
  };
  // ...and written in order, one at a time.
  auto writeBand = [&](Work work) {
    Acquire(&fork);
    Acquire(&writing);
    Acquire(work.slot);
    if (!failed.load() && !write(work.band, *work.slot)) failed.store(true);
    Release(work.slot);
    {
      const std::lock_guard<std::mutex> lock(freeMutex);
      free.push_back(work.slot);
    }
    Release(&writing);
    Release(&join);
  };
  Release(&fork);
  tbb::parallel_pipeline(
      slots, tbb::make_filter<void, Work>(tbb::filter_mode::serial_in_order, start) &
                 tbb::make_filter<Work, Work>(tbb::filter_mode::parallel, compressBand) &
                 tbb::make_filter<Work, void>(tbb::filter_mode::serial_in_order, writeBand));
  Acquire(&join);
  return !failed.load();
}

}  // namespace highlights::formats::detail
