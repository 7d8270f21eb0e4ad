// The whole run from file to files: the saved outputs must be the reference
// separation's planes, converted and saved as new bitmaps, byte for byte,
// however the run gets there (it converts into its planes directly and may
// write the diffuse output into the input's own bitmap block).
#include "separation/separation_run.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/parallel_for.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "image/dib_image.h"
#include "separation/reference/reference_stages.h"
#include "tests/support/separation_fixtures.h"
#include "tests/support/test_support.h"
#include "tools/fruit_scene.h"

using namespace highlights;

namespace {

using highlights::Error;
using highlights::RunSeparation;
using highlights::SeparationOutcome;
namespace reference = highlights::reference;

using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

// Writes the scene as a 24-bit file whose row padding holds junk: a file
// read in, padding and all, must still give clean outputs.
void WriteSceneWithJunkPadding(const std::string& path, const FruitScene& scene) {
  const auto image = ColourLayerToDib(scene.width, scene.height, scene.input);
  ASSERT_TRUE(image->Save(path.c_str(), kFileTypeBmp));
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  const size_t rowBytes = 3 * static_cast<size_t>(scene.width);
  for (int row = 0; row < scene.height; ++row) {
    for (size_t i = rowBytes; i < image->rowStride; ++i)
      bytes[54 + row * image->rowStride + i] = 0xA5;
  }
  WriteFileBytes(path, bytes);
}

// Each picture with a workspace of its own, then both on one kept
// workspace, as a batch runs them; every run prepares its pass while the
// file is read.
TEST(SeparationRun, SavesTheReferenceSeparation) {
  highlights::SeparationWorkspace workspace;
  highlights::SeparationWorkspace* const workspaces[] = {nullptr, &workspace};
  for (highlights::SeparationWorkspace* kept : workspaces) {
    for (const int width : {33, 64}) {
      const int height = 29;
      SCOPED_TRACE("width " + std::to_string(width) + (kept != nullptr ? ", kept workspace" : ""));
      TempDir dir;
      const FruitScene scene = RenderFruitScene(width, height);
      WriteSceneWithJunkPadding(dir.File("in.bmp"), scene);
      const std::string diffusePath = dir.File("Idf.bmp");
      const std::string specularPath = dir.File("Isp.bmp");
      const SeparationOutcome outcome = RunSeparation({.inputPath = dir.File("in.bmp").c_str(),
                                                       .diffusePath = diffusePath.c_str(),
                                                       .specularPath = specularPath.c_str(),
                                                       .percentile = 0.5,
                                                       .clusterThreshold = 0.3,
                                                       .workspace = kept});
      ASSERT_EQ(outcome.error, Error::kNone);

      const reference::Separation expected = reference::SeparateReference(
          fixtures::ToColumnMajor(width, height, 3, scene.input), width, height, 0.5, 0.3);
      EXPECT_EQ(outcome.clusterCount, expected.clusterCount);
      EXPECT_EQ(ReadFileBytes(diffusePath),
                fixtures::SavedAsNewBitmap(dir.File("expected.bmp"), width, height, 3,
                                           expected.diffuseSamples));
      EXPECT_EQ(ReadFileBytes(specularPath),
                fixtures::SavedAsNewBitmap(dir.File("expected.bmp"), width, height, 1,
                                           expected.specularPlane));
    }
  }
}

// A writer whose outputs each do parallel work, as the PNG and TIFF
// encoders compress their bands on the threads of the arena they are called
// in, and that counts the most of its pieces of work running at once.
class BusyWriter : public highlights::OutputWriter {
 public:
  bool Write(DibImage&, const char*, char (&)[256]) override {
    tbb::parallel_for(0, 100, [&](int) {
      const int now = ++running_;
      for (int most = most_.load(); now > most && !most_.compare_exchange_weak(most, now);) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      --running_;
    });
    return true;
  }
  bool WritesBothAtOnce() const override { return true; }
  int Most() const { return most_.load(); }

 private:
  std::atomic<int> running_{0};
  std::atomic<int> most_{0};
};

// The two outputs, written side by side, share the run's threads: together
// they never take more, however many the machine has.
TEST(SeparationRun, WritesBothOutputsWithinTheRunsThreads) {
  const FruitScene scene = RenderFruitScene(64, 48);
  for (const int threads : {2, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    BusyWriter writer;
    const SeparationOutcome outcome =
        highlights::SeparateLoadedImage(ColourLayerToDib(scene.width, scene.height, scene.input),
                                        {.inputPath = "scene",
                                         .diffusePath = "diffuse",
                                         .specularPath = "specular",
                                         .percentile = 0.5,
                                         .clusterThreshold = 0.3,
                                         .threads = threads},
                                        writer);
    ASSERT_EQ(outcome.error, Error::kNone);
    EXPECT_LE(writer.Most(), threads);
  }
}

// A pass prepared ahead for the size the headers gave is the run's when the
// picture has that size, and is prepared again when it has another.
TEST(SeparationWorkspace, PreparesAheadForTheSizeGiven) {
  highlights::SeparationWorkspace workspace;
  constexpr uint64_t kPlaneBytesPerPixel = 19;
  workspace.PrepareAhead(2, 40, 30, true);
  EXPECT_GE(workspace.HeldBytes(), kPlaneBytesPerPixel * 40 * 30);
  ASSERT_NE(workspace.PreparedPass(2, 40, 30), nullptr);
  workspace.PrepareAhead(2, 64, 20, true);
  ASSERT_NE(workspace.PreparedPass(2, 10, 10), nullptr);
  ASSERT_NE(workspace.SpecularBitmap(10, 10), nullptr);
  EXPECT_LT(workspace.HeldBytes(), kPlaneBytesPerPixel * 64 * 20) << "the other size let go";
  // A size the separation does not take prepares nothing.
  workspace.Clear();
  workspace.PrepareAhead(2, 70000, 1, true);
  EXPECT_EQ(workspace.HeldBytes(), 0u);
}

}  // namespace
