/*
 * Builds encoded image files in memory from a Picture, whose samples are 16-bit values interleaved
 * by channel, row after row. Each encoder function turns the samples into bytes with the shared
 * row helpers, hands them to the format's library and copies the result into a byte vector; the
 * TIFF ones go through a temporary file instead. ICC, EXIF and XMP blocks are added where the
 * options hold any. A camera EXIF block can also be written and read back, with the facts expected
 * from it at hand. A library failure that is checked ends in an exception from Require.
 */
#include "tests/support/formats_fixture.h"

#include <jxl/encode.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <libexif/exif-data.h>
#include <spng.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "tests/support/jpeg_compression.h"

namespace formats_fixture {
namespace {

// Turns a failed library call into an exception carrying `what`, so a builder goes on only with
// results it can use.
void Require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(std::string("fixture: ") + what);
}

// Samples of one row as bytes: 8-bit samples as they are, 16-bit ones in
// the byte order asked for.
Bytes RowBytes(const Picture& picture, uint32_t y, bool bigEndian) {
  // Widened to size_t before multiplying, so that a large picture does not overflow 32 bits. Row y
  // starts y * count samples in: for 10 pixels of 3 channels, row 2 starts at sample 60.
  const size_t count = size_t{picture.width} * picture.channels;
  const uint16_t* samples = picture.samples.data() + size_t{y} * count;
  Bytes row;
  for (size_t i = 0; i < count; ++i) {
    if (picture.bits == 8) {
      row.push_back(static_cast<uint8_t>(samples[i]));
    } else if (bigEndian) {
      row.push_back(static_cast<uint8_t>(samples[i] >> 8));
      row.push_back(static_cast<uint8_t>(samples[i]));
    } else {
      // Copied as it lies in memory, so the two bytes come in the machine's own order.
      uint8_t bytes[2];
      std::memcpy(bytes, &samples[i], 2);
      row.insert(row.end(), bytes, bytes + 2);
    }
  }
  return row;
}

Bytes AllRows(const Picture& picture, bool bigEndian) {
  Bytes all;
  for (uint32_t y = 0; y < picture.height; ++y) {
    const Bytes row = RowBytes(picture, y, bigEndian);
    all.insert(all.end(), row.begin(), row.end());
  }
  return all;
}

// Makes a little-endian block holding an orientation tag. The entry joins its directory before it
// is initialized because libexif finds the byte order through the entry's parents. The saved block
// begins with the six bytes "Exif\0\0", which JpegBytes relies on.
Bytes ExifBlock(int orientation) {
  ExifData* exif = exif_data_new();
  Require(exif != nullptr, "no EXIF data");
  exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_INTEL);
  ExifEntry* entry = exif_entry_new();
  exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
  exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
  exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(orientation));
  // The directory holds its own reference, so dropping this one leaves the entry alive until the
  // whole EXIF data is released.
  exif_entry_unref(entry);
  unsigned char* data = nullptr;
  unsigned int size = 0;
  exif_data_save_data(exif, &data, &size);
  exif_data_unref(exif);
  Require(data != nullptr, "EXIF block not saved");
  Bytes block(data, data + size);
  std::free(data);
  return block;
}

// An entry of `components` values of `format`, its data zeroed, held by
// its directory.
ExifEntry* AddEntry(ExifData* exif, ExifIfd ifd, ExifTag tag, ExifFormat format,
                    size_t components = 1) {
  ExifEntry* entry = exif_entry_new();
  Require(entry != nullptr, "no EXIF entry");
  const size_t size = components * exif_format_get_size(format);
  entry->tag = tag;
  entry->format = format;
  entry->components = components;
  entry->size = static_cast<unsigned>(size);
  // The entry takes over this memory. libexif's default allocator releases with free, which is why
  // it comes from calloc and not from new.
  entry->data = static_cast<unsigned char*>(std::calloc(size, 1));
  exif_content_add_entry(exif->ifd[ifd], entry);
  // From here the directory is the only owner: the returned pointer is good for as long as `exif`
  // is.
  exif_entry_unref(entry);
  return entry;
}

// The length counts the closing zero, which EXIF text includes: "F-1" is stored as 4 components of
// one byte, and the copy takes all 4.
void AddText(ExifData* exif, ExifIfd ifd, ExifTag tag, const char* text) {
  ExifEntry* entry = AddEntry(exif, ifd, tag, EXIF_FORMAT_ASCII, std::strlen(text) + 1);
  std::memcpy(entry->data, text, entry->size);
}

// libexif allocates the saved block and leaves it to the caller, so it is copied and freed here.
// `exif` itself stays with the caller.
Bytes SavedBlock(ExifData* exif) {
  unsigned char* data = nullptr;
  unsigned int size = 0;
  exif_data_save_data(exif, &data, &size);
  Require(data != nullptr, "EXIF block not saved");
  Bytes block(data, data + size);
  std::free(data);
  return block;
}

// Scatters the bits of a number. Each step, a shift with xor or a multiplication by an odd
// constant, can be undone modulo 2^32, so different inputs give different results; 0 stays 0.
uint32_t Mix(uint32_t value) {
  value ^= value >> 16;
  value *= 0x7FEB352Du;
  value ^= value >> 15;
  value *= 0x846CA68Bu;
  value ^= value >> 16;
  return value;
}

}  // namespace

// Reads until fread returns nothing, then deletes the file, so a path can be used here only once.
// An empty file gives an empty vector.
Bytes ReadAndRemove(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  Require(file != nullptr, "temporary file gone");
  Bytes bytes;
  uint8_t chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + got);
  std::fclose(file);
  std::remove(path.c_str());
  return bytes;
}

