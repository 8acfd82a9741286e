#pragma once
// The raw file a simulated body writes beside or instead of its JPEG: the star field, at half
// the picture's size each way, as 14-bit samples under a red-green-blue colour filter, laid out
// as a DNG (a TIFF that raw readers take whatever body wrote it), with the CR2 mark at byte 8
// where the body is a Canon. Raw readers (LibRaw's tools) open it as the body's own picture.

#include "platform/camera/star_field.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zeta::platform {

struct SimulatedRawBody {
    std::string make;
    std::string model;
    bool cr2Mark = false;
};

// Empty when the picture's size is below 2 x 2.
std::vector<std::uint8_t> simulatedRaw(const StarFieldScene& picture, const SimulatedRawBody& body);

} // namespace zeta::platform
