#pragma once
// What the camera window's controller files share: items read from a camera's properties, the
// names of the offset, gain and gamma groups, and the table of what a connection restores.

#include "Common/connection_restore.h"
#include "Common/device.h"
#include "Common/property.h"
#include "camera/camera_view.h"

#include <memory>
#include <vector>

namespace zeta::camera {

// The cooler box's text for a cooler switched off.
inline constexpr const char* kOff = "Off";

inline std::shared_ptr<INDIGO::NumberItem> numberItem(const std::shared_ptr<INDIGO::Property>& property,
                                                      const char* name) {
    return property ? property->item<INDIGO::NumberItem>(name) : nullptr;
}

inline std::shared_ptr<INDIGO::SwitchItem> switchItem(const std::shared_ptr<INDIGO::Property>& property,
                                                      const char* name) {
    return property ? property->item<INDIGO::SwitchItem>(name) : nullptr;
}

struct GroupNames {
    const char* property;
    const char* item;
    const char* setting;
};

inline GroupNames namesOf(Group group) {
    switch (group) {
    case Group::Offset:
        return {"CCD_OFFSET", "OFFSET", "offset"};
    case Group::Gain:
        return {"CCD_GAIN", "GAIN", "gain"};
    case Group::Gamma:
        break;
    }
    return {"CCD_GAMMA", "GAMMA", "gamma"};
}

// Whether the device has defined a property of that name, as the restore asks.
inline zeta::common::ConnectionRestore::Has propertiesOf(const std::shared_ptr<INDIGO::Device>& device) {
    return [device](std::string_view name) {
        return device->property(name) != nullptr;
    };
}

// The restore of the camera's connection: its own steps, then the window's (more).
std::vector<zeta::common::RestoreStep> cameraRestoreTable(std::vector<zeta::common::RestoreStep> more);

} // namespace zeta::camera
