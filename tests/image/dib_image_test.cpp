/*
 * Checks the bitmap image class through its public fields: how a block is sized and laid out, who
 * frees it, and how it travels to and from a file, plus the widening of palette images to 24 bits.
 * A block is one allocation holding the 40-byte header, the palette and the pixel rows, bottom row
 * first, each row padded to four bytes. Many expected numbers follow from that layout. Tests that
 * touch the disk work in a temporary directory of their own and list it afterwards where leftovers
 * matter. The ownership tests depend on the order in which images are destroyed.
 */
#include "image/dib_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "image/palette_widening.h"
#include "tests/support/test_support.h"

using namespace highlights;

namespace {

using test_support::ListDirectory;
using test_support::ReadFileBytes;
using test_support::TempDir;
using test_support::WriteFileBytes;

// Width, height and requestedBits go into Create; the other fields are what must come out. dibSize
// is 40 + 4 * paletteEntries + sizeImage: for 3x2 at 8 bits that is 40 + 1024 + 8 = 1072. The raw
// image tests define a different type of the same name, so both must stay in their unnamed
// namespaces if they are linked together.
struct CreateCase {
  int32_t width, height;
  uint32_t requestedBits;
  uint16_t bits;
  uint32_t rowStride, sizeImage, paletteEntries, dibSize;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter, so it has
// to stay in the namespace of CreateCase.
void PrintTo(const CreateCase& c, std::ostream* out) {
  *out << c.width << "x" << c.height << "@" << c.requestedBits;
}

class CreateTable : public ::testing::TestWithParam<CreateCase> {};

TEST_P(CreateTable, SetsHeaderStrideAndBlockLayout) {
  const CreateCase& c = GetParam();
  DibImage image(kFileTypeBmp);
  ASSERT_NE(image.Create(c.width, c.height, c.requestedBits), nullptr);
  EXPECT_EQ(image.header.biBitCount, c.bits);
  EXPECT_EQ(image.rowStride, c.rowStride);
  EXPECT_EQ(image.header.biSizeImage, c.sizeImage);
  EXPECT_EQ(image.header.biClrUsed, c.paletteEntries);
  EXPECT_EQ(image.DibSize(), c.dibSize);
  EXPECT_EQ(image.header.biSize, 40u);
  EXPECT_EQ(image.header.biPlanes, 1);
  EXPECT_EQ(image.pixels, image.PixelData());
  // The pixels start right behind the header and the palette, whose entries take four bytes each:
  // 40 for a 24-bit image, 40 + 4 * 16 = 104 for a 4-bit one.
  EXPECT_EQ(image.pixels - image.dib, static_cast<ptrdiff_t>(40 + 4 * c.paletteEntries));
  EXPECT_EQ(image.Palette() == nullptr, c.paletteEntries == 0);
  // The block starts with a copy of the header.
  const BITMAPINFOHEADER stored = LoadInfoHeader(image.dib);
  EXPECT_EQ(stored.biWidth, c.width);
  EXPECT_EQ(stored.biHeight, c.height);
  EXPECT_EQ(stored.biBitCount, c.bits);
  EXPECT_EQ(stored.biClrUsed, c.paletteEntries);
  // Palette, padding and pixels start out zero.
  for (uint32_t i = 40; i < image.DibSize(); ++i) ASSERT_EQ(image.dib[i], 0) << "byte " << i;
}

// Strides are the row's bits rounded up to whole 32-bit words: 33 pixels at 1 bit need 33 bits,
// hence 8 bytes, and 5 pixels at 24 bits need 15 bytes, hence 16. A width of 0 is accepted and
// gives a block that is just the header.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CreateTable,
    ::testing::Values(CreateCase{1, 1, 24, 24, 4, 4, 0, 44},
                      CreateCase{3, 2, 8, 8, 4, 8, 256, 1072}, CreateCase{33, 1, 1, 1, 8, 8, 2, 56},
                      CreateCase{10, 10, 4, 4, 8, 80, 16, 184},
                      CreateCase{5, 1, 0, 1, 4, 4, 2, 52},            // 0 bits -> 1
                      CreateCase{5, 1, 3, 4, 4, 4, 16, 108},          // 3 bits -> 4
                      CreateCase{5, 1, 16, 24, 16, 16, 0, 56},        // 16 bits -> 24
                      CreateCase{5, 1, 32, 24, 16, 16, 0, 56},        // 32 bits -> 24
                      CreateCase{2, 2, 0x10008, 8, 4, 8, 256, 1072},  // low 16 bits count
                      CreateCase{0, 7, 24, 24, 0, 0, 0, 40}));

TEST(DibImageCreate, RefusesSizesThatWouldOverflowTheBlock) {
  DibImage image(kFileTypeBmp);
  EXPECT_EQ(image.Create(-1, 10, 24), nullptr);
  EXPECT_EQ(image.Create(10, -1, 24), nullptr);
  EXPECT_EQ(image.Create(0x7FFFFFFF, 2, 24), nullptr);
  // The row size still fits here, at 210,000 bytes, but 70,000 such rows come to 14.7 billion
  // bytes, which 32 bits cannot hold.
  EXPECT_EQ(image.Create(70000, 70000, 24), nullptr);
  EXPECT_EQ(image.Create(1 << 30, 1, 4),
            nullptr);  // the row size wraps 32 bits, the total would not
  // With no rows the total would be 0, yet the image is still refused: the row size is checked in
  // its own right, whatever the height.
  EXPECT_EQ(image.Create(1 << 30, 0, 4), nullptr);
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(image.dib, nullptr);
}

TEST(DibImageCreate, SecondCreateReplacesTheBlockWithAFreshHeaderCopy) {
  DibImage image(4, 4, 24, kFileTypeBmp);
  ASSERT_NE(image.pixels, nullptr);
  // Marks the old block, so that the zero expected below can only come from a block that was set
  // up anew.
  image.pixels[0] = 99;
  ASSERT_NE(image.Create(2, 3, 8), nullptr);
  EXPECT_EQ(LoadInfoHeader(image.dib).biBitCount, 8);
  EXPECT_EQ(LoadInfoHeader(image.dib).biHeight, 3);
  EXPECT_EQ(image.pixels[0], 0);
}

// TakeOver clears the whole header of its source, biSize included, so Create has to put the 40
// back before the image can be used again. Three 24-bit pixels take 9 bytes, padded to 12, which
// gives the 12 * 3 bytes after the header.
TEST(DibImageCreate, RestoresTheHeaderSizeOfAnImageEmptiedByTakeOver) {
  DibImage source(2, 2, 24, kFileTypeBmp);
  DibImage target(kFileTypeBmp);
  target.TakeOver(&source);
  EXPECT_EQ(source.header.biSize, 0u);
  ASSERT_NE(source.Create(3, 3, 24), nullptr);
  EXPECT_EQ(source.header.biSize, 40u);
  EXPECT_EQ(source.DibSize(), 40u + 12u * 3u);
  EXPECT_EQ(source.pixels - source.dib, 40);
}

// The ramp runs evenly from 0 to 255 over however many entries there are, so the step is 255 /
// (entries - 1): 1 for 256 entries, 17 for 16 and 255 for 2.
TEST(DibImagePalette, GreyRampsForEachPaletteSize) {
  DibImage grey256(1, 1, 8, kFileTypeBmp);
  grey256.FillGrayPalette();
  EXPECT_EQ(grey256.Palette()[200].rgbBlue, 200);
  EXPECT_EQ(grey256.Palette()[200].rgbGreen, 200);
  EXPECT_EQ(grey256.Palette()[200].rgbRed, 200);
  EXPECT_EQ(grey256.Palette()[200].rgbReserved, 0);

  DibImage grey16(1, 1, 4, kFileTypeBmp);
  grey16.FillGrayPalette();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(grey16.Palette()[i].rgbRed, 17 * i);

  DibImage grey2(1, 1, 1, kFileTypeBmp);
  grey2.FillGrayPalette();
  EXPECT_EQ(grey2.Palette()[0].rgbGreen, 0);
  EXPECT_EQ(grey2.Palette()[1].rgbGreen, 255);
}

TEST(DibImagePalette, NoPaletteNoBlockNothingChanges) {
  DibImage empty(kFileTypeBmp);
  empty.FillGrayPalette();
  EXPECT_EQ(empty.dib, nullptr);
  DibImage colour(2, 2, 24, kFileTypeBmp);
  colour.FillGrayPalette();
  // In a 24-bit image the pixels follow the header directly, so a ramp written without checking
  // for a palette would land in them and show up here.
  for (uint32_t i = 40; i < colour.DibSize(); ++i) EXPECT_EQ(colour.dib[i], 0);
}

// Lifetimes: under the sanitizer build a double free or a leak here fails.
TEST(DibImageOwnership, DestroyingABorrowerLeavesTheOwnersBlock) {
  TempDir dir;
  // Held by pointer so that the owner can be destroyed at a chosen moment, after the borrower. The
  // borrower keeps plain pointers into this block, so the owner has to outlive it.
  auto owner = std::make_unique<DibImage>(2, 2, 24, kFileTypeBmp);
  owner->pixels[0] = 7;
  {
    DibImage borrower(kFileTypeBmp);
    EXPECT_EQ(borrower.ShareFrom(owner.get()), &borrower);
    EXPECT_EQ(borrower.dib, owner->dib);
    EXPECT_EQ(borrower.pixels, owner->pixels);
    EXPECT_EQ(borrower.blockOwner, owner.get());
    EXPECT_EQ(borrower.rowStride, owner->rowStride);
  }
  EXPECT_EQ(owner->pixels[0], 7);
  // Saving reads the header and the pixels again, which would touch freed memory if the borrower's
  // destructor had released the block.
  EXPECT_TRUE(owner->Save(dir.File("owner.bmp").c_str(), kFileTypeBmp));
  owner.reset();
}

TEST(DibImageOwnership, TakeOverMovesTheBitmapAndEmptiesTheSource) {
  // The type 5 is there only to be told apart from the target's own type: it has to move across
  // together with the bitmap.
  auto source = std::make_unique<DibImage>(3, 2, 8, 5);
  uint8_t* block = source->dib;
  source->pixels[1] = 42;
  DibImage target(kFileTypeBmp);
  target.TakeOver(source.get());
  EXPECT_EQ(target.dib, block);
  EXPECT_EQ(target.pixels[1], 42);
  EXPECT_EQ(target.header.biWidth, 3);
  EXPECT_EQ(target.imageType, 5);
  // A null blockOwner marks an image that frees its own block, in contrast to a borrower, whose
  // blockOwner points at the lender.
  EXPECT_EQ(target.blockOwner, nullptr);
  EXPECT_EQ(source->dib, nullptr);
  EXPECT_EQ(source->pixels, nullptr);
  EXPECT_EQ(source->header.biSize, 0u);
  EXPECT_EQ(source->header.biWidth, 0);
  EXPECT_EQ(source->rowStride, 0u);
  source.reset();  // frees nothing
  EXPECT_EQ(target.pixels[1], 42);
}

// The width check shows only that the bitmap arrived. That the 5x5 block was released shows up as
// a leak report in the sanitizer build.
TEST(DibImageOwnership, TakeOverFreesTheReceiversOwnBlock) {
  DibImage source(2, 2, 24, kFileTypeBmp);
  DibImage target(5, 5, 8, kFileTypeBmp);
  target.TakeOver(&source);
  EXPECT_EQ(target.header.biWidth, 2);
}

TEST(DibImageOwnership, NullArgumentsChangeNothing) {
  DibImage image(2, 2, 24, kFileTypeBmp);
  uint8_t* block = image.dib;
  EXPECT_EQ(image.ShareFrom(nullptr), &image);
  image.TakeOver(nullptr);
  EXPECT_EQ(image.dib, block);
  EXPECT_EQ(image.header.biWidth, 2);
}

TEST(DibImageDispatch, OtherFileTypesAreRefused) {
  DibImage image(2, 2, 24, kFileTypeBmp);
  // A real, open stream, so the refusals below come from the file type and not from a bad file.
  // The system removes it when it is closed.
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(image.Encode(file, 1));
  EXPECT_STREQ(image.lastError, "Unsupported operation for this format");
  // Clears the message left by Encode; otherwise the next comparison would pass even if Decode set
  // none.
  image.SetLastError("");
  EXPECT_FALSE(image.Decode(file, 7));
  EXPECT_STREQ(image.lastError, "Unsupported operation for this format");
  EXPECT_NE(image.pixels, nullptr);  // otherwise unchanged
  std::fclose(file);
}

// When the file cannot be opened, Load fails before it touches the image, so both the bitmap and
// the earlier message survive. Once a file is open, a failed decode empties the image instead, as
// the next test shows.
TEST(DibImageDispatch, LoadOfAMissingFileLeavesTheImageAlone) {
  TempDir dir;
  DibImage image(2, 2, 24, kFileTypeBmp);
  image.SetLastError("earlier");
  EXPECT_FALSE(image.Load(dir.File("missing.bmp").c_str(), kFileTypeBmp));
  EXPECT_STREQ(image.lastError, "earlier");
  EXPECT_NE(image.pixels, nullptr);
}

TEST(DibImageDispatch, LoadOfARejectedFileEmptiesTheImage) {
  TempDir dir;
  WriteFileBytes(dir.File("short.bmp"), {'B', 'M', 1, 2});
  DibImage image(2, 2, 24, 3);
  EXPECT_FALSE(image.Load(dir.File("short.bmp").c_str(), kFileTypeBmp));
  EXPECT_STREQ(image.lastError, "Not a BMP");
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_EQ(image.dib, nullptr);
  EXPECT_EQ(image.header.biWidth, 0);
  EXPECT_EQ(image.imageType, 0);
}

TEST(DibImageSave, RoundTripsThroughAFileWithTheSameRowsAndPalette) {
  TempDir dir;
  DibImage image(3, 2, 8, kFileTypeBmp);
  image.FillGrayPalette();
  for (int i = 0; i < 3; ++i) image.pixels[i] = static_cast<uint8_t>(10 + i);
  ASSERT_TRUE(image.Save(dir.File("grey.bmp").c_str(), kFileTypeBmp));
  // The file is the 1072-byte block behind a 14-byte file header: 14 + 40 + 1024 + 8 = 1086.
  EXPECT_EQ(ReadFileBytes(dir.File("grey.bmp")).size(), 1086u);

  DibImage loaded(dir.File("grey.bmp").c_str(), kFileTypeBmp);
  ASSERT_NE(loaded.pixels, nullptr);
  EXPECT_EQ(loaded.DibSize(), image.DibSize());
  // Compares the header copy, palette, rows and padding in one go, so every stored header field
  // has to survive the trip too.
  EXPECT_EQ(std::memcmp(loaded.dib, image.dib, image.DibSize()), 0);
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"grey.bmp"});
}

