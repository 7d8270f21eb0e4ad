// What the seed writers share: a seed is a named file of bytes, and each
// writer's main writes its seeds into the directory named on its command
// line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Seed {
  const char* name;
  std::vector<uint8_t> bytes;
};

// The whole of a seed writer's main: 0 when every seed is written, 1 when
// one cannot be, 2 when the command line is not one directory.
inline int WriteSeedCorpus(int argc, char** argv, const std::vector<Seed>& seeds) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  for (const Seed& seed : seeds) {
    const std::string path = std::string(argv[1]) + "/" + seed.name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(seed.bytes.data(), 1, seed.bytes.size(),
                                                        file) == seed.bytes.size();
    if (file == nullptr || std::fclose(file) != 0 || !written) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
      return 1;
    }
  }
  return 0;
}
