// The public library against the command-line tool: the same picture gives
// the same bytes through every entry point and every memory layout, and
// every kind of bad argument comes back as an error with nothing written.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "highlights/highlights.h"
#include "image/dib_image.h"
#include "separation/separation_run.h"
#include "tests/support/formats_fixture.h"
#include "tests/support/separation_fixtures.h"
#include "tests/support/test_support.h"
#include "tools/fruit_scene.h"

using namespace highlights;

namespace {

using test_support::ReadFileBytes;
using test_support::RunProgram;
using test_support::TempDir;

// A row-major RGB picture, top row first.
struct Picture {
  // `rgb` holds 3 x width x height samples without padding, so sample s of pixel (x, y) is at (y *
  // width + x) * 3 + s. Fill and SaveAsBmp rely on that size.
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// The fruit scene with up to `noise` levels added to every sample: more
// distinct colours, and at a small threshold more clusters than the limit.
Picture NoisyScene(int width, int height, int noise, uint32_t seed) {
  // The same size, noise and seed have to give the same picture each time, since its bytes are
  // compared between separate runs.
  const FruitScene scene = RenderFruitScene(width, height);
  Picture picture{width, height, scene.input};
  fixtures::Random random(seed);
  for (uint8_t& sample : picture.rgb) {
    // The sum is held at 255 before it is narrowed, so that a bright sample stays bright: 250 + 9
    // gives 255, where a plain cast would wrap to 3. With noise 0 the generator isn't asked at all
    // and the scene stays exact.
    if (noise > 0) sample = static_cast<uint8_t>(std::min(255u, sample + random.Below(noise + 1)));
  }
  return picture;
}

// A failed assertion here leaves only this helper, and the calling test goes on. A picture that
// could not be saved therefore shows up again as a failed read of its path.
void SaveAsBmp(const Picture& picture, const std::string& path) {
  const auto image = ColourLayerToDib(picture.width, picture.height, picture.rgb);
  ASSERT_TRUE(image != nullptr && image->Save(path.c_str(), kFileTypeBmp));
}

// What the tool wrote for one picture and one pair of parameters.
struct ToolOutputs {
  // The raw file bytes are for comparing with files the library wrote. The decoded images are for
  // comparing with callers' buffers, whose layout differs from any file's.
  std::vector<uint8_t> diffuseFile, specularFile;
  highlights::Image diffuse, specular;  // read back; the specular layer widened to grey RGB
};

// Runs the executable on `input` and collects both outputs, as files and as pixels. The output
// names are fixed, so a second call with the same folder replaces the first one's files. The
// checks are EXPECTs because a function that returns a value cannot use ASSERT.
ToolOutputs RunTool(const TempDir& dir, const std::string& input, double percentile,
                    double threshold) {
  ToolOutputs outputs;
  // std::to_string writes six decimals, so 0.25 goes over as "0.250000" and the tool parses the
  // number the library gets. A parameter that needs more decimals would reach the two sides as
  // different values, and the bytes could differ for that reason alone.
  const auto run =
      RunProgram(dir.path().string(), HIGHLIGHTS_PATH,
                 {input, "--diffuse", dir.File("tool_d.bmp"), "--specular", dir.File("tool_s.bmp"),
                  "-p", std::to_string(percentile), "-t", std::to_string(threshold), "-q"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  outputs.diffuseFile = ReadFileBytes(dir.File("tool_d.bmp"));
  outputs.specularFile = ReadFileBytes(dir.File("tool_s.bmp"));
  EXPECT_TRUE(highlights::Read(dir.File("tool_d.bmp").c_str(), outputs.diffuse));
  EXPECT_TRUE(highlights::Read(dir.File("tool_s.bmp").c_str(), outputs.specular));
  return outputs;
}

// One picture and the parameters it is separated with. `noise` is the most that NoisyScene adds to
// a sample.
struct Case {
  int width, height, noise;
  double percentile, threshold;
};

// The widths matter for the files too. A BMP row is padded to a multiple of 4 bytes: 97 pixels
// take 291 bytes and 1 pixel takes 3, so both need padding, while 64 pixels take 192 and 40 take
// 120 and need none.
const Case kCases[] = {
    {97, 61, 0, 0.5, 0.3},    // the fruit scene, odd sizes around the tiles
    {64, 48, 6, 0.25, 0.1},   // noisy: many colours and clusters
    {40, 33, 40, 0.9, 0.01},  // more clusters than the limit
    {1, 1, 0, 0.5, 0.3},
};

// A buffer holding a picture in some layout, with junk in its row padding
// and on both sides, which no call may change.
struct Layout {
  // Order of the rows in memory, apart from the picture's own order: y = 0 is the top row in
  // either case.
  highlights::RowOrder rows;
  highlights::ChannelOrder channels;
  size_t padding;  // bytes after each row's pixels
};

// A picture may hold this value as a real sample, so a byte that equals it proves nothing by
// itself. ExpectPixels therefore marks which bytes belong to pixels and looks for junk only in the
// others.
constexpr uint8_t kJunk = 0xA7;
// Bytes of junk before the first row and again after the last one. They lie outside the view's
// `data` and `size`, so a write there is a write beyond what the call was given.
constexpr size_t kGuard = 16;

// `view` points into `bytes`. Moving a Buffer keeps that true, since the vector hands over its
// storage, but a copy's view still points at the original's bytes and must be set again before
// use, as the separator test does.
struct Buffer {
  std::vector<uint8_t> bytes;
  highlights::ImageView view;
};

// Makes an all-junk buffer and a view of its middle part. For 97x61 with 3 channels and a padding
// of 5, the stride is 97 * 3 + 5 = 296 bytes, the rows take 296 * 61 = 18056, and the two guards
// bring the vector to 18088.
Buffer MakeBuffer(int width, int height, int channels, const Layout& layout) {
  Buffer buffer;
  const size_t stride = static_cast<size_t>(width) * channels + layout.padding;
  buffer.bytes.assign(2 * kGuard + stride * height, kJunk);
  // The size given to the view counts the padding of every row, the last one included, but not the
  // guards. The vector must not grow after this, or `data` would point to freed storage.
  buffer.view = {buffer.bytes.data() + kGuard,
                 stride * height,
                 width,
                 height,
                 channels,
                 stride,
                 layout.rows,
                 layout.channels};
  return buffer;
}

// Finds a pixel by its place in the picture, whatever the row order. In a bottom-up buffer 61 rows
// high, y = 0 is stored as row 60. It needs a real stride, as MakeBuffer sets it; a view from
// Packed has a stride of 0 and would put every row on the first.
uint8_t* PixelAt(const Buffer& buffer, int x, int y) {
  const auto& v = buffer.view;
  const int row = v.rowOrder == highlights::RowOrder::kTopDown ? y : v.height - 1 - y;
  return v.data + static_cast<size_t>(row) * v.rowStride + static_cast<size_t>(x) * v.channels;
}

// Sample s (red, green, blue) of a pixel in its buffer's channel order.
uint8_t& SampleAt(const Buffer& buffer, int x, int y, int s) {
  // In BGR order red (s = 0) is the third byte and blue (s = 2) the first, hence 2 - s; green
  // stays in the middle. A one-channel buffer has a single sample, so its channel order has no
  // effect here.
  const bool bgr = buffer.view.channelOrder == highlights::ChannelOrder::kBgr;
  return PixelAt(buffer, x, y)[buffer.view.channels == 1 ? 0 : bgr ? 2 - s : s];
}

// Writes the picture's samples into a new buffer and leaves the junk in the padding and guards, so
// that a separation which read padding as pixels would give other results than the tool.
Buffer Fill(const Picture& picture, const Layout& layout) {
  Buffer buffer = MakeBuffer(picture.width, picture.height, 3, layout);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x)
      for (int s = 0; s < 3; ++s)
        SampleAt(buffer, x, y, s) =
            picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3 + s];
  return buffer;
}

// Every pixel of the buffer equals the tool's output read back, and every
// byte outside the pixels is still junk.
void ExpectPixels(const Buffer& buffer, const highlights::Image& expected) {
  // The first wrong sample ends this function through ASSERT, which keeps a wholly wrong picture
  // from printing thousands of failures. The calling test still goes on.
  const auto& v = buffer.view;
  std::vector<bool> isPixel(buffer.bytes.size(), false);
  for (int y = 0; y < v.height; ++y) {
    for (int x = 0; x < v.width; ++x) {
      for (int s = 0; s < v.channels; ++s) {
        // `expected` has three samples per pixel even for the specular layer, because Read widens
        // grey to RGB. The step is therefore 3 and not v.channels; for a one-channel buffer s is 0
        // and its sample is compared with the red one.
        const uint8_t* want = expected.data() + (static_cast<size_t>(y) * v.width + x) * 3 + s;
        ASSERT_EQ(SampleAt(buffer, x, y, s), *want) << "pixel " << x << "," << y << " sample " << s;
        // The reference's address less the start of the vector gives the byte's index, guards
        // included. This is the index the loop below walks over.
        isPixel[&SampleAt(buffer, x, y, s) - buffer.bytes.data()] = true;
      }
    }
  }
  // Covers the guards and the padding after each row. With a 5-byte padding and 61 rows, that is
  // 305 bytes of padding and 32 of guards.
  for (size_t i = 0; i < buffer.bytes.size(); ++i) {
    if (!isPixel[i]) {
      ASSERT_EQ(buffer.bytes[i], kJunk) << "byte " << i << " outside the pixels";
    }
  }
}

// Both row orders and both channel orders, with and without padding. The paddings of 5 and 13 are
// odd, so rows begin at addresses with no useful alignment. The tests choose outputs by (i + n) %
// 4, so the number of entries here and that 4 must change together.
const Layout kLayouts[] = {
    {highlights::RowOrder::kTopDown, highlights::ChannelOrder::kRgb, 0},
    {highlights::RowOrder::kBottomUp, highlights::ChannelOrder::kBgr, 0},
    {highlights::RowOrder::kTopDown, highlights::ChannelOrder::kBgr, 5},
    {highlights::RowOrder::kBottomUp, highlights::ChannelOrder::kRgb, 13},
};

// The tool's run is the reference for each case, and the file, image and buffer calls are compared
// with it rather than with one another. A difference then points to the entry point that caused
// it.
TEST(Library, EveryEntryPointGivesTheToolsBytes) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " noise " +
                 std::to_string(c.noise));
    TempDir dir;
    // The width serves as the seed too, which gives each case its own noise and keeps it the same
    // from run to run.
    const Picture picture = NoisyScene(c.width, c.height, c.noise, c.width);
    const std::string input = dir.File("in.bmp");
    SaveAsBmp(picture, input);
    const ToolOutputs tool = RunTool(dir, input, c.percentile, c.threshold);
    const highlights::Options options{c.percentile, c.threshold};