TEST(DibImageSave, AFailedSaveLeavesAnExistingFileAndNoTemporary) {
  TempDir dir;
  const std::string target = dir.File("kept.bmp");
  WriteFileBytes(target, {1, 2, 3, 4});
  DibImage image(2, 2, 24, kFileTypeBmp);
  EXPECT_FALSE(image.Save(target.c_str(), 1));  // unsupported type: the encode fails
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{1, 2, 3, 4}));
  DibImage empty(kFileTypeBmp);
  EXPECT_FALSE(empty.Save(target.c_str(), kFileTypeBmp));  // nothing to encode
  EXPECT_EQ(ReadFileBytes(target), (std::vector<uint8_t>{1, 2, 3, 4}));
  // The listing would reveal a temporary file left behind by either failed save.
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"kept.bmp"});
}

TEST(DibImageSave, UnsupportedTypeLeavesNoFileBehind) {
  TempDir dir;
  DibImage image(2, 2, 24, kFileTypeBmp);
  EXPECT_FALSE(image.Save(dir.File("new.bmp").c_str(), 1));
  EXPECT_STREQ(image.lastError, "Unsupported operation for this format");
  EXPECT_TRUE(ListDirectory(dir.path()).empty());
}

// A target that cannot be opened is reported by the return value alone; lastError is set when the
// encoder refuses, as in the test above.
TEST(DibImageSave, MissingDirectoryFailsWithoutTouchingLastError) {
  TempDir dir;
  DibImage image(2, 2, 24, kFileTypeBmp);
  EXPECT_FALSE(image.Save(dir.File("no/such/dir.bmp").c_str(), kFileTypeBmp));
  EXPECT_STREQ(image.lastError, "");
}

