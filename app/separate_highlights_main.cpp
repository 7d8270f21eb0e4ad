// The console tool: separates "../images/fruit.bmp" into "Idf.bmp" (diffuse)
// and "Isp.bmp" (specular), relative to the working directory.
#include "app/console_tool.h"
#include "app/interrupt_cleanup.h"

int main(int /*argc*/, char** /*argv*/, char** /*envp*/) {
  // Static: the signal handler may reach them until the very end.
  static highlights::app::TemporaryRegistry temporaries;
  static highlights::app::SavedTerminal terminal;
  highlights::app::InstallInterruptCleanup(&temporaries, &terminal);
  const int result = highlights::app::SeparateHighlights(
      "../images/fruit.bmp", "Idf.bmp", "Isp.bmp", 0.5, 0.3, {&temporaries, &terminal});
  return result == 0 ? 0 : 1;
}
