// The plain input and output of the separation tools, and nothing else: the
// project's own read of the input and write of both outputs, without the
// separation between them. The input is read by the same reader the tools
// use (BMP by the project's codec, other formats by their libraries); the
// outputs (a 24-bit diffuse picture, the input itself here, and an 8-bit
// grey specular layer of the same size) are encoded in the format their
// names ask for into temporaries beside them, each encoded and flushed to
// the disk on a thread of its own, and put in place together, exactly as
// the tools save theirs. The whole-run benchmark measures each tool
// against this.
//
//   plain_io INPUT DIFFUSE SPECULAR
#include <cstring>
#include <memory>
#include <thread>

#include "image/formats/image_formats.h"
#include "image/replacing_file.h"

using namespace highlights;

namespace fmt = highlights::formats;

namespace {

// Encodes `image` into the temporary of `output` in its target's format.
void Encode(DibImage& image, highlights::PendingOutput& output) {
  if (output.stream() == nullptr) return;
  const fmt::Format format = fmt::FormatForPath(output.target()).value_or(fmt::Format::kBmp);
  const fmt::FormatStatus status = fmt::WriteImage(image, format, output.stream());
  if (!status.ok()) output.Fail(0, status.Describe().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  fmt::DecodedImage decoded = fmt::ReadImageFile(argv[1]);
  if (!decoded.status.ok()) return 1;
  DibImage& diffuse = *decoded.image;
  DibImage specular(diffuse.header.biWidth, diffuse.header.biHeight, 8, kFileTypeBmp);
  if (specular.pixels == nullptr) return 1;
  specular.FillGrayPalette();
  std::memset(
      specular.pixels, 0,
      static_cast<size_t>(specular.rowStride) * static_cast<size_t>(specular.header.biHeight));

  highlights::PendingOutput diffuseOutput(argv[2]);
  highlights::PendingOutput specularOutput(argv[3]);
  std::thread specularWriter([&] {
    Encode(specular, specularOutput);
    specularOutput.Finish();
  });
  Encode(diffuse, diffuseOutput);
  diffuseOutput.Finish();
  specularWriter.join();
  highlights::PendingOutput* const outputs[] = {&diffuseOutput, &specularOutput};
  return highlights::CommitTogether(outputs) ? 0 : 1;
}