TEST(DibImageSave, ReplacesAnExistingFile) {
  TempDir dir;
  const std::string target = dir.File("out.bmp");
  // Much longer than the new file, so old bytes left behind the new ones would show in the size.
  // The new file has 14 + 40 + 4 = 58 bytes.
  WriteFileBytes(target, std::vector<uint8_t>(5000, 0xAB));
  DibImage image(1, 1, 24, kFileTypeBmp);
  ASSERT_TRUE(image.Save(target.c_str(), kFileTypeBmp));
  EXPECT_EQ(ReadFileBytes(target).size(), 58u);
}

TEST(PaletteWidening, EachDepthTakesItsColoursFromItsOwnPalette) {
  for (int bits : {1, 4, 8}) {
    SCOPED_TRACE(bits);
    // Nine pixels make the 1-bit row run into a second byte and the 4-bit row end in the middle of
    // one.
    DibImage image(9, 2, bits, kFileTypeBmp);
    const int entries = 1 << bits;
    for (int i = 0; i < entries; ++i) {
      // RGBQUAD lists blue, green, red, so entry i has three channels that differ from each other,
      // and swapped channels would be noticed.
      image.Palette()[i] = RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(100 + i % 100),
                                   static_cast<uint8_t>(255 - i), 0};
    }
    // Row 1 (the top row): pixel x has index x mod entries, packed from the
    // most significant bits; row 0 stays index 0.
    uint8_t* row = image.pixels + image.rowStride;
    for (int x = 0; x < 9; ++x) {
      const int index = x % entries;
      const int bit = x * bits;
      // At 4 bits, pixel 0 is shifted by 4 into the high half of byte 0 and pixel 1 by 0 into the
      // low half; at 1 bit, pixel 8 goes to the top bit of byte 1. The OR relies on the row
      // starting out zero.
      row[bit / 8] |= static_cast<uint8_t>(index << (8 - bits - bit % 8));
    }
    std::unique_ptr<DibImage> wide(WidenToTrueColour(image));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(wide->header.biBitCount, 24);
    EXPECT_EQ(wide->header.biWidth, 9);
    EXPECT_EQ(wide->header.biHeight, 2);
    for (int x = 0; x < 9; ++x) {
      const int index = x % entries;
      const uint8_t* top = wide->pixels + wide->rowStride + 3 * x;
      EXPECT_EQ(top[0], index);
      EXPECT_EQ(top[1], 100 + index % 100);
      EXPECT_EQ(top[2], 255 - index);
      // Row 0 in memory is the bottom row. Its indices are all 0, so it must show entry 0: blue 0,
      // green 100, red 255.
      const uint8_t* bottom = wide->pixels + 3 * x;
      EXPECT_EQ(bottom[0], 0);
      EXPECT_EQ(bottom[1], 100);
      EXPECT_EQ(bottom[2], 255);
    }
  }
}

TEST(PaletteWidening, RefusesImagesWithoutPaletteOrBlock) {
  DibImage colour(2, 2, 24, kFileTypeBmp);
  EXPECT_EQ(WidenToTrueColour(colour), nullptr);
  DibImage empty(kFileTypeBmp);
  EXPECT_EQ(WidenToTrueColour(empty), nullptr);
}

}  // namespace
