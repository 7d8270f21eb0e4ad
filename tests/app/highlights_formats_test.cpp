// The batch tool with photographs in the formats they come in, through the
// real executable: inputs known by their first bytes, outputs in the
// formats their names ask for, notes, and failures that name the file and
// the library's reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "image/formats/grey_profile.h"
#include "image/formats/image_formats.h"
#include "tests/support/formats_fixture.h"
#include "tests/support/test_support.h"
#include "tools/fruit_scene.h"

using namespace highlights;

namespace {

namespace fs = std::filesystem;
namespace fmt = highlights::formats;
using formats_fixture::Bytes;
using formats_fixture::Picture;
using namespace test_support;

ProgramResult Highlights(const TempDir& dir, const std::vector<std::string>& arguments) {
  return RunProgram(dir.path().string(), HIGHLIGHTS_PATH, arguments);
}

// The rendered scene as a picture for the format libraries, with an alpha
// channel when asked.
Picture Scene(uint32_t width, uint32_t height, bool alpha = false) {
  const FruitScene scene = RenderFruitScene(static_cast<int>(width), static_cast<int>(height));
  Picture picture{width, height, alpha ? 4u : 3u, 8, {}};
  for (size_t i = 0; i < scene.input.size(); i += 3) {
    picture.samples.insert(picture.samples.end(),
                           {scene.input[i], scene.input[i + 1], scene.input[i + 2]});
    if (alpha) picture.samples.push_back(static_cast<uint16_t>(i % 256));
  }
  return picture;
}

fmt::DecodedImage ReadOutput(const TempDir& dir, const std::string& name) {
  return fmt::ReadImageFile(dir.File(name).c_str());
}

uint32_t Width(const fmt::DecodedImage& d) {
  return static_cast<uint32_t>(d.image->header.biWidth);
}
uint32_t Height(const fmt::DecodedImage& d) {
  return static_cast<uint32_t>(d.image->header.biHeight);
}

TEST(HighlightsFormats, AJpegGivesUprightPngOutputs) {
  TempDir dir;
  // Stored 48 x 32, shown turned a quarter (EXIF orientation 6): 32 x 48.
  WriteFileBytes(dir.File("photo.jpg"),
                 formats_fixture::JpegBytes(Scene(48, 32), {.exifOrientation = 6}));
  const ProgramResult result = Highlights(dir, {"photo.jpg"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ListDirectory(dir.path()),
            (std::vector<std::string>{"photo.jpg", "photo_diffuse.png", "photo_specular.png"}));
  const fmt::DecodedImage diffuse = ReadOutput(dir, "photo_diffuse.png");
  const fmt::DecodedImage specular = ReadOutput(dir, "photo_specular.png");
  ASSERT_TRUE(diffuse.status.ok() && specular.status.ok());
  EXPECT_EQ(diffuse.format, fmt::Format::kPng);
  EXPECT_EQ(Width(diffuse), 32u);
  EXPECT_EQ(Height(diffuse), 48u);
  EXPECT_EQ(Width(specular), 32u);
  EXPECT_TRUE(specular.HasNote(fmt::Note::kGreyToRgb)) << "the specular layer is not grey";
  EXPECT_FALSE(diffuse.HasNote(fmt::Note::kGreyToRgb));
}

TEST(HighlightsFormats, DefaultNamesKeepLosslessFormatsAndTurnLossyOnesToPng) {
  TempDir dir;
  const Picture picture = Scene(24, 16);
  WriteFileBytes(dir.File("a.png"), formats_fixture::PngBytes(picture));
  WriteFileBytes(dir.File("b.tiff"), formats_fixture::TiffBytes(picture));
  WriteFileBytes(dir.File("c.webp"), formats_fixture::WebpBytes(picture, {.lossless = false}));
  WriteFileBytes(dir.File("d.bmp"), formats_fixture::PngBytes(picture));  // a PNG by its bytes
  const ProgramResult result = Highlights(dir, {"a.png", "b.tiff", "c.webp", "d.bmp", "-o", "out"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(ListDirectory(dir.path() / "out"),
            (std::vector<std::string>{"a_diffuse.png", "a_specular.png", "b_diffuse.tif",
                                      "b_specular.tif", "c_diffuse.png", "c_specular.png",
                                      "d_diffuse.png", "d_specular.png"}));
  EXPECT_EQ(ReadOutput(dir, "out/b_diffuse.tif").format, fmt::Format::kTiff);

  // A second run over everything there leaves the first run's outputs out.
  const ProgramResult again =
      Highlights(dir, {"a.png", "out/a_diffuse.png", "out/a_specular.png", "-o", "out"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.err.find("leaving out 2 inputs"), std::string::npos) << again.err;
}

TEST(HighlightsFormats, EachOutputsFormatFollowsItsName) {
  TempDir dir;
  WriteFileBytes(dir.File("in.png"), formats_fixture::PngBytes(Scene(24, 16)));
  const ProgramResult named =
      Highlights(dir, {"in.png", "--diffuse", "d.WEBP", "--specular", "s.jpeg", "--quality", "90"});
  ASSERT_EQ(named.exitCode, 0) << named.err;
  EXPECT_EQ(ReadOutput(dir, "d.WEBP").format, fmt::Format::kWebp);
  EXPECT_EQ(ReadOutput(dir, "s.jpeg").format, fmt::Format::kJpeg);
  EXPECT_TRUE(ReadOutput(dir, "s.jpeg").HasNote(fmt::Note::kGreyToRgb));

  const ProgramResult formatted = Highlights(dir, {"in.png", "--format", "jpg", "-o", "jpg"});
  ASSERT_EQ(formatted.exitCode, 0) << formatted.err;
  EXPECT_EQ(ListDirectory(dir.path() / "jpg"),
            (std::vector<std::string>{"in_diffuse.jpg", "in_specular.jpg"}));
}

TEST(HighlightsFormats, QualitySetsTheJpegCompression) {
  TempDir dir;
  WriteFileBytes(dir.File("in.png"), formats_fixture::PngBytes(Scene(96, 64)));
  ASSERT_EQ(
      Highlights(dir, {"in.png", "--diffuse", "low.jpg", "--specular", "s1.png", "--quality=20"})
          .exitCode,
      0);
  ASSERT_EQ(Highlights(dir, {"in.png", "--diffuse", "high.jpg", "--specular", "s2.png"}).exitCode,
            0);
  EXPECT_LT(ReadFileBytes(dir.File("low.jpg")).size(), ReadFileBytes(dir.File("high.jpg")).size());
}

TEST(HighlightsFormats, AlphaAndProfileGoIntoTheDiffuseOutputWithNotes) {
  TempDir dir;
  const Bytes profile = formats_fixture::SampleProfile();
  const Picture picture = Scene(24, 16, true);
  WriteFileBytes(dir.File("in.png"), formats_fixture::PngBytes(picture, {.profile = profile}));
  const ProgramResult result = Highlights(dir, {"in.png"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err,
            "highlights: in.png: note: alpha channel kept aside and copied into the diffuse "
            "output where its format has one\n");
  const fmt::DecodedImage diffuse = ReadOutput(dir, "in_diffuse.png");
  const fmt::DecodedImage specular = ReadOutput(dir, "in_specular.png");
  ASSERT_EQ(diffuse.alpha.size(), 24u * 16u);
  for (size_t i = 0; i < diffuse.alpha.size(); ++i) ASSERT_EQ(diffuse.alpha[i], (3 * i) % 256);
  EXPECT_EQ(diffuse.iccProfile, profile);
  EXPECT_TRUE(specular.alpha.empty());
  EXPECT_TRUE(specular.iccProfile.empty());

  const ProgramResult jpeg = Highlights(dir, {"in.png", "--format", "jpg"});
  ASSERT_EQ(jpeg.exitCode, 0) << jpeg.err;
  EXPECT_EQ(jpeg.err,
            "highlights: in.png: note: the diffuse output's format has no alpha channel: the "
            "input's alpha is left out\n");
  EXPECT_EQ(ReadOutput(dir, "in_diffuse.jpg").iccProfile, profile);
}

// A phone's photograph: EXIF turned a quarter (6), XMP and a colour
// profile. Both outputs keep the EXIF (now orientation 1, the pixels being
// upright, and the upright size) and the XMP in every format that holds
// them; the diffuse output the profile, the grey specular layer its grey
// form. --strip leaves all of it out.
TEST(HighlightsFormats, MetadataGoesIntoBothOutputsUnlessStripped) {
  TempDir dir;
  const Bytes profile = formats_fixture::SrgbProfile();
  const Bytes xmp = formats_fixture::SampleXmp();
  WriteFileBytes(
      dir.File("phone.jpg"),
      formats_fixture::JpegBytes(
          Scene(48, 32),
          {.profile = profile, .exif = formats_fixture::CameraExif(6, 48, 32), .xmp = xmp}));
  const struct {
    std::vector<std::string> outputs;  // diffuse, specular
  } cases[] = {
      {{"phone_diffuse.png", "phone_specular.png"}},
      {{"d.jpg", "s.webp"}},
      {{"d.webp", "s.jpg"}},
      {{"d.tif", "s.tif"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.outputs[0]);
    std::vector<std::string> arguments = {"phone.jpg"};
    if (c.outputs[0] != "phone_diffuse.png") {
      arguments.insert(arguments.end(), {"--diffuse", c.outputs[0], "--specular", c.outputs[1]});
    }
    for (const bool strip : {false, true}) {
      std::vector<std::string> run = arguments;
      if (strip) run.push_back("--strip");
      const ProgramResult result = Highlights(dir, run);
      ASSERT_EQ(result.exitCode, 0) << result.err;
      for (const std::string& output : c.outputs) {
        SCOPED_TRACE(output + (strip ? " --strip" : ""));
        const fmt::DecodedImage read = ReadOutput(dir, output);
        ASSERT_TRUE(read.status.ok()) << read.status.Describe();
        const formats_fixture::ExifFacts facts = formats_fixture::ReadExif(read.exif);
        formats_fixture::ExifFacts want =
            strip ? formats_fixture::ExifFacts{} : formats_fixture::CameraFacts(32, 48);
        // libtiff keeps a rational as a float: within its precision.
        EXPECT_NEAR(facts.exposure, want.exposure, 1e-9);
        want.exposure = facts.exposure;
        EXPECT_EQ(facts, want);
        EXPECT_EQ(read.xmp, strip ? Bytes{} : xmp);
        if (strip) {
          EXPECT_TRUE(read.iccProfile.empty());
        } else if (output == c.outputs[0]) {
          EXPECT_EQ(read.iccProfile, profile);
        } else {
          EXPECT_EQ(read.iccProfile, fmt::GreyProfileFor(profile));
          EXPECT_FALSE(read.iccProfile.empty());
        }
      }
    }
  }
}

// Phones' and newer formats, known by their content whatever their names,
// upright by their own orientation, give PNG outputs as other lossy inputs
// do, with their profile and metadata.
TEST(HighlightsFormats, HeicAvifAndJpegXlAreReadAndGivePngOutputs) {
  TempDir dir;
  const Picture picture = Scene(48, 32);
  const Bytes xmp = formats_fixture::SampleXmp();
  WriteFileBytes(dir.File("phone.heic"),
                 formats_fixture::HeifBytes(picture, {.orientation = 6, .xmp = xmp}));
  WriteFileBytes(dir.File("camera.avif"), formats_fixture::HeifBytes(picture, {.avif = true}));
  WriteFileBytes(dir.File("web.jxl"), formats_fixture::JxlBytes(picture, {.orientation = 8}));
  WriteFileBytes(dir.File("named.jpg"), formats_fixture::JxlBytes(picture));  // JPEG XL by its bytes
  const ProgramResult result =
      Highlights(dir, {"phone.heic", "camera.avif", "web.jxl", "named.jpg"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const struct {
    const char* stem;
    uint32_t width;
  } cases[] = {{"phone", 32}, {"camera", 48}, {"web", 32}, {"named", 48}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stem);
    const fmt::DecodedImage diffuse = ReadOutput(dir, std::string(c.stem) + "_diffuse.png");
    const fmt::DecodedImage specular = ReadOutput(dir, std::string(c.stem) + "_specular.png");
    ASSERT_TRUE(diffuse.status.ok() && specular.status.ok());
    EXPECT_EQ(Width(diffuse), c.width);
    EXPECT_EQ(Height(diffuse), 80u - c.width);
    EXPECT_EQ(Width(specular), c.width);
  }
  EXPECT_EQ(ReadOutput(dir, "phone_diffuse.png").xmp, xmp);

  const ProgramResult limited = Highlights(dir, {"camera.avif", "--max-pixels", "1000"});
  EXPECT_EQ(limited.exitCode, 1);
  EXPECT_NE(limited.err.find("camera.avif"), std::string::npos) << limited.err;
  EXPECT_NE(limited.err.find("--max-pixels"), std::string::npos) << limited.err;
}

TEST(HighlightsFormats, ReductionsAreNotedOncePerFileUnlessQuiet) {
  TempDir dir;
  Picture grey16 = formats_fixture::Noise(16, 8, 1, 16);
  WriteFileBytes(dir.File("grey.png"), formats_fixture::PngBytes(grey16));
  WriteFileBytes(dir.File("colour.png"), formats_fixture::PngBytes(Scene(16, 8)));
  // The ratio method, which warns of a picture without colour.
  const ProgramResult result = Highlights(dir, {"grey.png", "colour.png", "--method", "ratio"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err,
            "highlights: [1/2] grey.png: note: grey picture taken as RGB\n"
            "highlights: [1/2] grey.png: note: 16-bit samples rounded to 8 bits\n"
            "highlights: [1/2] grey.png: warning: the image has no colour (every pixel is grey), "
            "so it cannot be separated by colour: its bright areas are taken as highlights "
            "(--method gentle leaves such a picture as it is)\n");
  const ProgramResult quiet = Highlights(dir, {"grey.png", "-q", "-o", "q"});
  EXPECT_EQ(quiet.err.find("note:"), std::string::npos) << quiet.err;
}

TEST(HighlightsFormats, UnreadableFilesNameTheFileAndTheReasonAndWriteNothing) {
  TempDir dir;
  const Bytes jpeg = formats_fixture::JpegBytes(Scene(48, 32));
  WriteFileBytes(dir.File("cut.jpg"), Bytes(jpeg.begin(), jpeg.begin() + 400));
  WriteFileBytes(dir.File("cmyk.jpg"),
                 formats_fixture::JpegBytes(formats_fixture::Noise(8, 8, 4, 8), {.cmyk = true}));
  WriteFileBytes(dir.File("picture.gif"), {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0});
  // One file at a time: the reports in input order.
  const ProgramResult result = Highlights(dir, {"cut.jpg", "cmyk.jpg", "picture.gif", "-j", "1"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "highlights: [1/3] cut.jpg: cannot read: Premature end of JPEG file\n"
            "highlights: [2/3] cmyk.jpg: cannot read: colour model not supported: CMYK JPEG\n"
            "highlights: [3/3] picture.gif: cannot read: not an image format this tool reads\n");
  EXPECT_EQ(ListDirectory(dir.path()),
            (std::vector<std::string>{"cmyk.jpg", "cut.jpg", "picture.gif"}));
}

// Sets the value of `tag` in a little-endian TIFF's first directory, or
// renames the tag when `newTag` is given.
void EditTiffEntry(Bytes& tiff, uint16_t tag, uint32_t value, uint16_t newTag = 0) {
  auto load = [&](size_t at, int count) {
    uint32_t v = 0;
    for (int i = count - 1; i >= 0; --i) v = v << 8 | tiff[at + i];
    return v;
  };
  const size_t directory = load(4, 4);
  for (uint32_t i = 0; i < load(directory, 2); ++i) {
    const size_t entry = directory + 2 + 12 * size_t{i};
    if (load(entry, 2) != tag) continue;
    if (newTag != 0) {
      tiff[entry] = static_cast<uint8_t>(newTag);
      tiff[entry + 1] = static_cast<uint8_t>(newTag >> 8);
      return;
    }
    tiff[entry + 2] = 4;  // type LONG
    tiff[entry + 3] = 0;
    for (int b = 0; b < 4; ++b) tiff[entry + 8 + b] = static_cast<uint8_t>(value >> (8 * b));
    return;
  }
}

// libtiff and libjpeg print warnings and errors themselves unless every
// handle gets the program's own handlers: only the tool's lines appear.
TEST(HighlightsFormats, NoLibraryPrintsOnItsOwn) {
  TempDir dir;
  const Picture picture = Scene(24, 16);
  Bytes pastTheEnd = formats_fixture::TiffBytes(picture);
  EditTiffEntry(pastTheEnd, 273, 0x7FFFFF00u);  // the first strip starts past the end
  WriteFileBytes(dir.File("offsets.tif"), pastTheEnd);
  Bytes unknownTag = formats_fixture::TiffBytes(picture);
  EditTiffEntry(unknownTag, 274, 0, 50000);  // an unknown tag, out of order: warnings only
  WriteFileBytes(dir.File("warnings.tif"), unknownTag);
  Bytes jpeg = formats_fixture::JpegBytes(picture);
  // Stray bytes between two markers: a warning only.
  const size_t afterFirstSegment = 4 + (size_t{jpeg[4]} << 8 | jpeg[5]);
  jpeg.insert(jpeg.begin() + static_cast<long>(afterFirstSegment), {0x00, 0x11, 0x22});
  WriteFileBytes(dir.File("stray.jpg"), jpeg);
  const ProgramResult result = Highlights(dir, {"offsets.tif", "warnings.tif", "stray.jpg"});
  EXPECT_EQ(result.exitCode, 1);
  const std::string firstLine = result.err.substr(0, result.err.find('\n') + 1);
  EXPECT_EQ(firstLine.rfind("highlights: [1/3] offsets.tif: cannot read: ", 0), 0u) << result.err;
  EXPECT_EQ(result.err, firstLine) << "more than the tool's own line";
  EXPECT_EQ(ListDirectory(dir.path()),
            (std::vector<std::string>{"offsets.tif", "stray.jpg", "stray_diffuse.png",
                                      "stray_specular.png", "warnings.tif", "warnings_diffuse.tif",
                                      "warnings_specular.tif"}));
}

TEST(HighlightsFormats, FormatAndQualityValuesAreChecked) {
  TempDir dir;
  const ProgramResult format = Highlights(dir, {"in.png", "--format", "gif"});
  EXPECT_EQ(format.exitCode, 2);
  EXPECT_NE(format.err.find("--format must be bmp, png, tif, tiff, jpg, jpeg or webp, not 'gif'"),
            std::string::npos)
      << format.err;
  for (const char* quality : {"0", "101", "9.5", "high"}) {
    const ProgramResult result = Highlights(dir, {"in.png", "--quality", quality});
    EXPECT_EQ(result.exitCode, 2) << quality;
    EXPECT_NE(result.err.find("--quality must be a whole number from 1 to 100"), std::string::npos);
  }
  EXPECT_NE(Highlights(dir, {"--help"}).out.find("--quality Q"), std::string::npos);
}

TEST(HighlightsFormats, TheFixedPathToolStaysBmpOnly) {
  TempDir dir;
  fs::create_directories(dir.path() / "images");
  fs::create_directories(dir.path() / "work");
  WriteFileBytes(dir.File("images/fruit.bmp"), formats_fixture::PngBytes(Scene(24, 16)));
  const ProgramResult result = RunProgram(dir.File("work"), SEPARATE_HIGHLIGHTS_PATH);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "Cannot open image '../images/fruit.bmp'! \n");
  EXPECT_TRUE(ListDirectory(dir.path() / "work").empty());
}

// A batch hands each file the pass, the bitmaps and the decode buffer an
// earlier file left: every file's outputs are still the bytes it gives in a
// process of its own, whatever the order of the files and the thread
// count. Same sizes with other content follow each other (reuse, nothing
// stale may show), a picture turned upright and a PNG come between, and a
// large picture comes before small ones (its workspace is emptied).
TEST(HighlightsFormats, ReusedWorkspacesGiveEveryFileItsOwnBytes) {
  TempDir dir;
  Picture inverted = Scene(96, 64);
  for (uint16_t& sample : inverted.samples) sample = static_cast<uint16_t>(255 - sample);
  WriteFileBytes(dir.File("a.jpg"), formats_fixture::JpegBytes(Scene(96, 64)));
  WriteFileBytes(dir.File("b.jpg"), formats_fixture::JpegBytes(inverted));
  WriteFileBytes(dir.File("c.jpg"), formats_fixture::JpegBytes(Scene(96, 64), {.quality = 60}));
  WriteFileBytes(dir.File("turned.jpg"),
                 formats_fixture::JpegBytes(Scene(64, 96), {.exifOrientation = 6}));
  WriteFileBytes(dir.File("d.png"), formats_fixture::PngBytes(Scene(96, 64)));
  WriteFileBytes(dir.File("large.jpg"), formats_fixture::JpegBytes(Scene(400, 300)));
  WriteFileBytes(dir.File("small.jpg"), formats_fixture::JpegBytes(Scene(20, 12)));
  std::vector<std::string> inputs = {"a.jpg", "b.jpg",     "c.jpg",    "turned.jpg",
                                     "d.png", "large.jpg", "small.jpg"};
  // Each file twice: the second time on a workspace of its own size.
  for (size_t i = 0, count = inputs.size(); i < count; ++i) {
    fs::copy_file(dir.File(inputs[i]), dir.File("again_" + inputs[i]));
    inputs.push_back("again_" + inputs[i]);
  }
  for (const std::string& input : inputs) {
    ASSERT_EQ(Highlights(dir, {input, "--threads", "1", "-o", "alone"}).exitCode, 0) << input;
  }
  const std::vector<std::string> outputs = ListDirectory(dir.path() / "alone");
  ASSERT_EQ(outputs.size(), 2 * inputs.size());

  struct Run {
    const char* threads;
    bool reversed;
  };
  for (const Run run :
       {Run{"1", false}, Run{"1", true}, Run{"2", false}, Run{"3", true}, Run{"8", false}}) {
    const std::string folder = std::string("batch") + run.threads + (run.reversed ? "r" : "");
    std::vector<std::string> arguments = inputs;
    if (run.reversed) std::reverse(arguments.begin(), arguments.end());
    arguments.insert(arguments.end(), {"--threads", run.threads, "-o", folder});
    const ProgramResult result = Highlights(dir, arguments);
    ASSERT_EQ(result.exitCode, 0) << folder << result.err;
    ASSERT_EQ(ListDirectory(dir.path() / folder), outputs) << folder;
    for (const std::string& output : outputs) {
      EXPECT_EQ(ReadFileBytes(dir.File(folder + "/" + output)),
                ReadFileBytes(dir.File("alone/" + output)))
          << folder << "/" << output;
    }
  }
}

}  // namespace
