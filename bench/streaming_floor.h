// The streaming floor: the least a pass over an image must cost.
#pragma once

#include <cstddef>
#include <cstdint>

// One pass that reads the 3N input samples and writes 3N + N bytes: the
// per-pixel minimum, maximum and range, and a mask of minima above 127. As
// fast as that traffic allows (16 pixels per operation), so that the
// separation pass can be measured against it.
void StreamingFloor(const uint8_t* inputSamples, size_t pixelCount, uint8_t* minPlane,
                    uint8_t* maxPlane, uint8_t* rangePlane, uint8_t* maskPlane);
