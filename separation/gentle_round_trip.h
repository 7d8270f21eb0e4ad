// The gentle method's round trip through planes in pixel order, for the
// run: its bitmaps turned into the planes the gentle pass takes and back.
#pragma once

namespace highlights {
class DibImage;
struct SeparationOutcome;
}  // namespace highlights

namespace highlights::detail {

// The gentle method works on planes in pixel order: the input is turned
// into them before the clock and the outputs taken back from them after it.
bool SeparateGentlyInPlanes(const DibImage& input, DibImage& diffuse, DibImage& specular,
                            int threads, SeparationOutcome& outcome);

}  // namespace highlights::detail