// mkstemp creates the file while choosing its name, so no other process can take the same one.
// Only the name is kept; the caller opens it again and has to remove it, as ReadAndRemove does.
std::string TemporaryPath() {
  char path[] = "/tmp/formats_fixture_XXXXXX";
  const int fd = mkstemp(path);
  Require(fd >= 0, "no temporary file");
  close(fd);
  return path;
}

// The same arguments give the same picture. Each sample is mixed from its own number, with four
// places set aside per pixel: at width 10, pixel (2, 1) is number 12, and its channel 1 is 12 * 4
// + 1 = 49. More than four channels would make neighbouring pixels share numbers.
Picture Noise(uint32_t width, uint32_t height, uint32_t channels, uint32_t bits, uint32_t seed) {
  Picture picture{width, height, channels, bits, {}};
  const uint32_t mask = bits == 16 ? 0xFFFF : 0xFF;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < channels; ++c)
        picture.samples.push_back(
            static_cast<uint16_t>(Mix(seed * 7919u + (y * width + x) * 4u + c) & mask));
  return picture;
}

// Grey with an 8 x 8 block of its own colour in each corner, which shows how a picture was turned
// or mirrored. At width 20 the right-hand blocks start at x = 12. Both sides need at least 16
// pixels for four whole blocks: below that they overlap and the later test wins, and below 8 the
// unsigned subtraction wraps.
Picture Corners(uint32_t width, uint32_t height) {
  Picture picture{width, height, 3, 8, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const bool top = y < 8, bottom = y >= height - 8, left = x < 8, right = x >= width - 8;
      Rgb colour{128, 128, 128};
      if (top && left) colour = kTopLeft;
      if (top && right) colour = kTopRight;
      if (bottom && left) colour = kBottomLeft;
      if (bottom && right) colour = kBottomRight;
      picture.samples.insert(picture.samples.end(), {colour.r, colour.g, colour.b});
    }
  }
  return picture;
}

Bytes CameraExif(int orientation, uint32_t pixelWidth, uint32_t pixelHeight) {
  ExifData* exif = exif_data_new();
  Require(exif != nullptr, "no EXIF data");
  exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  // Entry data is raw bytes, so the order declared for the block must also be given to every
  // number written below. It is big-endian here, while ExifBlock writes little-endian.
  const ExifByteOrder order = EXIF_BYTE_ORDER_MOTOROLA;
  exif_data_set_byte_order(exif, order);
  AddText(exif, EXIF_IFD_0, EXIF_TAG_MAKE, "Fixture Cameras");
  AddText(exif, EXIF_IFD_0, EXIF_TAG_MODEL, "F-1");
  // Orientation 0 leaves the tag out altogether, and ReadExif then reports 0.
  if (orientation != 0) {
    exif_set_short(AddEntry(exif, EXIF_IFD_0, EXIF_TAG_ORIENTATION, EXIF_FORMAT_SHORT)->data, order,
                   static_cast<ExifShort>(orientation));
  }
  AddText(exif, EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL, "2026:05:17 10:11:12");
  exif_set_rational(
      AddEntry(exif, EXIF_IFD_EXIF, EXIF_TAG_EXPOSURE_TIME, EXIF_FORMAT_RATIONAL)->data, order,
      ExifRational{1, 250});
  exif_set_long(AddEntry(exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION, EXIF_FORMAT_LONG)->data,
                order, pixelWidth);
  exif_set_long(AddEntry(exif, EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION, EXIF_FORMAT_LONG)->data,
                order, pixelHeight);
  // libexif defines the GPS tags as plain numbers, since they overlap with tags of other
  // directories, hence the cast. This single entry is enough for ReadExif to report GPS data.
  AddText(exif, EXIF_IFD_GPS, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF), "N");
  const Bytes block = SavedBlock(exif);
  exif_data_unref(exif);
  return Bytes(block.begin() + 6, block.end());  // after "Exif\0\0"
}