    // The file in, the files out.
    const highlights::FileSeparation byFile = highlights::SeparateFile(
        input.c_str(), dir.File("f_d.bmp").c_str(), dir.File("f_s.bmp").c_str(), options);
    // The result converts to true only on success, and `file.reason` carries the words for a
    // failure.
    ASSERT_TRUE(byFile) << byFile.file.reason;
    EXPECT_EQ(ReadFileBytes(dir.File("f_d.bmp")), tool.diffuseFile);
    EXPECT_EQ(ReadFileBytes(dir.File("f_s.bmp")), tool.specularFile);

    // Read, separate into new images, write.
    highlights::Image read, diffuse, specular;
    ASSERT_TRUE(highlights::Read(input.c_str(), read));
    const highlights::Result result = highlights::Separate(read.view(), diffuse, specular, options);
    ASSERT_TRUE(result);
    // The cluster count is compared as well as the pixels, since two different clusterings could
    // still round to the same bytes.
    EXPECT_EQ(result.clusterCount, byFile.clusterCount);
    ASSERT_TRUE(highlights::Write(dir.File("m_d.bmp").c_str(), diffuse.view()));
    ASSERT_TRUE(highlights::Write(dir.File("m_s.bmp").c_str(), specular.view()));
    EXPECT_EQ(ReadFileBytes(dir.File("m_d.bmp")), tool.diffuseFile);
    EXPECT_EQ(ReadFileBytes(dir.File("m_s.bmp")), tool.specularFile);

