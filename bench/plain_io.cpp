// The plain input and output of the separation tool, and nothing else: reads
// an input file whole, then writes two files of the given sizes. The tool's
// whole-run benchmark measures the tool against this.
//
//   plain_io INPUT OUTPUT1 BYTES1 OUTPUT2 BYTES2
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: plain_io INPUT OUTPUT1 BYTES1 OUTPUT2 BYTES2\n");
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return 1;
  std::fseek(in, 0, SEEK_END);
  const long inputBytes = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  if (inputBytes < 0) return 1;
  auto* input = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(inputBytes) + 1));
  const bool read = input != nullptr && std::fread(input, 1, static_cast<size_t>(inputBytes), in) ==
                                            static_cast<size_t>(inputBytes);
  std::fclose(in);
  if (!read) return 1;

  // The outputs are written straight from the input's buffer: the least
  // any program producing files of these sizes must do.
  for (int i = 0; i < 2; ++i) {
    const size_t bytes = std::strtoull(argv[3 + 2 * i], nullptr, 10);
    std::FILE* out = std::fopen(argv[2 + 2 * i], "wb");
    if (out == nullptr) return 1;
    bool written = true;
    for (size_t done = 0; done < bytes && written;) {
      const size_t chunk = std::min(bytes - done, static_cast<size_t>(inputBytes));
      written = chunk > 0 && std::fwrite(input, 1, chunk, out) == chunk;
      done += chunk;
    }
    if (std::fclose(out) != 0 || !written) return 1;
  }
  std::free(input);
  return 0;
}
