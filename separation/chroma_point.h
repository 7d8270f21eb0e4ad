// ChromaPoint: a highlight pixel's place in the plane of chromaticities.
#pragma once

struct ChromaPoint {
  double minChroma;  // smallest of the pixel's three chromaticities
  double maxChroma;  // largest of them
};