    // Caller's buffers in every layout, each output in another layout than
    // the input's.
    for (size_t i = 0; i < std::size(kLayouts); ++i) {
      SCOPED_TRACE("layout " + std::to_string(i));
      const Buffer in = Fill(picture, kLayouts[i]);
      // The modulo makes the layouts go round: for i = 3 the input has layout 3, the diffuse
      // output layout 0 and the specular output layout 1. Code that used the input's stride or row
      // order for an output would fail here.
      Buffer outDiffuse = MakeBuffer(c.width, c.height, 3, kLayouts[(i + 1) % 4]);
      Buffer outSpecular = MakeBuffer(c.width, c.height, 1, kLayouts[(i + 2) % 4]);
      highlights::Options threaded = options;  // every thread count, the same bytes
      // Gives 1, 2, 3 and then 1 thread over the four layouts.
      threaded.threads = static_cast<int32_t>(i % 3) + 1;
      const highlights::Result inBuffers =
          highlights::Separate(in.view, outDiffuse.view, outSpecular.view, threaded);
      ASSERT_TRUE(inBuffers);
      EXPECT_EQ(inBuffers.clusterCount, result.clusterCount);
      ExpectPixels(outDiffuse, tool.diffuse);
      ExpectPixels(outSpecular, tool.specular);

      // Into new images: the diffuse one comes in the input's channel
      // order and is written as the tool's file.
      highlights::Image ownDiffuse, ownSpecular;
      ASSERT_TRUE(highlights::Separate(in.view, ownDiffuse, ownSpecular, threaded));
      EXPECT_EQ(ownDiffuse.channelOrder(), in.view.channelOrder);
      const bool bgr = in.view.channelOrder == highlights::ChannelOrder::kBgr;
      // The first pixel is enough to show the order: in a BGR image byte 0 is blue, which the
      // tool's RGB picture has at index 2. The file comparison below covers the remaining pixels.
      EXPECT_EQ(ownDiffuse.data()[0], tool.diffuse.data()[bgr ? 2 : 0]);
      EXPECT_EQ(ownDiffuse.data()[2], tool.diffuse.data()[bgr ? 0 : 2]);
      ASSERT_TRUE(highlights::Write(dir.File("own_d.bmp").c_str(), ownDiffuse.view()));
      EXPECT_EQ(ReadFileBytes(dir.File("own_d.bmp")), tool.diffuseFile);

      // In place: the diffuse picture over the input.
      Buffer inPlace = Fill(picture, kLayouts[i]);
      // Input and diffuse output are the very same view, so the separation must not read a pixel
      // again after it has written it. A fresh Fill is needed because `in` has to stay as it was
      // for the earlier calls. ExpectPixels then checks the padding and guards of the shared
      // buffer too.
      ASSERT_TRUE(highlights::Separate(inPlace.view, inPlace.view, outSpecular.view, options));
      ExpectPixels(inPlace, tool.diffuse);
    }
  }
}

// One separator through pictures of changing sizes and contents, a failed
// call among them: each result as a fresh one-shot separation's.
TEST(Library, SeparatorReusedGivesTheOneShotResults) {
  // Lives across the whole loop, so anything it keeps from one picture is still there for the
  // next. Leftovers that leaked into a result would make it differ from the one-shot call.
  highlights::Separator separator;
  const Layout packed{highlights::RowOrder::kTopDown, highlights::ChannelOrder::kRgb, 0};
  // The same size twice runs on buffers that already fit. 33x70 has fewer pixels than 64x48 (2310
  // against 3072) but more rows, so a check of the total alone would not notice the change of
  // shape. The last one shrinks to a single pixel.
  const std::pair<int, int> sizes[] = {{64, 48}, {64, 48}, {33, 70}, {64, 48}, {1, 1}};
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const auto [width, height] = sizes[i];
    SCOPED_TRACE(i);
    // Noise goes 0, 3, 6, 9, 12 while the threshold below goes from 0.05 to 0.45, so pictures of
    // equal size still differ in colours and clusters.
    const Picture picture = NoisyScene(width, height, static_cast<int>(3 * i), i);
    const Buffer in = Fill(picture, packed);
    Buffer diffuse = MakeBuffer(width, height, 3, packed),
           specular = MakeBuffer(width, height, 1, packed);
    Buffer oneShotDiffuse = diffuse, oneShotSpecular = specular;
    const highlights::Options options{0.5, 0.05 + 0.1 * static_cast<double>(i)};
    const highlights::Result reused =
        separator.Separate(in.view, diffuse.view, specular.view, options);
    // The copies' views still point into `diffuse` and `specular`. Without these two lines the
    // one-shot call would write over the reused separator's results, and its own vectors would
    // stay all junk.
    oneShotDiffuse.view.data = oneShotDiffuse.bytes.data() + kGuard;
    oneShotSpecular.view.data = oneShotSpecular.bytes.data() + kGuard;
    const highlights::Result oneShot =
        highlights::Separate(in.view, oneShotDiffuse.view, oneShotSpecular.view, options);
    ASSERT_TRUE(reused && oneShot);
    EXPECT_EQ(reused.clusterCount, oneShot.clusterCount);
    // Compares the whole vectors, guards included, which works because both buffers have the same
    // layout and began as the same junk.
    EXPECT_EQ(diffuse.bytes, oneShotDiffuse.bytes);
    EXPECT_EQ(specular.bytes, oneShotSpecular.bytes);
    highlights::Options bad = options;
    // Fails on the separator that the next round uses, to show that a refused call leaves it fit
    // for work.
    bad.percentile = 2.0;
    EXPECT_EQ(separator.Separate(in.view, diffuse.view, specular.view, bad).error,
              highlights::Error::kInvalidPercentile);
  }
}

// The gentle method through the library against the tools' own run with
// that method, in files and in buffers of every layout.
TEST(Library, GentleMethodGivesTheRunsBytes) {
  TempDir dir;
  const Picture picture = NoisyScene(96, 72, 3, 5);
  const std::string input = dir.File("in.bmp");
  SaveAsBmp(picture, input);
  const std::string runDiffuse = dir.File("run_d.bmp"), runSpecular = dir.File("run_s.bmp");
  // The request goes straight to the run that the library is compared with, not through the
  // executable. Its 0.5 and 0.3 have to be the defaults of Options, because `gentle` below sets
  // nothing but the method.
  highlights::SeparationRequest request{input.c_str(), runDiffuse.c_str(), runSpecular.c_str(),
                                        0.5, 0.3};
  request.method = highlights::Method::kGentle;
  const highlights::SeparationOutcome run = highlights::RunSeparation(request);
  ASSERT_EQ(run.error, highlights::Error::kNone);

  highlights::Options gentle;
  gentle.method = highlights::Method::kGentle;
  const highlights::FileSeparation byFile = highlights::SeparateFile(
      input.c_str(), dir.File("f_d.bmp").c_str(), dir.File("f_s.bmp").c_str(), gentle);
  ASSERT_TRUE(byFile) << byFile.file.reason;
  EXPECT_EQ(byFile.clusterCount, run.clusterCount);
  EXPECT_EQ(ReadFileBytes(dir.File("f_d.bmp")), ReadFileBytes(runDiffuse));
  EXPECT_EQ(ReadFileBytes(dir.File("f_s.bmp")), ReadFileBytes(runSpecular));

  highlights::Image wantDiffuse, wantSpecular;
  ASSERT_TRUE(highlights::Read(runDiffuse.c_str(), wantDiffuse));
  ASSERT_TRUE(highlights::Read(runSpecular.c_str(), wantSpecular));
  highlights::Separator separator;  // also after a default separation with the same buffers
  for (size_t i = 0; i < std::size(kLayouts); ++i) {
    SCOPED_TRACE("layout " + std::to_string(i));
    const Buffer in = Fill(picture, kLayouts[i]);
    Buffer diffuse = MakeBuffer(picture.width, picture.height, 3, kLayouts[(i + 1) % 4]);
    Buffer specular = MakeBuffer(picture.width, picture.height, 1, kLayouts[(i + 3) % 4]);
    // Runs the default method first, with the same separator and outputs. The gentle call that
    // follows therefore starts from used working buffers and from outputs full of another result,
    // and must replace all of it.
    ASSERT_TRUE(separator.Separate(in.view, diffuse.view, specular.view));
    highlights::Options options = gentle;
    // One to four threads, one more for each layout, all held to the same bytes.
    options.threads = static_cast<int32_t>(i) + 1;
    const highlights::Result result =
        separator.Separate(in.view, diffuse.view, specular.view, options);
    ASSERT_TRUE(result);
    EXPECT_EQ(result.clusterCount, run.clusterCount);
    ExpectPixels(diffuse, wantDiffuse);
    ExpectPixels(specular, wantSpecular);
  }
}

