// JPEG through libjpeg-turbo: its EXIF and XMP in APP1 segments, its colour
// profile in APP2 ones.
//
// libjpeg ends the process on an error unless its handler is replaced. Here
// the handler jumps back (longjmp) into the one function that called the
// library, which holds no C++ object whose destructor the jump could skip:
// the decompressor and the bitmap live in the caller. Messages are kept,
// never printed.

// clang-format off
#include <cstddef>  // jpeglib.h needs size_t and FILE declared before it
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/formats/codec_routes.h"
#include "image/formats/orientation.h"

namespace highlights::formats::detail {
namespace {

// The error manager first, so that libjpeg's pointer to it is one to this.
struct ErrorTrap {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int savedErrno;
  // Set when the file was refused for a layout this reader does not take,
  // rather than for damage.
  bool unsupported;
};

[[noreturn]] void JumpOut(j_common_ptr common) {
  ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(common->err);
  trap->savedErrno = errno;
  (*common->err->format_message)(common, trap->message);
  std::longjmp(trap->jump, 1);
}

// Warnings that mean pixels were lost or made up (libjpeg fills what it
// cannot decode with grey and goes on) fail the read like errors; the
// others, such as stray bytes between markers, change no pixel.
bool WarningLosesPixels(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HUFF_BAD_CODE:
      return true;
    default:
      return false;
  }
}

void EmitMessage(j_common_ptr common, int level) {
  if (level < 0 && WarningLosesPixels(common->err->msg_code)) JumpOut(common);
}

void OutputNothing(j_common_ptr) {}

void InstallTrap(ErrorTrap& trap) {
  jpeg_std_error(&trap.manager);
  trap.manager.error_exit = JumpOut;
  trap.manager.emit_message = EmitMessage;
  trap.manager.output_message = OutputNothing;
  trap.message[0] = '\0';
  trap.savedErrno = 0;
  trap.unsupported = false;
}

// Every scan of a progressive file is decoded over the whole picture, so
// the scans' number multiplies the time a picture takes: a file of a few
// hundred kilobytes can hold thousands of tiny scans. Encoders write about
// ten; past this many the file is refused.
constexpr int kMostScans = 256;

// libjpeg calls this before each step of reading the scans (one row of
// blocks, or one marker); input_scan_number counts the scans begun so far.
void LimitScans(j_common_ptr common) {
  if (!common->is_decompressor) return;
  const auto* info = reinterpret_cast<j_decompress_ptr>(common);
  if (info->input_scan_number <= kMostScans) return;
  ErrorTrap* trap = reinterpret_cast<ErrorTrap*>(common->err);
  std::snprintf(trap->message, sizeof trap->message,
                "more than %d scans (encoders write about ten)", kMostScans);
  trap->unsupported = true;
  std::longjmp(trap->jump, 1);
}

// A file of several scans (progressive ones, and sequential ones that send
// their components apart) is decoded into libjpeg's buffer of coefficients
// for the whole picture before its first row comes out: 128 bytes for each
// 8x8 block of every component, taken when the decompression starts. A few
// bytes of header can claim a picture whose buffer takes gigabytes, and a
// file cut after its first scan takes all of it before it fails. So before
// the buffer is taken, the scans are walked by their markers and lengths
// alone (no data is decoded):
//  - the file must reach its end marker, as every file read in full does
//    (one without it is refused as cut short in any case);
//  - its first scan must hold a bit for each block of its components:
//    that scan sends the first coefficient of every block (progressive
//    files must begin so), each as a Huffman code of at least one bit.
//    Arithmetic coding can send a block in a small part of a bit, and is
//    held to the end marker alone.
// A file that passes takes no more than 1024 bytes of buffer for each byte
// of its first scan, and no more than the pixel limit allows.
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kTemporaryMarker = 0x01;

struct ScanWalk {
  size_t firstScanBytes = 0;
  bool reachesEnd = false;
};

// Where the entropy-coded data from `at` ends: at the next marker, that is
// a 0xFF (with any fill bytes 0xFF after it) followed by neither a stuffed
// zero nor a restart marker. The end of the bytes when there is none.
size_t EndOfScanData(std::span<const uint8_t> bytes, size_t at) {
  while (at < bytes.size()) {
    if (bytes[at] != 0xFF) {
      ++at;
      continue;
    }
    size_t next = at + 1;
    while (next < bytes.size() && bytes[next] == 0xFF) ++next;
    if (next == bytes.size()) return bytes.size();
    const uint8_t code = bytes[next];
    if (code != 0x00 && (code < JPEG_RST0 || code > JPEG_RST0 + 7)) return at;
    at = next + 1;
  }
  return bytes.size();
}

// Walks the file from the data of its first scan (`start`, just after
// that scan's header) to its end marker.
ScanWalk WalkScans(std::span<const uint8_t> bytes, size_t start) {
  ScanWalk walk;
  size_t at = EndOfScanData(bytes, start);
  walk.firstScanBytes = at - start;
  for (;;) {
    // Stray bytes before a marker are skipped, as libjpeg does; fill bytes
    // 0xFF may repeat a marker's first byte.
    while (at < bytes.size() && bytes[at] != 0xFF) ++at;
    size_t code = at + 1;
    while (code < bytes.size() && bytes[code] == 0xFF) ++code;
    if (code >= bytes.size()) break;
    const uint8_t marker = bytes[code];
    if (marker == JPEG_EOI) {
      walk.reachesEnd = true;
      break;
    }
    at = code + 1;
    // Markers without a length: restarts and the private TEM.
    if ((marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7) || marker == kTemporaryMarker) continue;
    if (at + 2 > bytes.size()) break;
    const size_t length = size_t{bytes[at]} << 8 | bytes[at + 1];
    if (length < 2 || length > bytes.size() - at) break;
    at += length;
    if (marker == kStartOfScan) at = EndOfScanData(bytes, at);
  }
  return walk;
}

// Whether a file of several scans holds enough for its buffer of
// coefficients to be taken (see ScanWalk); the reason when it does not.
FormatStatus CheckScansHoldPicture(const jpeg_decompress_struct& info,
                                   std::span<const uint8_t> bytes) {
  const size_t start = static_cast<size_t>(info.src->next_input_byte - bytes.data());
  const ScanWalk walk = WalkScans(bytes, start);
  uint64_t blocks = 0;
  for (int c = 0; c < info.comps_in_scan; ++c) {
    blocks += uint64_t{info.cur_comp_info[c]->width_in_blocks} *
              info.cur_comp_info[c]->height_in_blocks;
  }
  if (!info.arith_code && uint64_t{walk.firstScanBytes} * 8 < blocks) {
    return Failure(FormatError::kDamaged,
                   "its first scan of " + std::to_string(walk.firstScanBytes) +
                       " bytes cannot hold the " + std::to_string(blocks) + " blocks of a " +
                       std::to_string(info.image_width) + "x" +
                       std::to_string(info.image_height) + " picture");
  }
  // The words libjpeg gives a file without its end marker.
  if (!walk.reachesEnd) return Failure(FormatError::kDamaged, "Premature end of JPEG file");
  return {};
}

constexpr int kExifMarker = JPEG_APP0 + 1;

struct Decompressor {
  jpeg_decompress_struct info{};
  ErrorTrap trap;
  jpeg_progress_mgr progress{};
  bool created = false;
  ~Decompressor() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

// What the header pass learns. Filled by plain C code only.
struct HeaderFacts {
  JOCTET* profile = nullptr;  // malloc'ed by libjpeg
  unsigned profileLength = 0;
};

// Reads the markers and the frame header. False, with the reason in the
// trap, when libjpeg gives up.
bool ReadHeader(Decompressor& jpeg, const uint8_t* data, size_t size, HeaderFacts& facts) {
  if (setjmp(jpeg.trap.jump) != 0) return false;
  jpeg_create_decompress(&jpeg.info);
  jpeg.created = true;
  jpeg.progress.progress_monitor = LimitScans;
  jpeg.info.progress = &jpeg.progress;
  jpeg_mem_src(&jpeg.info, data, static_cast<unsigned long>(size));
  jpeg_save_markers(&jpeg.info, kExifMarker, 0xFFFF);
  jpeg_save_markers(&jpeg.info, JPEG_APP0 + 2, 0xFFFF);  // ICC profile pieces
  jpeg_read_header(&jpeg.info, TRUE);
  if (!jpeg_read_icc_profile(&jpeg.info, &facts.profile, &facts.profileLength)) {
    facts.profile = nullptr;
    facts.profileLength = 0;
  }
  return true;
}

// Reads the markers up to the first scan and keeps none of them, for the
// frame header's size alone.
bool ReadFrameHeader(Decompressor& jpeg, const uint8_t* data, size_t size) {
  if (setjmp(jpeg.trap.jump) != 0) return false;
  jpeg_create_decompress(&jpeg.info);
  jpeg.created = true;
  jpeg_mem_src(&jpeg.info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&jpeg.info, TRUE);
  return true;
}

// Starts the decompression. A file of several scans (progressive ones) is
// read whole here, every scan into libjpeg's buffer of coefficients, so a
// file cut short or damaged fails before the bitmap is taken.
bool StartRows(Decompressor& jpeg) {
  if (setjmp(jpeg.trap.jump) != 0) return false;
  jpeg.info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&jpeg.info);
  return true;
}

// Decodes every row straight into the bitmap, bottom row last in memory
// first: libjpeg-turbo writes blue, green, red itself, from colour and grey
// files alike.
bool ReadRows(Decompressor& jpeg, uint8_t* pixels, size_t rowStride, uint32_t height) {
  if (setjmp(jpeg.trap.jump) != 0) return false;
  while (jpeg.info.output_scanline < jpeg.info.output_height) {
    JSAMPROW row = pixels + (height - 1 - jpeg.info.output_scanline) * rowStride;
    jpeg_read_scanlines(&jpeg.info, &row, 1);
  }
  jpeg_finish_decompress(&jpeg.info);
  return true;
}

// APP1 segments hold the EXIF block after "Exif\0\0" and the XMP packet
// after its namespace's name; the first of each is kept.
constexpr char kExifSignature[] = "Exif\0";                       // and the terminator: 6 bytes
constexpr char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // with its terminator

bool SegmentStartsWith(const jpeg_marker_struct& marker, const char* signature, size_t length) {
  return marker.marker == kExifMarker && marker.data_length > length &&
         std::memcmp(marker.data, signature, length) == 0;
}

void CopyMetadata(const jpeg_decompress_struct& info, DecodedImage& decoded) {
  for (jpeg_saved_marker_ptr marker = info.marker_list; marker != nullptr; marker = marker->next) {
    if (decoded.exif.empty() && SegmentStartsWith(*marker, kExifSignature, sizeof kExifSignature)) {
      decoded.exif.assign(marker->data + sizeof kExifSignature, marker->data + marker->data_length);
    } else if (decoded.xmp.empty() &&
               SegmentStartsWith(*marker, kXmpSignature, sizeof kXmpSignature)) {
      decoded.xmp.assign(marker->data + sizeof kXmpSignature, marker->data + marker->data_length);
    }
  }
}

// Writes an APP1 segment of `signature` and `data` where the two fit in
// one; a longer block is left out.
void WriteApp1(jpeg_compress_struct& info, const char* signature, size_t length,
               std::span<const uint8_t> data) {
  constexpr size_t kLargestSegment = 65533;
  if (data.empty() || data.size() > kLargestSegment - length) return;
  jpeg_write_m_header(&info, kExifMarker, static_cast<unsigned>(length + data.size()));
  for (size_t i = 0; i < length; ++i) jpeg_write_m_byte(&info, signature[i]);
  for (const uint8_t byte : data) jpeg_write_m_byte(&info, byte);
}

FormatStatus TrapFailure(const ErrorTrap& trap) {
  return Failure(trap.unsupported ? FormatError::kUnsupportedImage : FormatError::kDamaged,
                 trap.message);
}

struct Compressor {
  jpeg_compress_struct info{};
  ErrorTrap trap;
  bool created = false;
  ~Compressor() {
    if (created) jpeg_destroy_compress(&info);
  }
};

// Rows for a grey picture whose palette levels are not the indices
// themselves are mapped through `greyRow`, one row at a time.
struct EncodeJob {
  const PictureView* view;
  std::FILE* file;
  uint8_t* greyRow;
};

bool WriteRows(Compressor& jpeg, const EncodeJob& job) {
  if (setjmp(jpeg.trap.jump) != 0) return false;
  const PictureView& view = *job.view;
  jpeg_create_compress(&jpeg.info);
  jpeg.created = true;
  jpeg_stdio_dest(&jpeg.info, job.file);
  jpeg.info.image_width = view.width;
  jpeg.info.image_height = view.height;
  jpeg.info.input_components = view.grey ? 1 : 3;
  jpeg.info.in_color_space = view.grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_set_defaults(&jpeg.info);
  jpeg_set_quality(&jpeg.info, view.quality, TRUE);
  // At high qualities the colour keeps full resolution: a highlight's edge
  // is where the colour changes fastest.
  if (!view.grey && view.quality >= 90) {
    for (int c = 0; c < jpeg.info.num_components; ++c) {
      jpeg.info.comp_info[c].h_samp_factor = 1;
      jpeg.info.comp_info[c].v_samp_factor = 1;
    }
  }
  jpeg_start_compress(&jpeg.info, TRUE);
  WriteApp1(jpeg.info, kExifSignature, sizeof kExifSignature, view.exif);
  WriteApp1(jpeg.info, kXmpSignature, sizeof kXmpSignature, view.xmp);
  if (!view.iccProfile.empty()) {
    jpeg_write_icc_profile(&jpeg.info, view.iccProfile.data(),
                           static_cast<unsigned>(view.iccProfile.size()));
  }
  while (jpeg.info.next_scanline < jpeg.info.image_height) {
    const uint32_t y = jpeg.info.next_scanline;
    JSAMPROW row = const_cast<uint8_t*>(view.Row(y));
    if (view.grey && !view.identityLevels) {
      GreyRow(view, y, job.greyRow);
      row = job.greyRow;
    }
    jpeg_write_scanlines(&jpeg.info, &row, 1);
  }
  jpeg_finish_compress(&jpeg.info);
  return true;
}

}  // namespace

