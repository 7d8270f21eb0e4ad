// Separates one picture file with the installed library:
//
//   separate_picture INPUT.bmp DIFFUSE.bmp SPECULAR.bmp
#include <highlights/highlights.h>

#include <cstdio>
#include <utility>

// Exits with 2 for a wrong argument count, 1 when reading, separating or writing fails, and 0 once
// both pictures are written.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s INPUT DIFFUSE SPECULAR\n", argv[0]);
    return 2;
  }
  highlights::Image picture, diffuse, specular;
  if (const highlights::FileResult read = highlights::Read(argv[1], picture); !read) {
    std::fprintf(stderr, "%s: %s\n", argv[1], read.reason);
    return 1;
  }
  highlights::Options options;
  options.percentile = 0.5;
  options.threshold = 0.3;
  const highlights::Result result =
      highlights::Separate(picture.view(), diffuse, specular, options);
  // A failed separation carries an error code that ErrorMessage turns into text, while file
  // results bring their own reason.
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", argv[1], highlights::ErrorMessage(result.error));
    return 1;
  }
  // The diffuse picture is written first, so a failure on the specular one leaves the diffuse file
  // already written.
  for (const auto& [path, image] : {std::pair{argv[2], &diffuse}, std::pair{argv[3], &specular}}) {
    if (const highlights::FileResult written = highlights::Write(path, image->view()); !written) {
      std::fprintf(stderr, "%s: %s\n", path, written.reason);
      return 1;
    }
  }
  std::printf("%dx%d: %d clusters\n", picture.width(), picture.height(), result.clusterCount);
  return 0;
}