TEST(Library, EmptyPicturesSeparateIntoEmptyOutputs) {
  for (const auto& [width, height] : {std::pair{0, 0}, std::pair{0, 7}, std::pair{9, 0}}) {
    // A null pointer is accepted here because a picture with no pixels has no bytes to point to.
    // With pixels it is an error, as the "no input data" case of the next test shows.
    const auto empty = highlights::ConstImageView::Packed(nullptr, width, height);
    highlights::Image diffuse, specular;
    const highlights::Result result = highlights::Separate(empty, diffuse, specular);
    ASSERT_TRUE(result) << highlights::ErrorMessage(result.error);
    EXPECT_EQ(result.clusterCount, 0);
    // The outputs keep the input's shape even without pixels: 0x7 gives images of width 0 and
    // height 7, not 0x0.
    EXPECT_EQ(diffuse.width(), width);
    EXPECT_EQ(specular.height(), height);
  }
}

// A bad argument of each kind: its error, and no byte of the outputs written.
TEST(Library, BadArgumentsAreErrorsAndWriteNothing) {
  using highlights::Error;
  // Small enough to follow by hand: a row is 8 * 3 = 24 bytes, the input and the diffuse output
  // take 144 bytes each, and the specular output takes 48. The numbers in the cases below are set
  // against these.
  const Picture picture = NoisyScene(8, 6, 0, 1);
  const Layout packed{highlights::RowOrder::kTopDown, highlights::ChannelOrder::kRgb, 0};
  const Buffer in = Fill(picture, packed);
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();

  struct BadCase {
    const char* what;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    // They can still use kNaN and kInfinity, since these are constexpr.
    void (*spoil)(highlights::ConstImageView& input, highlights::ImageView& diffuse,
                  highlights::ImageView& specular, highlights::Options& options);
    Error expected;
    const char* detail;  // the check that failed, in the result's words
  };
  // Each case spoils one thing in a valid call, so the error can have no other cause. Several sit
  // just past the limit: a stride of 23 where a row needs 24, a size of 143 for 144, a specular
  // size of 47 for 48. In the overlap case the specular view starts at byte 100 of the diffuse
  // view's 144, so they share bytes 100 to 143.
  const BadCase cases[] = {
      {"no input data", [](auto& i, auto&, auto&, auto&) { i.data = nullptr; },
       Error::kInvalidImage, "the input has no data"},
      {"negative width", [](auto& i, auto&, auto&, auto&) { i.width = -8; }, Error::kInvalidImage,
       "the input's width or height is negative"},
      {"grey input", [](auto& i, auto&, auto&, auto&) { i.channels = 1; }, Error::kInvalidImage,
       "the input must have 3 channels"},
      {"stride shorter than a row", [](auto& i, auto&, auto&, auto&) { i.rowStride = 23; },
       Error::kInvalidImage, "the input's stride is shorter than a row"},
      {"buffer one byte short", [](auto& i, auto&, auto&, auto&) { i.size -= 1; },
       Error::kInvalidImage, "the input's buffer is shorter than its rows"},
      {"stride beyond the buffer",
       [](auto& i, auto&, auto&, auto&) { i.rowStride = std::numeric_limits<size_t>::max() / 2; },
       Error::kInvalidImage, "the input's buffer is shorter than its rows"},
      {"unknown row order",
       [](auto& i, auto&, auto&, auto&) { i.rowOrder = static_cast<highlights::RowOrder>(9); },
       Error::kInvalidImage, "the input's row or channel order is unknown"},
      {"diffuse of another width", [](auto&, auto& d, auto&, auto&) { d.width = 7; },
       Error::kInvalidOutput, "the diffuse view's width and height are not the input's"},
      {"grey diffuse", [](auto&, auto& d, auto&, auto&) { d.channels = 1; }, Error::kInvalidOutput,
       "the diffuse view must have 3 channels"},
      {"colour specular", [](auto&, auto&, auto& s, auto&) { s.channels = 3; },
       Error::kInvalidOutput, "the specular view must have 1 channel"},
      {"specular buffer short", [](auto&, auto&, auto& s, auto&) { s.size = 47; },
       Error::kInvalidOutput, "the specular view's buffer is shorter than its rows"},
      {"specular of another height", [](auto&, auto&, auto& s, auto&) { s.height = 5; },
       Error::kInvalidOutput, "the specular view's width and height are not the input's"},
      {"outputs overlap", [](auto&, auto& d, auto& s, auto&) { s.data = d.data + 100; },
       Error::kInvalidOutput, "the diffuse and specular views share bytes"},
      {"percentile below 0", [](auto&, auto&, auto&, auto& o) { o.percentile = -0.01; },
       Error::kInvalidPercentile, nullptr},
      {"percentile above 1", [](auto&, auto&, auto&, auto& o) { o.percentile = 1.5; },
       Error::kInvalidPercentile, nullptr},
      {"percentile NaN", [](auto&, auto&, auto&, auto& o) { o.percentile = kNaN; },
       Error::kInvalidPercentile, nullptr},
      {"threshold 0", [](auto&, auto&, auto&, auto& o) { o.threshold = 0.0; },
       Error::kInvalidThreshold, nullptr},
      {"threshold infinite", [](auto&, auto&, auto&, auto& o) { o.threshold = kInfinity; },
       Error::kInvalidThreshold, nullptr},
      {"threshold NaN", [](auto&, auto&, auto&, auto& o) { o.threshold = kNaN; },
       Error::kInvalidThreshold, nullptr},
      {"negative threads", [](auto&, auto&, auto&, auto& o) { o.threads = -1; },
       Error::kInvalidThreads, nullptr},
      {"unknown method",
       [](auto&, auto&, auto&, auto& o) { o.method = static_cast<highlights::Method>(7); },
       Error::kInvalidMethod, nullptr},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.what);
    Buffer diffuse = MakeBuffer(8, 6, 3, packed);
    Buffer specular = MakeBuffer(8, 6, 1, packed);
    // A copy, so that what `spoil` does to the view is gone in the next round while the pixels of
    // `in` are shared by all of them.
    highlights::ConstImageView input = in.view;
    highlights::Options options;
    c.spoil(input, diffuse.view, specular.view, options);
    // Taken after the views are spoiled and before the call. Spoiling changes only the views, so
    // both vectors are still all junk at this point.
    const std::vector<uint8_t> diffuseBefore = diffuse.bytes;
    // An option's error has nothing to add to its message.
    const std::string detail = c.detail != nullptr ? c.detail : ErrorMessage(c.expected);
    const highlights::Result result = highlights::Separate(input, diffuse.view, specular.view, options);
    EXPECT_EQ(result.error, c.expected);
    EXPECT_EQ(result.detail, detail);
    EXPECT_EQ(diffuse.bytes, diffuseBefore);
    EXPECT_EQ(specular.bytes, std::vector<uint8_t>(specular.bytes.size(), kJunk));
    highlights::Image newDiffuse, newSpecular;
    // The call that makes its own images takes no output views, so the cases that spoil an output
    // don't apply to it. The others must give the same error and the same words through both
    // calls.
    if (c.expected != Error::kInvalidOutput) {
      const highlights::Result into = highlights::Separate(input, newDiffuse, newSpecular, options);
      EXPECT_EQ(into.error, c.expected);
      EXPECT_EQ(into.detail, detail);
      // A refused call leaves the image empty rather than allocated and unfilled.
      EXPECT_EQ(newDiffuse.data(), nullptr);
    }
  }
}

