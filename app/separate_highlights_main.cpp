// The console tool: separates "../images/fruit.bmp" into "Idf.bmp" (diffuse)
// and "Isp.bmp" (specular), relative to the working directory.
#include "separation/separate_highlights.h"

int main(int /*argc*/, char** /*argv*/, char** /*envp*/) {
  const int result =
      highlights::SeparateHighlights("../images/fruit.bmp", "Idf.bmp", "Isp.bmp", 0.5, 0.3);
  return result == 0 ? 0 : 1;
}