// Takes a block that starts at its TIFF header, as CameraExif returns it. Tags that are absent
// leave an empty text or 0 in the facts, so a partial block can still be compared.
ExifFacts ReadExif(std::span<const uint8_t> tiff) {
  ExifFacts facts;
  // libexif looks for this signature in front of the TIFF header, so it is put back before
  // loading.
  Bytes block = {'E', 'x', 'i', 'f', 0, 0};
  block.insert(block.end(), tiff.begin(), tiff.end());
  ExifData* exif = exif_data_new();
  // With this option on, libexif would add and alter entries while loading, and the facts would no
  // longer describe the bytes given.
  exif_data_unset_option(exif, EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(exif, block.data(), static_cast<unsigned>(block.size()));
  const ExifByteOrder order = exif_data_get_byte_order(exif);
  // The stored text need not end in a zero, so strnlen stops at the entry's size; a closing zero,
  // where there is one, is left off.
  const auto text = [&](ExifIfd ifd, ExifTag tag) {
    ExifEntry* entry = exif_content_get_entry(exif->ifd[ifd], tag);
    return entry == nullptr || entry->data == nullptr
               ? std::string()
               : std::string(reinterpret_cast<const char*>(entry->data),
                             strnlen(reinterpret_cast<const char*>(entry->data), entry->size));
  };
  // The format decides the width read, because writers may store the pixel dimensions as either
  // SHORT or LONG.
  const auto number = [&](ExifIfd ifd, ExifTag tag) -> uint32_t {
    ExifEntry* entry = exif_content_get_entry(exif->ifd[ifd], tag);
    if (entry == nullptr) return 0;
    return entry->format == EXIF_FORMAT_SHORT ? exif_get_short(entry->data, order)
                                              : exif_get_long(entry->data, order);
  };
  facts.make = text(EXIF_IFD_0, EXIF_TAG_MAKE);
  // The maker's name stands for the whole block: one without it counts as not read, even if other
  // tags were found.
  facts.read = !facts.make.empty();
  facts.dateTaken = text(EXIF_IFD_EXIF, EXIF_TAG_DATE_TIME_ORIGINAL);
  facts.orientation = static_cast<int>(number(EXIF_IFD_0, EXIF_TAG_ORIENTATION));
  facts.pixelWidth = number(EXIF_IFD_EXIF, EXIF_TAG_PIXEL_X_DIMENSION);
  facts.pixelHeight = number(EXIF_IFD_EXIF, EXIF_TAG_PIXEL_Y_DIMENSION);
  if (ExifEntry* exposure = exif_content_get_entry(exif->ifd[EXIF_IFD_EXIF], EXIF_TAG_EXPOSURE_TIME);
      exposure != nullptr && exposure->format == EXIF_FORMAT_RATIONAL) {
    const ExifRational r = exif_get_rational(exposure->data, order);
    // The division is done in double, so 1/250 gives exactly the value CameraFacts holds. A zero
    // denominator counts as 0.
    facts.exposure = r.denominator == 0 ? 0 : static_cast<double>(r.numerator) / r.denominator;
  }
  facts.hasGps = exif->ifd[EXIF_IFD_GPS]->count > 0;
  exif_data_unref(exif);
  return facts;
}

// What ReadExif finds in CameraExif(1, width, height). The texts and the exposure are repeated
// there and in TiffBytes, so a change to one of them has to be made in all three places.
ExifFacts CameraFacts(uint32_t width, uint32_t height) {
  return {.read = true,
          .make = "Fixture Cameras",
          .dateTaken = "2026:05:17 10:11:12",
          .orientation = 1,
          .pixelWidth = width,
          .pixelHeight = height,
          .exposure = 1.0 / 250,
          .hasGps = true};
}

std::ostream& operator<<(std::ostream& out, const ExifFacts& facts) {
  return out << "{read " << facts.read << ", make '" << facts.make << "', taken '"
             << facts.dateTaken << "', orientation " << facts.orientation << ", "
             << facts.pixelWidth << "x" << facts.pixelHeight << ", exposure " << facts.exposure
             << ", GPS " << facts.hasGps << "}";
}

// The three bytes in the `begin` attribute are the UTF-8 byte order mark. The packet holds no zero
// byte, which matters to the PNG encoder, as it takes text only up to a zero.
Bytes SampleXmp() {
  const std::string packet =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
      "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/fixture\"/>"
      "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  return Bytes(packet.begin(), packet.end());
}

Bytes SrgbProfile() {
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  Require(profile != nullptr, "no sRGB profile");
  cmsUInt32Number size = 0;
  // With no buffer the call only reports the size needed; the second call fills a vector of that
  // size.
  Require(cmsSaveProfileToMem(profile, nullptr, &size) != 0, "sRGB profile size");
  Bytes bytes(size);
  Require(cmsSaveProfileToMem(profile, bytes.data(), &size) != 0, "sRGB profile");
  cmsCloseProfile(profile);
  return bytes;
}

// Not a valid ICC profile, just 200 recognizable bytes. As 37 is odd, no two of them are equal, so
// a lost or moved byte shows in a comparison: byte 0 is 11, byte 7 is 270 mod 256 = 14.
Bytes SampleProfile() {
  Bytes profile(200);
  for (size_t i = 0; i < profile.size(); ++i) profile[i] = static_cast<uint8_t>(i * 37 + 11);
  return profile;
}

namespace {

// Owns a libspng context that writes to memory. The constructor sets the header; a palette, if
// any, goes in through `context`; then Finish is called once, as it completes the PNG.
struct PngEncoder {
  spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
  explicit PngEncoder(spng_ihdr header) {
    Require(spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1) == 0, "PNG buffer");
    Require(spng_set_ihdr(context, &header) == 0, "PNG header");
  }
  ~PngEncoder() { spng_ctx_free(context); }

  // Adds the optional chunks, encodes the pixels and returns the file. The chunks must be set
  // before spng_encode_image, which writes those that belong ahead of the pixel data. `image` has
  // to hold every row without padding, in the layout the header describes.
  Bytes Finish(const Bytes& image, const Bytes& profile, const Bytes& exif = {},
               const Bytes& xmp = {}) {
    if (!exif.empty()) {
      spng_exif block{exif.size(), reinterpret_cast<char*>(const_cast<uint8_t*>(exif.data()))};
      Require(spng_set_exif(context, &block) == 0, "PNG EXIF");
    }
    // libspng's encoder takes the text up to its terminator.
    std::string xmpText(xmp.begin(), xmp.end());
    if (!xmp.empty()) {
      spng_text text{};
      std::strcpy(text.keyword, "XML:com.adobe.xmp");
      text.type = SPNG_ITXT;
      text.length = xmpText.size();
      // Points into xmpText, which is declared outside this block so that it still exists when the
      // image is encoded.
      text.text = xmpText.data();
      text.language_tag = const_cast<char*>("");
      text.translated_keyword = const_cast<char*>("");
      Require(spng_set_text(context, &text, 1) == 0, "PNG XMP");
    }
    if (!profile.empty()) {
      spng_iccp iccp{};
      // An iCCP chunk must carry a name of at least one character.
      std::strcpy(iccp.profile_name, "test profile");
      iccp.profile_len = profile.size();
      iccp.profile = reinterpret_cast<char*>(const_cast<uint8_t*>(profile.data()));
      Require(spng_set_iccp(context, &iccp) == 0, "PNG profile");
    }
    Require(spng_encode_image(context, image.data(), image.size(), SPNG_FMT_PNG,
                              SPNG_ENCODE_FINALIZE) == 0,
            "PNG encode");
    size_t size = 0;
    int error = 0;
    // The buffer passes to the caller here, so it is copied and then freed; releasing the context
    // would not do it.
    auto* buffer = static_cast<uint8_t*>(spng_get_png_buffer(context, &size, &error));
    Require(buffer != nullptr, "PNG buffer missing");
    Bytes bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
  }
};

}  // namespace