void DecodeJpeg(std::span<const uint8_t> bytes, const ReadLimits& limits, DecodedImage& decoded) {
  Decompressor jpeg;
  InstallTrap(jpeg.trap);
  jpeg.info.err = &jpeg.trap.manager;
  HeaderFacts facts;
  if (!ReadHeader(jpeg, bytes.data(), bytes.size(), facts)) {
    decoded.status = TrapFailure(jpeg.trap);
    return;
  }
  std::unique_ptr<JOCTET, decltype(&std::free)> profile(facts.profile, &std::free);
  const jpeg_decompress_struct& info = jpeg.info;
  decoded.status = CheckPictureSize(info.image_width, info.image_height, limits);
  if (!decoded.status.ok()) return;
  if (info.jpeg_color_space == JCS_GRAYSCALE) {
    AddNote(decoded, Note::kGreyToRgb);
  } else if (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB) {
    decoded.status = Failure(FormatError::kUnsupportedModel,
                             info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK
                                 ? "CMYK JPEG"
                                 : "JPEG colour space without red, green and blue");
    return;
  }
  if (profile != nullptr)
    decoded.iccProfile.assign(profile.get(), profile.get() + facts.profileLength);
  CopyMetadata(info, decoded);

  if (jpeg_has_multiple_scans(&jpeg.info)) {
    decoded.status = CheckScansHoldPicture(info, bytes);
    if (!decoded.status.ok()) return;
  }
  // A lent bitmap waits for the scans; a new one is taken once they are in.
  std::unique_ptr<DibImage> lent = std::move(decoded.image);
  if (!StartRows(jpeg)) {
    decoded.status = TrapFailure(jpeg.trap);
    return;
  }
  // Every row is read in full (or the read fails), so a bitmap lent for
  // the decode need not be cleared.
  decoded.image = NewPicture(info.image_width, info.image_height, std::move(lent));
  if (decoded.image == nullptr) {
    decoded.status = Failure(FormatError::kNoMemory);
    return;
  }
  if (!ReadRows(jpeg, decoded.image->pixels, decoded.image->rowStride, info.image_height)) {
    decoded.status = TrapFailure(jpeg.trap);
    return;
  }
  decoded.status = OrientByExif(decoded);
}