// The packed views' helper takes its size from the picture's, and a
// four-number view no longer compiles: its second number was the buffer's
// size, so {pixels, 64, 48, 3} used to be a 48x3 view of 64 bytes.
static_assert(!std::is_constructible_v<highlights::ConstImageView, const uint8_t*, int, int, int>);
static_assert(!std::is_constructible_v<highlights::ImageView, uint8_t*, size_t, int, int>);

TEST(Library, PackedViewsCoverTheirPictures) {
  std::vector<uint8_t> pixels(3 * 64 * 48, 0);
  const auto colour = highlights::ConstImageView::Packed(pixels.data(), 64, 48);
  EXPECT_EQ(colour.size, pixels.size());
  EXPECT_EQ(colour.width, 64);
  EXPECT_EQ(colour.height, 48);
  EXPECT_EQ(colour.channels, 3);
  // A stride of 0 stands for rows without gaps. The separation further down accepts the view as it
  // is, so code that walks over a view's rows must work out the real step first.
  EXPECT_EQ(colour.rowStride, 0u);
  EXPECT_EQ(colour.rowOrder, highlights::RowOrder::kTopDown);
  const auto grey = highlights::ImageView::Packed(pixels.data(), 64, 48, 1);
  EXPECT_EQ(grey.size, 64u * 48u);
  const auto bgr =
      highlights::ImageView::Packed(pixels.data(), 64, 48, 3, highlights::ChannelOrder::kBgr);
  EXPECT_EQ(bgr.channelOrder, highlights::ChannelOrder::kBgr);
  highlights::Image diffuse, specular;
  EXPECT_TRUE(highlights::Separate(colour, diffuse, specular));
  std::vector<uint8_t> layer(64 * 48);
  // The same BGR view is input and diffuse output, and the grey layer has storage of its own.
  // Putting the layer into `pixels` would make the outputs share bytes, which is refused.
  EXPECT_TRUE(highlights::Separate(bgr, bgr, highlights::ImageView::Packed(layer.data(), 64, 48, 1)));
  EXPECT_EQ(grey.size, layer.size());
  // A negative size gives a view that is refused for that reason.
  const highlights::Result negative =
      highlights::Separate(highlights::ConstImageView::Packed(pixels.data(), -64, 48), diffuse,
                           specular);
  EXPECT_STREQ(negative.detail, "the input's width or height is negative");
}

TEST(Library, PicturesBeyondTheSeparationsSizesAreTooLarge) {
  // One row of 70000 pixels is only 210000 bytes, so it is the length of the side that is refused
  // and not the amount of memory.
  std::vector<uint8_t> row(3 * 70000, 0);
  const auto wide = highlights::ConstImageView::Packed(row.data(), 70000, 1);
  highlights::Image diffuse, specular;
  EXPECT_EQ(highlights::Separate(wide, diffuse, specular).error, highlights::Error::kTooLarge);
}

TEST(Library, EveryErrorHasItsOwnMessage) {
  std::vector<std::string> messages;
  // The loop ends at the enumerator that is taken to be the last. An error added after
  // kTooManyPixels is not checked until the bound is moved. "unknown error" counts as the text for
  // a value without a message.
  for (int e = 0; e <= static_cast<int>(highlights::Error::kTooManyPixels); ++e) {
    const std::string message = highlights::ErrorMessage(static_cast<highlights::Error>(e));
    EXPECT_NE(message, "unknown error") << e;
    for (const std::string& earlier : messages) EXPECT_NE(message, earlier);
    messages.push_back(message);
  }
}