Bytes PngBytes(const Picture& picture, const PngOptions& options) {
  // Indexed by channel count: 1 is grey (0), 2 grey with alpha (4), 3 RGB (2) and 4 RGBA (6). The
  // first element only fills the place of a count of 0.
  static constexpr uint8_t kColourTypes[] = {0, 0, 4, 2, 6};
  spng_ihdr header{};
  header.width = picture.width;
  header.height = picture.height;
  header.bit_depth = static_cast<uint8_t>(picture.bits);
  header.color_type = kColourTypes[picture.channels];
  header.interlace_method = options.interlaced ? 1 : 0;
  PngEncoder encoder(header);
  // libspng takes 16-bit samples in the machine's byte order.
  return encoder.Finish(AllRows(picture, false), options.profile, options.exif, options.xmp);
}

// `indices` has one byte per pixel in row order. `palette` is a flat list of red, green and blue,
// at most 256 entries; 6 bytes make 2 entries.
Bytes PalettePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices,
                 const std::vector<uint8_t>& palette, const std::vector<uint8_t>& paletteAlpha) {
  spng_ihdr header{};
  header.width = width;
  header.height = height;
  header.bit_depth = 8;
  header.color_type = 3;
  PngEncoder encoder(header);
  spng_plte plte{};
  plte.n_entries = static_cast<uint32_t>(palette.size() / 3);
  for (uint32_t i = 0; i < plte.n_entries; ++i) {
    plte.entries[i] = {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 255};
  }
  Require(spng_set_plte(encoder.context, &plte) == 0, "PNG palette");
  // The alpha list may be shorter than the palette: PNG treats the entries beyond it as opaque. An
  // empty list writes no transparency chunk at all.
  if (!paletteAlpha.empty()) {
    spng_trns trns{};
    trns.n_type3_entries = static_cast<uint32_t>(paletteAlpha.size());
    std::memcpy(trns.type3_alpha, paletteAlpha.data(), paletteAlpha.size());
    Require(spng_set_trns(encoder.context, &trns) == 0, "PNG transparency");
  }
  return encoder.Finish(indices, {});
}

Bytes JpegBytes(const Picture& picture, const JpegOptions& options) {
  // The CMYK option decides before the channel count does, and needs a picture of four channels.
  // Otherwise one channel is grey and anything else is taken as RGB, which needs three.
  const J_COLOR_SPACE space = options.cmyk            ? JCS_CMYK
                              : picture.channels == 1 ? JCS_GRAYSCALE
                                                      : JCS_RGB;
  JpegCompression compression(picture.width, picture.height, static_cast<int>(picture.channels),
                              space, options.quality);
  // A block in `exif` wins over `exifOrientation`. ExifBlock is then called only for its
  // signature: the vector is cut to 6 bytes and the given TIFF data follows.
  if (options.exifOrientation != 0 || !options.exif.empty()) {
    Bytes exif = ExifBlock(options.exifOrientation);
    if (!options.exif.empty()) {
      exif.resize(6);  // "Exif\0\0"
      exif.insert(exif.end(), options.exif.begin(), options.exif.end());
    }
    // The markers have to go out before the first row, as libjpeg refuses them once rows have been
    // written.
    jpeg_write_marker(compression.info(), JPEG_APP0 + 1, exif.data(),
                      static_cast<unsigned>(exif.size()));
  }
  if (!options.xmp.empty()) {
    static constexpr char kSignature[] = "http://ns.adobe.com/xap/1.0/";
    // sizeof counts the literal's closing zero, which is part of the signature: 28 characters and
    // the zero make 29 bytes before the packet.
    Bytes segment(kSignature, kSignature + sizeof kSignature);
    segment.insert(segment.end(), options.xmp.begin(), options.xmp.end());
    jpeg_write_marker(compression.info(), JPEG_APP0 + 1, segment.data(),
                      static_cast<unsigned>(segment.size()));
  }
  if (!options.profile.empty()) {
    // libjpeg splits the profile over several markers when it is too long for one, which the EXIF
    // and XMP segments above do not get.
    jpeg_write_icc_profile(compression.info(), options.profile.data(),
                           static_cast<unsigned>(options.profile.size()));
  }
  for (uint32_t y = 0; y < picture.height; ++y)
    compression.WriteRow(RowBytes(picture, y, false).data());
  return compression.Finish();
}