PrefixSizeProbe ProbeJpegSize(std::span<const uint8_t> firstBytes) {
  Decompressor jpeg;
  InstallTrap(jpeg.trap);
  jpeg.info.err = &jpeg.trap.manager;
  if (!ReadFrameHeader(jpeg, firstBytes.data(), firstBytes.size())) {
    // libjpeg's memory source reports the end of its bytes as a warning,
    // which the trap takes for an error: the markers went on past them.
    return {std::nullopt, jpeg.trap.manager.msg_code == JWRN_JPEG_EOF};
  }
  return {PictureSize{jpeg.info.image_width, jpeg.info.image_height}, false};
}

FormatStatus EncodeJpeg(const PictureView& view, std::FILE* file) {
  Compressor jpeg;
  InstallTrap(jpeg.trap);
  jpeg.info.err = &jpeg.trap.manager;
  std::vector<uint8_t> greyRow(view.grey ? view.width : 0);
  errno = 0;
  if (!WriteRows(jpeg, EncodeJob{&view, file, greyRow.data()})) {
    if (std::ferror(file)) {
      return Failure(FormatError::kWriteFailed, WriteFailureReason(jpeg.trap.savedErrno));
    }
    return Failure(FormatError::kEncodeFailed, jpeg.trap.message);
  }
  if (std::ferror(file)) return Failure(FormatError::kWriteFailed, WriteFailureReason(errno));
  return {};
}

}  // namespace highlights::formats::detail
