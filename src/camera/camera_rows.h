#pragma once
// Which rows the camera window shows for the selected camera: a camera with DSLR settings gets
// the DSLR popups (and the gain, gamma and cooler it may have); a camera without them (an
// astronomy camera) gets the frame type, offset, gain, gamma, cooler, binning and frame it has;
// every camera gets the sensor line. A row the camera lacks is hidden, never shown empty.

#include <functional>
#include <string_view>

namespace zeta::camera {

struct CameraRows {
    bool dslr = false; // the ten DSLR popups and the battery
    bool mode = false;
    bool frameType = false;
    bool offset = false;
    bool gain = false;
    bool gamma = false;
    bool cooler = false;
    bool binning = false;
    bool frame = false;  // the frame region's four boxes
    bool sensor = false; // the sensor line, which says so when the camera gives no sensor
    bool operator==(const CameraRows&) const = default;
};

// has answers whether the camera defines the property of that name. A camera that has not
// defined CCD_EXPOSURE yet (not connected) gets the rows of no camera: none of them, as a
// camera's kind is not known before.
CameraRows cameraRows(const std::function<bool(std::string_view)>& has);

} // namespace zeta::camera