namespace {

// Sets the tags that fix the pixel layout, so it must run before any row or tile is written.
// TIFFSetField is variadic and cannot convert its arguments; the casts give each tag the type
// libtiff reads.
void SetTiffFields(TIFF* tiff, const Picture& picture, const TiffOptions& options,
                   uint16_t photometric) {
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, picture.width);
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, picture.height);
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(picture.bits));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(picture.channels));
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG,
               options.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, static_cast<uint16_t>(options.orientation));
  TIFFSetField(tiff, TIFFTAG_COMPRESSION,
               options.deflate ? COMPRESSION_ADOBE_DEFLATE : COMPRESSION_NONE);
  // With 2 or 4 channels the last one is alpha and must be declared as an extra sample,
  // premultiplied or not. In CMYK the fourth channel is an ink, so nothing is declared.
  if (!options.cmyk && (picture.channels == 2 || picture.channels == 4)) {
    const uint16_t extra[] = {static_cast<uint16_t>(
        options.premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA)};
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
  }
  if (!options.profile.empty()) {
    TIFFSetField(tiff, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(options.profile.size()),
                 options.profile.data());
  }
  // TIFF wants tile sides in multiples of 16. Without tiles, strips have 5 rows, so 12 rows give
  // strips of 5, 5 and 2.
  if (options.tiled) {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16u);
  } else {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 5u);  // several strips, the last one short
  }
}

// The picture's rows (or one plane's rows) in the layout of a tile.
Bytes TileBytes(const Picture& picture, uint32_t left, uint32_t top, int plane) {
  const uint32_t bytesPerSample = picture.bits / 8;
  const uint32_t inTile = plane < 0 ? picture.channels : 1;
  // A tile has its full 16 x 16 size even at the right and bottom edges, where the loops stop
  // early and the rest stays zero. A negative `plane` puts all channels in one tile, any other
  // only that channel.
  Bytes tile(size_t{16} * 16 * inTile * bytesPerSample, 0);
  for (uint32_t y = 0; y < 16 && top + y < picture.height; ++y)
    for (uint32_t x = 0; x < 16 && left + x < picture.width; ++x)
      for (uint32_t s = 0; s < inTile; ++s) {
        const uint16_t value =
            picture.At(left + x, top + y, plane < 0 ? s : static_cast<uint32_t>(plane));
        // In an 8-bit tile of 3 channels, sample 1 of pixel (2, 1) is at (16 + 2) * 3 + 1 = 55.
        // Sixteen bits double the offset.
        const size_t at = ((size_t{y} * 16 + x) * inTile + s) * bytesPerSample;
        if (bytesPerSample == 1) {
          tile[at] = static_cast<uint8_t>(value);
        } else {
          std::memcpy(&tile[at], &value, 2);
        }
      }
  return tile;
}

// Writes one plane completely before the next; interleaved data counts as a single plane 0.
// `which` is -1 for it, telling TileBytes to keep the channels together. Rows go out from top to
// bottom, as libtiff needs within a compressed strip.
void WriteTiffPixels(TIFF* tiff, const Picture& picture, const TiffOptions& options) {
  const int planes = options.separatePlanes ? static_cast<int>(picture.channels) : 1;
  for (int plane = 0; plane < planes; ++plane) {
    const int which = options.separatePlanes ? plane : -1;
    if (options.tiled) {
      for (uint32_t top = 0; top < picture.height; top += 16)
        for (uint32_t left = 0; left < picture.width; left += 16) {
          Bytes tile = TileBytes(picture, left, top, which);
          Require(TIFFWriteTile(tiff, tile.data(), left, top, 0, static_cast<uint16_t>(plane)) >= 0,
                  "TIFF tile");
        }
      continue;
    }
    for (uint32_t y = 0; y < picture.height; ++y) {
      Bytes row = RowBytes(picture, y, false);
      if (options.separatePlanes) {
        const uint32_t size = picture.bits / 8;
        Bytes planeRow;
        // Picks one channel out of the interleaved row. In 16-bit RGB, plane 1 of pixel 2 starts
        // at byte (2 * 3 + 1) * 2 = 14 and takes bytes 14 and 15.
        for (uint32_t x = 0; x < picture.width; ++x)
          for (uint32_t b = 0; b < size; ++b)
            planeRow.push_back(row[(size_t{x} * picture.channels + plane) * size + b]);
        row = planeRow;
      }
      Require(TIFFWriteScanline(tiff, row.data(), y, static_cast<uint16_t>(plane)) == 1,
              "TIFF row");
    }
  }
}

}  // namespace