TEST(Library, FileErrorsCarryTheReason) {
  TempDir dir;
  highlights::Image image;
  struct FileCase {
    std::string path;
    std::string reason;
  };
  // Just the 14-byte BMP file header: the letters BM, a file size of 0x46 = 70 and pixels from
  // offset 0x36 = 54. The file ends where the next header should begin, so it is recognised as a
  // BMP and then cannot be decoded.
  const std::vector<uint8_t> truncated = {'B', 'M', 0x46, 0, 0, 0, 0, 0, 0, 0, 0x36, 0, 0, 0};
  test_support::WriteFileBytes(dir.File("short.bmp"), truncated);
  const FileCase cases[] = {
      {dir.File("missing.bmp"), "No such file or directory"},
      {dir.path().string(), "is a directory"},
      {dir.File("short.bmp"), ""},  // the decoder's words, whatever they are
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.path);
    const highlights::FileResult read = highlights::Read(c.path.c_str(), image);
    EXPECT_EQ(read.error, highlights::Error::kReadFailed);
    EXPECT_NE(read.reason[0], '\0');
    // An empty expectation means only that some reason must be given, which the check above has
    // already seen to.
    if (!c.reason.empty()) {
      EXPECT_EQ(std::string(read.reason), c.reason);
    }
    const highlights::FileSeparation separation = highlights::SeparateFile(
        c.path.c_str(), dir.File("d.bmp").c_str(), dir.File("s.bmp").c_str());
    EXPECT_EQ(separation.file.error, highlights::Error::kReadFailed);
    // The input fails in the same way on both paths, so SeparateFile has to pass on Read's words
    // unchanged.
    EXPECT_STREQ(separation.file.reason, read.reason);
  }

  const Picture picture = NoisyScene(8, 6, 0, 1);
  SaveAsBmp(picture, dir.File("in.bmp"));
  ASSERT_TRUE(highlights::Read(dir.File("in.bmp").c_str(), image));
  const std::string unwritable = dir.File("no/such/dir/out.bmp");
  const highlights::FileResult write = highlights::Write(unwritable.c_str(), image.view());
  EXPECT_EQ(write.error, highlights::Error::kWriteFailed);
  EXPECT_NE(write.reason[0], '\0');
  const highlights::FileSeparation separation = highlights::SeparateFile(
      dir.File("in.bmp").c_str(), unwritable.c_str(), dir.File("s.bmp").c_str());
  EXPECT_EQ(separation.file.error, highlights::Error::kWriteFailed);
  // SeparateFile has two outputs, so its reason must name the path for the caller to know which
  // one failed. Write has only one, and there any reason will do.
  EXPECT_NE(std::string(separation.file.reason).find(unwritable), std::string::npos);
  // The input can be read and both outputs could be written, which leaves the threshold of -1.0 as
  // the only cause. An option's error arrives in `file.error` like a file's.
  EXPECT_EQ(highlights::SeparateFile(dir.File("in.bmp").c_str(), dir.File("d.bmp").c_str(),
                                     dir.File("s.bmp").c_str(), {0.5, -1.0})
                .file.error,
            highlights::Error::kInvalidThreshold);
}

// A picture above the options' pixel limit is refused by Read and
// SeparateFile alike, from its header, with its size and the limit; the
// error names the option. At the limit, or with none, it is read.
TEST(Library, PicturesAboveThePixelLimitAreRefused) {
  TempDir dir;
  SaveAsBmp(NoisyScene(40, 30, 0, 1), dir.File("in.bmp"));
  highlights::Image image;
  highlights::Options limited;
  // The picture has 40 * 30 = 1200 pixels, so this limit is one too low. The loop at the end tries
  // 1200 itself, which shows that the limit is inclusive, and 0, which stands for no limit.
  limited.maxPixels = 1199;
  const highlights::FileResult read = highlights::Read(dir.File("in.bmp").c_str(), image, limited);
  EXPECT_EQ(read.error, highlights::Error::kTooManyPixels);
  EXPECT_STREQ(read.reason, "40x30 is 1200 pixels, more than the limit of 1199");
  EXPECT_NE(std::string(highlights::ErrorMessage(read.error)).find("Options::maxPixels"),
            std::string::npos);
  EXPECT_EQ(image.data(), nullptr);
  const highlights::FileSeparation separation = highlights::SeparateFile(
      dir.File("in.bmp").c_str(), dir.File("d.bmp").c_str(), dir.File("s.bmp").c_str(), limited);
  EXPECT_EQ(separation.file.error, highlights::Error::kTooManyPixels);
  EXPECT_STREQ(separation.file.reason, read.reason);
  // Only the input is in the folder, so the refusal came before either output was created.
  EXPECT_EQ(test_support::ListDirectory(dir.path()), std::vector<std::string>{"in.bmp"});
  for (const uint64_t limit : {uint64_t{1200}, uint64_t{0}}) {
    highlights::Options options;
    options.maxPixels = limit;
    EXPECT_TRUE(highlights::Read(dir.File("in.bmp").c_str(), image, options)) << limit;
  }
}

// A picture file of each format and kind, through SeparateFile and through
// Read, Separate and Write: the tool's bytes for the tool's output names.
formats_fixture::Picture ScenePicture(int width, int height, uint32_t channels) {
  // Turns the scene into the fixture's form, with 8-bit samples stored one after the other and
  // pixels from the top row down.
  const FruitScene scene = RenderFruitScene(width, height);
  formats_fixture::Picture picture{
      static_cast<uint32_t>(width), static_cast<uint32_t>(height), channels, 8, {}};
  for (size_t p = 0; p < static_cast<size_t>(width) * height; ++p) {
    for (uint32_t c = 0; c < 3; ++c) picture.samples.push_back(scene.input[3 * p + c]);
    // Steps of 7 modulo 256 run through every alpha value before repeating, because 7 and 256 have
    // no common factor: pixel 36 gets 252 and pixel 37 gets 259 - 256 = 3. Neighbouring pixels
    // thus differ, and a shifted or dropped alpha would show.
    if (channels == 4) picture.samples.push_back(static_cast<uint16_t>(p * 7 % 256));
  }
  return picture;
}

