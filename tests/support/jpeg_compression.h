// libjpeg's compressor as the format fixtures and the codec benchmark use
// it: the library's own error handler, its default settings at a given
// quality, and every component at full resolution (no colour subsampling).
#pragma once

// clang-format off
#include <cstddef>  // jpeglib.h needs size_t and FILE declared before it
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <vector>

// How the coefficients are sent: in one scan, or progressively, by
// libjpeg's own script of scans or by `script`.
struct JpegScans {
  bool progressive = false;
  const jpeg_scan_info* script = nullptr;
  int count = 0;
};

class JpegCompression {
 public:
  // Starts compressing a `width` x `height` picture of `components`
  // interleaved 8-bit samples a pixel in `space`: into memory, or to `file`
  // when one is given.
  JpegCompression(uint32_t width, uint32_t height, int components, J_COLOR_SPACE space, int quality,
                  std::FILE* file = nullptr, const JpegScans& scans = {}) {
    info_.err = jpeg_std_error(&errors_);
    jpeg_create_compress(&info_);
    if (file != nullptr) {
      jpeg_stdio_dest(&info_, file);
    } else {
      jpeg_mem_dest(&info_, &buffer_, &size_);
    }
    info_.image_width = width;
    info_.image_height = height;
    info_.input_components = components;
    info_.in_color_space = space;
    jpeg_set_defaults(&info_);
    jpeg_set_quality(&info_, quality, TRUE);
    for (int c = 0; c < info_.num_components; ++c) {
      info_.comp_info[c].h_samp_factor = 1;
      info_.comp_info[c].v_samp_factor = 1;
    }
    if (scans.script != nullptr) {
      info_.scan_info = scans.script;
      info_.num_scans = scans.count;
    } else if (scans.progressive) {
      jpeg_simple_progression(&info_);
    }
    jpeg_start_compress(&info_, TRUE);
  }
  ~JpegCompression() {
    jpeg_destroy_compress(&info_);
    std::free(buffer_);
  }
  JpegCompression(const JpegCompression&) = delete;
  JpegCompression& operator=(const JpegCompression&) = delete;

  // For markers, written before the first row.
  jpeg_compress_struct* info() { return &info_; }
  // The next row, top row first.
  void WriteRow(const uint8_t* samples) {
    JSAMPROW row = const_cast<uint8_t*>(samples);
    jpeg_write_scanlines(&info_, &row, 1);
  }
  // Ends the picture; the bytes when it went into memory, else none.
  std::vector<uint8_t> Finish() {
    jpeg_finish_compress(&info_);
    return std::vector<uint8_t>(buffer_, buffer_ + size_);
  }

 private:
  jpeg_compress_struct info_{};
  jpeg_error_mgr errors_{};
  unsigned char* buffer_ = nullptr;
  unsigned long size_ = 0;
};