// Writes to a temporary file by name and reads it back after closing. The tags come first, then
// the pixels, then the EXIF and GPS directories if asked for.
Bytes TiffBytes(const Picture& picture, const TiffOptions& options) {
  const std::string path = TemporaryPath();
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  Require(tiff != nullptr, "TIFF open");
  // One or two channels are grey, more are RGB. The options replace this in turn, so CMYK wins if
  // both are set.
  uint16_t photometric = picture.channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  if (options.minIsWhite) photometric = PHOTOMETRIC_MINISWHITE;
  if (options.cmyk) photometric = PHOTOMETRIC_SEPARATED;
  SetTiffFields(tiff, picture, options, photometric);
  // For a MINISWHITE file the samples are stored inverted, so that a reader undoing this gets the
  // grey values of `picture` back: 10 in 8 bits is stored as 245. The caller's picture is left as
  // it was.
  Picture stored = picture;
  if (options.minIsWhite) {
    const uint16_t maximum = picture.bits == 16 ? 0xFFFF : 0xFF;
    for (uint16_t& sample : stored.samples) sample = static_cast<uint16_t>(maximum - sample);
  }
  if (!options.xmp.empty()) {
    TIFFSetField(tiff, TIFFTAG_XMLPACKET, static_cast<uint32_t>(options.xmp.size()),
                 options.xmp.data());
  }
  if (options.cameraExif) {
    TIFFSetField(tiff, TIFFTAG_MAKE, "Fixture Cameras");
    TIFFSetField(tiff, TIFFTAG_MODEL, "F-1");
    // Both tags read a uint64_t from the variable arguments, so a plain 0 could pass the wrong
    // width.
    TIFFSetField(tiff, TIFFTAG_EXIFIFD, uint64_t{0});  // filled in below
    TIFFSetField(tiff, TIFFTAG_GPSIFD, uint64_t{0});
  }
  WriteTiffPixels(tiff, stored, options);
  if (options.cameraExif) {
    // libtiff's own way: the picture's directory, then the EXIF and GPS
    // ones, then the picture's again with their offsets.
    Require(TIFFWriteDirectory(tiff) == 1, "TIFF directory");
    uint64_t exifOffset = 0, gpsOffset = 0;
    Require(TIFFCreateEXIFDirectory(tiff) == 0, "TIFF EXIF directory");
    TIFFSetField(tiff, EXIFTAG_DATETIMEORIGINAL, "2026:05:17 10:11:12");
    TIFFSetField(tiff, EXIFTAG_EXPOSURETIME, 1.0 / 250);
    TIFFSetField(tiff, EXIFTAG_PIXELXDIMENSION, picture.width);
    TIFFSetField(tiff, EXIFTAG_PIXELYDIMENSION, picture.height);
    // The call reports where the directory landed in the file, which the picture's own directory
    // has to point to.
    Require(TIFFWriteCustomDirectory(tiff, &exifOffset) == 1, "TIFF EXIF written");
    TIFFFreeDirectory(tiff);  // which making the next one leaves undone
    Require(TIFFCreateGPSDirectory(tiff) == 0, "TIFF GPS directory");
    TIFFSetField(tiff, GPSTAG_LATITUDEREF, "N");
    Require(TIFFWriteCustomDirectory(tiff, &gpsOffset) == 1, "TIFF GPS written");
    // The GPS directory is the current one until now; without this step the offsets would be set
    // there and not in the picture's directory.
    Require(TIFFSetDirectory(tiff, 0) == 1, "TIFF back to the picture");
    TIFFSetField(tiff, TIFFTAG_EXIFIFD, exifOffset);
    TIFFSetField(tiff, TIFFTAG_GPSIFD, gpsOffset);
  }
  // Closing writes the changed directory to the file, so it must come before the file is read.
  TIFFClose(tiff);
  return ReadAndRemove(path);
}

// `indices` has one byte per pixel, `palette` three bytes per colour, at most 256 colours. The
// indices are stored as a plain one-channel picture, and only the photometric tag and the colour
// map make them colours.
Bytes PaletteTiff(uint32_t width, uint32_t height, const std::vector<uint8_t>& indices,
                  const std::vector<uint8_t>& palette) {
  const std::string path = TemporaryPath();
  TIFF* tiff = TIFFOpen(path.c_str(), "w");
  Require(tiff != nullptr, "TIFF open");
  Picture picture{width, height, 1, 8, {indices.begin(), indices.end()}};
  SetTiffFields(tiff, picture, {}, PHOTOMETRIC_PALETTE);
  std::vector<uint16_t> map[3];
  // A map for 8-bit indices needs 256 entries per channel, so those without a colour are black.
  for (auto& channel : map) channel.assign(256, 0);
  // TIFF colour maps hold 16-bit values. Multiplying by 257 repeats the byte in both halves, so
  // 255 becomes 65535 and 128 becomes 0x8080.
  for (size_t i = 0; i < palette.size() / 3; ++i)
    for (int c = 0; c < 3; ++c) map[c][i] = static_cast<uint16_t>(palette[3 * i + c] * 257);
  TIFFSetField(tiff, TIFFTAG_COLORMAP, map[0].data(), map[1].data(), map[2].data());
  WriteTiffPixels(tiff, picture, {});
  TIFFClose(tiff);
  return ReadAndRemove(path);
}