TEST(Library, FilesInEveryFormatGiveTheToolsBytes) {
  using formats_fixture::Bytes;
  const auto rgb = ScenePicture(45, 31, 3);
  const auto rgba = ScenePicture(45, 31, 4);
  struct FormatCase {
    const char* name;
    Bytes bytes;
    // Decides which path a case takes. With extras the in-memory route cannot match the tool's
    // files, so --strip is compared instead.
    bool carriesExtras;  // alpha, a colour profile or EXIF, which only SeparateFile keeps
  };
  const FormatCase cases[] = {
      {"plain.png", formats_fixture::PngBytes(rgb), false},
      {"alpha_profile.png",
       formats_fixture::PngBytes(rgba, {.profile = formats_fixture::SampleProfile()}), true},
      {"turned.jpg", formats_fixture::JpegBytes(rgb, {.quality = 90, .exifOrientation = 6}), true},
      {"plain.tif", formats_fixture::TiffBytes(rgb, {.deflate = true}), false},
      {"lossy.webp", formats_fixture::WebpBytes(rgba, {.lossless = false}), true},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string input = dir.File(c.name);
    test_support::WriteFileBytes(input, c.bytes);
    const auto run =
        RunProgram(dir.path().string(), HIGHLIGHTS_PATH, {input, "-o", dir.File("tool"), "-q"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string stem = std::filesystem::path(c.name).stem().string();
    // Only the pointer is handed out, and the text is copied into a string below before it is used
    // to build names. The tool picks its outputs' extension itself, so this call must agree with
    // it or the files won't be found.
    const char* known = nullptr;
    ASSERT_TRUE(highlights::OutputExtension(input.c_str(), known));
    ASSERT_NE(known, nullptr);
    const std::string extension = known;
    const std::string toolDiffuse = dir.File("tool/" + stem + "_diffuse" + extension);
    const std::string toolSpecular = dir.File("tool/" + stem + "_specular" + extension);
    ASSERT_TRUE(std::filesystem::exists(toolDiffuse)) << toolDiffuse;

    const std::string fileDiffuse = dir.File("file_d" + extension);
    const std::string fileSpecular = dir.File("file_s" + extension);
    ASSERT_TRUE(highlights::SeparateFile(input.c_str(), fileDiffuse.c_str(), fileSpecular.c_str()));
    EXPECT_EQ(ReadFileBytes(fileDiffuse), ReadFileBytes(toolDiffuse));
    EXPECT_EQ(ReadFileBytes(fileSpecular), ReadFileBytes(toolSpecular));
    if (c.carriesExtras) {
      // Stripped, the files of the tool's --strip: no profile, no EXIF.
      const auto stripped = RunProgram(dir.path().string(), HIGHLIGHTS_PATH,
                                       {input, "-o", dir.File("bare"), "-q", "--strip"});
      ASSERT_EQ(stripped.exitCode, 0) << stripped.err;
      // Writes over the two files from the call above, so from here on `fileDiffuse` holds the
      // stripped version and `toolDiffuse` still the full one.
      ASSERT_TRUE(highlights::SeparateFile(input.c_str(), fileDiffuse.c_str(), fileSpecular.c_str(),
                                           {}, {.strip = true}));
      EXPECT_EQ(ReadFileBytes(fileDiffuse),
                ReadFileBytes(dir.File("bare/" + stem + "_diffuse" + extension)));
      EXPECT_EQ(ReadFileBytes(fileSpecular),
                ReadFileBytes(dir.File("bare/" + stem + "_specular" + extension)));
      if (std::string(c.name) != "lossy.webp") {  // its only extra is alpha, which stays
        // Makes sure that stripping took something away. Without it the comparison with the tool
        // would also pass if both ignored the option.
        EXPECT_NE(ReadFileBytes(fileDiffuse), ReadFileBytes(toolDiffuse));
      }
      // An Image has three colour channels at most and no room for a profile or EXIF, so the steps
      // through memory below are for plain files only.
      continue;
    }

    highlights::Image picture, diffuse, specular;
    ASSERT_TRUE(highlights::Read(input.c_str(), picture));
    ASSERT_TRUE(highlights::Separate(picture.view(), diffuse, specular));
    const std::string memoryDiffuse = dir.File("memory_d" + extension);
    const std::string memorySpecular = dir.File("memory_s" + extension);
    ASSERT_TRUE(highlights::Write(memoryDiffuse.c_str(), diffuse.view()));
    ASSERT_TRUE(highlights::Write(memorySpecular.c_str(), specular.view()));
    EXPECT_EQ(ReadFileBytes(memoryDiffuse), ReadFileBytes(toolDiffuse));
    EXPECT_EQ(ReadFileBytes(memorySpecular), ReadFileBytes(toolSpecular));
  }
}

// Write and SeparateFile write only the formats their names ask for, at
// the quality asked for, and refuse what they cannot honour before
// touching a file.
TEST(Library, OutputsAreWrittenOnlyInTheFormatsTheirNamesAsk) {
  TempDir dir;
  const Picture picture = NoisyScene(24, 16, 2, 3);
  SaveAsBmp(picture, dir.File("in.bmp"));
  highlights::Image image;
  ASSERT_TRUE(highlights::Read(dir.File("in.bmp").c_str(), image));
  struct OutputCase {
    const char* name;
    int quality;
    highlights::Error expected;
  };
  // The last extension decides, so "out.png.part" is not a PNG, and upper case counts as lower
  // case. The qualities 0 and 101 lie outside the accepted range, and the names that go with them
  // are good ones, which leaves the quality as the only thing to refuse.
  const OutputCase cases[] = {
      {"out.xyz", 95, highlights::Error::kUnknownFormat},
      {"out", 95, highlights::Error::kUnknownFormat},
      {"out.png.part", 95, highlights::Error::kUnknownFormat},
      {"out.jpg", 0, highlights::Error::kInvalidQuality},
      {"out.webp", 101, highlights::Error::kInvalidQuality},
      {"out.PNG", 95, highlights::Error::kNone},
      {"out.jpeg", 40, highlights::Error::kNone},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    const highlights::FileResult written =
        highlights::Write(path.c_str(), image.view(), {.quality = c.quality});
    EXPECT_EQ(written.error, c.expected);
    // Looked at before SeparateFile gets the same path, so a file found here can only be Write's.
    EXPECT_EQ(std::filesystem::exists(path), c.expected == highlights::Error::kNone);
    // Has an accepted format in every case, so an error from SeparateFile comes from the diffuse
    // name or the quality.
    const std::string specular = dir.File("s.png");
    const highlights::FileSeparation separated = highlights::SeparateFile(
        dir.File("in.bmp").c_str(), path.c_str(), specular.c_str(), {}, {.quality = c.quality});
    EXPECT_EQ(separated.file.error, c.expected);
    if (c.expected == highlights::Error::kUnknownFormat) {
      EXPECT_NE(std::string(separated.file.reason).find(path), std::string::npos);
    }
    // Clears the way for the next case. Removing a file that was never made is no error for
    // std::filesystem::remove, so the refused cases need no check.
    std::filesystem::remove(path);
    std::filesystem::remove(specular);
  }
  // The quality reaches the encoder: a lower one makes a smaller file.
  for (const int quality : {30, 95}) {
    const std::string path = dir.File(std::to_string(quality) + "_q.jpg");
    ASSERT_TRUE(highlights::Write(path.c_str(), image.view(), {.quality = quality}));
    ASSERT_TRUE(highlights::SeparateFile(dir.File("in.bmp").c_str(),
                                         dir.File(std::to_string(quality) + "_d.jpg").c_str(),
                                         dir.File("s.png").c_str(), {}, {.quality = quality}));
  }
  // The order of the sizes is all that is compared, as exact sizes depend on the encoder. Both
  // routes are checked, since each passes the quality on by itself.
  EXPECT_LT(ReadFileBytes(dir.File("30_q.jpg")).size(), ReadFileBytes(dir.File("95_q.jpg")).size());
  EXPECT_LT(ReadFileBytes(dir.File("30_d.jpg")).size(), ReadFileBytes(dir.File("95_d.jpg")).size());
}

// A file that cannot be read has no output extension, but the reason and
// the system's error, as Read gives them.
TEST(Library, FilesThatCannotBeReadHaveNoOutputExtension) {
  TempDir dir;
  test_support::WriteFileBytes(dir.File("note.txt"), {'h', 'i'});
  struct ExtensionCase {
    std::string path;
    // The errno value, or 0 where the system had no part in the failure: note.txt opens and reads
    // well, but its content is no picture.
    int systemError;
  };
  const ExtensionCase cases[] = {
      {dir.File("missing.png"), ENOENT},
      {dir.path().string(), EISDIR},
      {dir.File("note.txt"), 0},
  };
  for (const ExtensionCase& c : cases) {
    SCOPED_TRACE(c.path);
    // Starts as something other than null, so that the null seen afterwards must have been set by
    // the call.
    const char* extension = ".unset";
    const highlights::FileResult result = highlights::OutputExtension(c.path.c_str(), extension);
    EXPECT_EQ(result.error, highlights::Error::kReadFailed);
    EXPECT_EQ(extension, nullptr);
    EXPECT_EQ(result.systemError, c.systemError);
    highlights::Image image;
    const highlights::FileResult read = highlights::Read(c.path.c_str(), image);
    EXPECT_STREQ(result.reason, read.reason);
    EXPECT_EQ(read.systemError, c.systemError);
  }
  // The picture is empty, which leaves the missing folder as the only thing that can go wrong. The
  // system's error must come through for writing as it does for reading.
  const highlights::FileResult unwritable =
      highlights::Write(dir.File("no/such/dir/x.png").c_str(),
                        highlights::ConstImageView::Packed(nullptr, 0, 0));
  EXPECT_EQ(unwritable.error, highlights::Error::kWriteFailed);
  EXPECT_EQ(unwritable.systemError, ENOENT);
}

// Image::Create makes only what Separate can take.
TEST(Library, ImagesAreMadeInTheSizesSeparateTakes) {
  struct CreateCase {
    int32_t width, height, channels;
    highlights::Error expected;
  };
  // 65535 is the longest side allowed. For 65535x65535 both sides pass and the pixel count,
  // 4294836225, still fits in 32 bits; three times that does not. It is refused even with one
  // channel, so the limit doesn't depend on the channels asked for.
  const CreateCase cases[] = {
      {65535, 1, 3, highlights::Error::kNone},
      {65536, 1, 3, highlights::Error::kTooLarge},
      {1, 65536, 1, highlights::Error::kTooLarge},
      {65535, 65535, 1, highlights::Error::kTooLarge},  // 3 x width x height beyond 32 bits
      {-1, 4, 3, highlights::Error::kInvalidImage},
      {4, 4, 4, highlights::Error::kInvalidImage},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    highlights::Image image;
    EXPECT_EQ(highlights::Image::Create(c.width, c.height, c.channels, image), c.expected);
    if (c.expected != highlights::Error::kNone) {
      EXPECT_EQ(image.data(), nullptr);
      continue;
    }
    highlights::Image diffuse, specular;
    // Whatever Create accepts must also go through a separation, here the 65535x1 picture.
    EXPECT_TRUE(highlights::Separate(image.view(), diffuse, specular));
  }
  highlights::Image bgr;
  ASSERT_EQ(highlights::Image::Create(2, 2, 3, bgr, highlights::ChannelOrder::kBgr),
            highlights::Error::kNone);
  EXPECT_EQ(bgr.view().channelOrder, highlights::ChannelOrder::kBgr);
}

// The threads of this process, counted by the system.
size_t ThreadCount() {
  // Linux lists one entry per thread of the process in /proc/self/task, the calling thread
  // included, so the count is at least 1.
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// The thread count once it has come down to `expected`: threads told to
// end leave the system's list a moment after they return, so it is looked
// at until then (for at most a minute, far beyond what they take).
size_t ThreadCountOnceDownTo(size_t expected) {
  size_t count = ThreadCount();
  // 6000 rounds of 10 ms make the minute. If the threads are still there after that, the higher
  // count is returned and the caller's comparison fails, so a thread that never ends cannot hang
  // the test.
  for (int i = 0; i < 6000 && count > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    count = ThreadCount();
  }
  return count;
}

// The worker threads end when asked, once nothing holds them, and come
// back for the next separation with the same bytes.
TEST(Library, WorkerThreadsCanBeReleased) {
  // A sanitizer starts a thread of its own with the process's second one.
  std::thread([] {}).join();
  ASSERT_TRUE(highlights::ReleaseThreads());  // whatever earlier separations left
  // Taken only after the release above. Counted earlier, it could include workers left by other
  // tests, and the later checks would pass with threads still running.
  const size_t before = ThreadCount();
  const Picture picture = NoisyScene(64, 48, 3, 2);
  const auto view = highlights::ConstImageView::Packed(picture.rgb.data(), 64, 48);
  highlights::Options options;
  options.threads = 3;
  // Set by name because the method is changed to kGentle and back below, and the last separation
  // has to be the same as this one for its bytes to match.
  options.method = highlights::Method::kRatio;
  highlights::Image diffuse, specular, again, againSpecular;
  ASSERT_TRUE(highlights::Separate(view, diffuse, specular, options));
  highlights::Separator separator;
  ASSERT_TRUE(separator.Separate(view, diffuse.view(), specular.view(), options));
  // A refusal and not a wait: the call returns false as long as a separator holds the workers, and
  // it succeeds once Release has let go. The order of these three lines is the rule under test.
  EXPECT_FALSE(highlights::ReleaseThreads());  // the separator's buffers hold them
  separator.Release();
  EXPECT_TRUE(highlights::ReleaseThreads());
  // At most `before`, not exactly that many, since a thread that has nothing to do with the
  // separations may have ended in the meantime.
  EXPECT_LE(ThreadCountOnceDownTo(before), before);
  options.method = highlights::Method::kGentle;
  // This separation has to start the workers again after their release. It leaves no separator
  // behind, so the release that follows succeeds at once.
  ASSERT_TRUE(highlights::Separate(view, again, againSpecular, options));
  EXPECT_TRUE(highlights::ReleaseThreads());
  EXPECT_LE(ThreadCountOnceDownTo(before), before);
  options.method = highlights::Method::kRatio;
  ASSERT_TRUE(highlights::Separate(view, again, againSpecular, options));
  // `diffuse` was last written by the separator before the first release and `again` by new
  // workers after two of them. In between, `again` held the gentle method's result, so equal bytes
  // mean that it was written anew.
  EXPECT_EQ(std::memcmp(again.data(), diffuse.data(), diffuse.size()), 0);
  EXPECT_TRUE(highlights::ReleaseThreads());
}

}  // namespace
