// SeparationWorkspace: every buffer of one separation, owned in one place.
//
// The run allocates all of them before the clock starts, so the timed pass
// allocates nothing. Every plane is indexed by pixel number p (column-major,
// see RawImage); colour buffers hold red, green, blue at 3p, 3p + 1, 3p + 2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "separation/chroma_point.h"
#include "separation/cluster_scratch.h"
#include "separation/colour_table.h"
#include "separation/highlight_list.h"
#include "separation/intensity_ratio.h"
#include "separation/plane.h"

struct SeparationWorkspace {
  int32_t width = 0;
  int32_t height = 0;
  size_t pixelCount = 0;

  Plane<uint8_t> inputSamples;    // 3N: the input, red, green, blue
  Plane<uint8_t> diffuseSamples;  // 3N: starts as a copy of the input
  Plane<uint8_t> specularPlane;   // N
  Plane<uint8_t> minPlane;        // N
  Plane<uint8_t> maxPlane;        // N
  Plane<uint8_t> rangePlane;      // N
  Plane<uint8_t> maskPlane;       // N: 1 for a highlight pixel
  Plane<uint8_t> labelPlane;      // N: cluster label, 0 for none

  // The highlight pixels packed into runs and colours (room for a run and a
  // colour per pixel; only as much as the image needs is ever written, and
  // so mapped).
  Plane<uint32_t> runStarts;
  Plane<uint32_t> runEnds;
  Plane<uint32_t> runColours;
  Plane<uint32_t> colourSamples;
  Plane<uint32_t> colourPixels;
  Plane<ChromaPoint> colourPoints;
  Plane<uint16_t> colourPairs;
  Plane<uint8_t> colourLabels;
  Plane<uint8_t> colourSpecular;
  ColourTable colourTable;
  ClusterScratch clusterScratch;
  RatioScratch ratioScratch;

  // The list over the arrays above, empty.
  HighlightList Highlights() const {
    HighlightList list;
    list.runStarts = runStarts.get();
    list.runEnds = runEnds.get();
    list.runColours = runColours.get();
    list.colourSamples = colourSamples.get();
    list.colourPixels = colourPixels.get();
    list.points = colourPoints.get();
    list.pairs = colourPairs.get();
    list.labels = colourLabels.get();
    return list;
  }
};

// The largest image the separation handles: the width and height must fit
// the raw record's 16-bit fields and 3 x width x height must fit 32 bits.
bool SeparationSizeSupported(int32_t width, int32_t height);

// Allocates every buffer for a width x height image, all zero. False (and
// nothing kept) when the size is not supported or memory runs out.
bool AllocateWorkspace(SeparationWorkspace& workspace, int32_t width, int32_t height);

// Makes the diffuse buffer a copy of the input and clears the specular plane,
// ready for a pass.
void ResetOutputs(SeparationWorkspace& workspace);

// Writes the planes that every pass fills from end to end, so that the
// system maps their memory now rather than inside the timed pass. Their
// content is unchanged (zero).
void MapFilledPlanes(SeparationWorkspace& workspace);