// Takes 8-bit pictures of 3 or 4 channels. The image is encoded by itself first; only when there
// is a profile, EXIF or XMP is it wrapped again together with these chunks.
Bytes WebpBytes(const Picture& picture, const WebpOptions& options) {
  const Bytes rows = AllRows(picture, false);
  const int stride = static_cast<int>(picture.width * picture.channels);
  const int w = static_cast<int>(picture.width), h = static_cast<int>(picture.height);
  WebPConfig config;
  Require(WebPConfigInit(&config) != 0, "WebP config");
  config.lossless = options.lossless ? 1 : 0;
  config.exact = 1;  // colours under transparent pixels kept, so that they can be compared
  // In lossless mode quality means effort, not loss.
  config.quality = options.lossless ? 75 : 90;
  WebPPicture input;
  WebPPictureInit(&input);
  input.width = w;
  input.height = h;
  // Set before the import, since it decides whether the pixels are kept as ARGB or turned into
  // YUV, which would lose detail.
  input.use_argb = config.lossless;
  Require((picture.channels == 4 ? WebPPictureImportRGBA(&input, rows.data(), stride)
                                 : WebPPictureImportRGB(&input, rows.data(), stride)) != 0,
          "WebP import");
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  input.writer = WebPMemoryWrite;
  input.custom_ptr = &writer;
  Require(WebPEncode(&config, &input) != 0, "WebP encode");
  WebPPictureFree(&input);
  // The writer still owns its memory, so the bytes are copied before it is cleared.
  Bytes bytes(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  if (options.profile.empty() && options.exif.empty() && options.xmp.empty()) return bytes;

  WebPMux* mux = WebPMuxNew();
  const WebPData image{bytes.data(), bytes.size()};
  WebPData assembled;
  WebPDataInit(&assembled);
  // The last argument makes the mux copy the data and not refer to it, here and for the chunks
  // below.
  bool ok = WebPMuxSetImage(mux, &image, 1) == WEBP_MUX_OK;
  // Chunk names are exactly four characters, hence the space after XMP. Empty blocks are skipped,
  // and after a first failure `ok` stops further calls.
  for (const auto& [fourcc, chunk] :
       {std::pair{"ICCP", &options.profile}, std::pair{"EXIF", &options.exif},
        std::pair{"XMP ", &options.xmp}}) {
    const WebPData data{chunk->data(), chunk->size()};
    ok = ok && (chunk->empty() || WebPMuxSetChunk(mux, fourcc, &data, 1) == WEBP_MUX_OK);
  }
  Require(ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK, "WebP chunks");
  Bytes withProfile(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return withProfile;
}

namespace {

// Called by libheif with pieces of the finished file; `userdata` is the vector that HeifBytes
// passes to heif_context_write.
heif_error AppendBytes(heif_context*, const void* data, size_t size, void* userdata) {
  auto* bytes = static_cast<Bytes*>(userdata);
  const auto* start = static_cast<const uint8_t*>(data);
  bytes->insert(bytes->end(), start, start + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Adds the library's own message, so a failure tells, for instance, a missing encoder from a
// rejected setting.
void RequireHeif(heif_error error, const char* what) {
  Require(error.code == heif_error_Ok, (std::string(what) + ": " + error.message).c_str());
}

}  // namespace

// Fills an interleaved RGB or RGBA image, encodes it as HEVC or AV1, attaches the metadata and
// writes the file to memory. The metadata needs the handle that encoding returns, so it can only
// be added afterwards.
Bytes HeifBytes(const Picture& picture, const HeifOptions& options) {
  Require(picture.bits == 8 && picture.channels >= 3, "HEIF pictures are 8-bit colour");
  const bool alpha = picture.channels == 4;
  heif_context* context = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  RequireHeif(heif_context_get_encoder_for_format(
                  context, options.avif ? heif_compression_AV1 : heif_compression_HEVC, &encoder),
              "no HEIF encoder");
  RequireHeif(options.lossless ? heif_encoder_set_lossless(encoder, 1)
                               : heif_encoder_set_lossy_quality(encoder, 95),
              "HEIF quality");
  heif_image* image = nullptr;
  const int w = static_cast<int>(picture.width), h = static_cast<int>(picture.height);
  const heif_chroma chroma =
      options.tenBits ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                      : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  RequireHeif(heif_image_create(w, h, heif_colorspace_RGB, chroma, &image), "HEIF image");
  RequireHeif(heif_image_add_plane(image, heif_channel_interleaved, w, h, options.tenBits ? 10 : 8),
              "HEIF plane");
  int stride = 0;
  // libheif may pad its rows, so each one starts at a multiple of the stride and not of the row's
  // length.
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  for (uint32_t y = 0; y < picture.height; ++y) {
    const Bytes row = RowBytes(picture, y, false);
    uint8_t* out = plane + size_t{y} * static_cast<size_t>(stride);
    if (!options.tenBits) {
      std::memcpy(out, row.data(), row.size());
      continue;
    }
    // Scales 0..255 to 0..1023, rounded to the nearest value: 255 gives 1023, and 128 gives
    // (130944 + 127) / 255 = 514. Each input byte becomes two output bytes.
    for (size_t i = 0; i < row.size(); ++i) {  // little-endian 16-bit words
      const uint16_t sample = static_cast<uint16_t>((row[i] * 1023 + 127) / 255);
      out[2 * i] = static_cast<uint8_t>(sample);
      out[2 * i + 1] = static_cast<uint8_t>(sample >> 8);
    }
  }
  if (!options.profile.empty()) {
    RequireHeif(heif_image_set_raw_color_profile(image, "prof", options.profile.data(),
                                                 options.profile.size()),
                "HEIF profile");
  }
  heif_encoding_options* encoding = heif_encoding_options_alloc();
  // The orientation numbers are those of EXIF, 1 to 8. The pixels are handed over unturned.
  encoding->image_orientation = static_cast<heif_orientation>(options.orientation);
  heif_image_handle* handle = nullptr;
  RequireHeif(heif_context_encode_image(context, image, encoder, encoding, &handle), "HEIF encode");
  if (!options.exif.empty()) {
    RequireHeif(heif_context_add_exif_metadata(context, handle, options.exif.data(),
                                               static_cast<int>(options.exif.size())),
                "HEIF EXIF");
  }
  if (!options.xmp.empty()) {
    RequireHeif(heif_context_add_XMP_metadata(context, handle, options.xmp.data(),
                                              static_cast<int>(options.xmp.size())),
                "HEIF XMP");
  }
  Bytes bytes;
  heif_writer writer{1, AppendBytes};
  RequireHeif(heif_context_write(context, &writer, &bytes), "HEIF write");
  heif_image_handle_release(handle);
  heif_encoding_options_free(encoding);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(context);
  return bytes;
}

// Encodes 8-bit grey or RGB, each with or without alpha. The basic info comes first, then the
// colour, then the frames, an order libjxl requires. Metadata boxes need the container format,
// which is switched on before any output.
Bytes JxlBytes(const Picture& picture, const JxlOptions& options) {
  Require(picture.bits == 8, "JPEG XL pictures here are 8-bit");
  const bool alpha = picture.channels == 2 || picture.channels == 4;
  const bool grey = picture.channels <= 2;
  JxlEncoder* encoder = JxlEncoderCreate(nullptr);
  const bool boxes = !options.exif.empty() || !options.xmp.empty();
  if (boxes) {
    Require(JxlEncoderUseContainer(encoder, JXL_TRUE) == JXL_ENC_SUCCESS &&
                JxlEncoderUseBoxes(encoder) == JXL_ENC_SUCCESS,
            "JPEG XL container");
  }
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = picture.width;
  info.ysize = picture.height;
  info.bits_per_sample = 8;
  info.num_color_channels = grey ? 1 : 3;
  info.alpha_bits = alpha ? 8 : 0;
  info.num_extra_channels = alpha ? 1 : 0;
  // Lossless coding needs the original colour space; otherwise libjxl converts to its own, which
  // cannot be undone exactly.
  info.uses_original_profile = options.lossless ? JXL_TRUE : JXL_FALSE;
  info.orientation = static_cast<JxlOrientation>(options.orientation);
  if (options.animated) {
    info.have_animation = JXL_TRUE;
    // Ten ticks a second, so the duration of 1 set below shows each frame for a tenth of a second.
    info.animation.tps_numerator = 10;
    info.animation.tps_denominator = 1;
  }
  Require(JxlEncoderSetBasicInfo(encoder, &info) == JXL_ENC_SUCCESS, "JPEG XL basic info");
  if (!options.profile.empty()) {
    Require(JxlEncoderSetICCProfile(encoder, options.profile.data(), options.profile.size()) ==
                JXL_ENC_SUCCESS,
            "JPEG XL profile");
  } else {
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, grey ? JXL_TRUE : JXL_FALSE);
    Require(JxlEncoderSetColorEncoding(encoder, &colour) == JXL_ENC_SUCCESS, "JPEG XL colour");
  }
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(encoder, nullptr);
  if (options.lossless) {
    JxlEncoderSetFrameLossless(settings, JXL_TRUE);
  } else {
    JxlEncoderSetFrameDistance(settings, 0.5f);
  }
  // The final 0 means rows without padding, as AllRows makes them.
  const JxlPixelFormat format{picture.channels, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  const Bytes pixels = AllRows(picture, false);
  if (options.animated) {
    JxlFrameHeader header;
    JxlEncoderInitFrameHeader(&header);
    header.duration = 1;
    Require(JxlEncoderSetFrameHeader(settings, &header) == JXL_ENC_SUCCESS, "JPEG XL frame");
  }
  Require(JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()) ==
              JXL_ENC_SUCCESS,
          "JPEG XL frame");
  // The second frame is all zeros: black, and fully transparent if there is alpha. It reuses the
  // same settings and so the same duration.
  if (options.animated) {
    const Bytes black(pixels.size(), 0);
    Require(JxlEncoderAddImageFrame(settings, &format, black.data(), black.size()) ==
                JXL_ENC_SUCCESS,
            "JPEG XL second frame");
  }
  if (!options.exif.empty()) {
    Bytes box = {0, 0, 0, 0};  // the TIFF header's offset
    box.insert(box.end(), options.exif.begin(), options.exif.end());
    Require(JxlEncoderAddBox(encoder, "Exif", box.data(), box.size(), JXL_FALSE) ==
                JXL_ENC_SUCCESS,
            "JPEG XL EXIF");
  }
  if (!options.xmp.empty()) {
    Require(JxlEncoderAddBox(encoder, "xml ", options.xmp.data(), options.xmp.size(), JXL_FALSE) ==
                JXL_ENC_SUCCESS,
            "JPEG XL XMP");
  }
  // Says that no more frames or boxes will follow; without it the encoder would not finish the
  // file.
  JxlEncoderCloseInput(encoder);
  Bytes bytes(1 << 16);
  uint8_t* next = bytes.data();
  size_t available = bytes.size();
  JxlEncoderStatus status;
  while ((status = JxlEncoderProcessOutput(encoder, &next, &available)) ==
         JXL_ENC_NEED_MORE_OUTPUT) {
    // resize may move the buffer, so the position is kept as an offset and the pointer made anew.
    // From 65536 bytes the buffer doubles until everything fits.
    const size_t used = static_cast<size_t>(next - bytes.data());
    bytes.resize(bytes.size() * 2);
    next = bytes.data() + used;
    available = bytes.size() - used;
  }
  // The loop ends on an error as well as on success, so the status is checked before the unused
  // tail is cut off.
  Require(status == JXL_ENC_SUCCESS, "JPEG XL encode");
  bytes.resize(static_cast<size_t>(next - bytes.data()));
  JxlEncoderDestroy(encoder);
  return bytes;
}

// The CRC-32 that PNG uses, worked out bit by bit without a table. In a PNG chunk it covers the
// type and the data but not the length. No bytes give 0, the inverse of the starting value.
uint32_t PngCrc(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (uint8_t byte : bytes) {
    crc ^= byte;
    // The subtraction makes a mask from the lowest bit: all ones when it is 1, so the polynomial
    // is applied, and zero otherwise.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace formats_fixture
