// The colour profile of a grey picture made from the same pixels' colour
// one: the specular layer is grey, and a profile for red, green and blue
// does not belong in a grey file (readers drop it or refuse it).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace highlights::formats {

// A grey profile that gives each grey level the colour the profile
// `colour` gives the equal red, green and blue: the same white and the
// same tone curve (its green one), made by lcms2. `colour` itself when it
// is a grey profile already; empty when it is neither a grey one nor a
// colour one of tone curves and a matrix (or lcms2 cannot read it), so
// that no wrong profile is written.
std::vector<uint8_t> GreyProfileFor(std::span<const uint8_t> colour);

}  // namespace highlights::formats
