/*
 * Builds the user-facing notice for each way a device can be lost. It classifies a disconnection
 * by the state of the device's connection property.
 */
#include "focus/device_loss.h"

#include "Common/property.h"

namespace zeta::focus {

std::string deviceLossNotice(const std::string& name, DeviceLoss loss) {
    switch (loss) {
    case DeviceLoss::DisconnectedElsewhere:
        // Elsewhere: another client, or the camera window letting go of the camera it belongs to.
        return "'" + name + "' was disconnected elsewhere. It is taken up again once it is connected again.";
    case DeviceLoss::ConnectionLost:
        return "'" + name + "' lost its connection. It is taken up again once it is connected again.";
    case DeviceLoss::WentAway:
        // Breaks to the shared return below, which also answers any value outside the enumerators.
        break;
    }
    return "'" + name + "' went away. It is taken up again when it comes back.";
}

DeviceLoss disconnection(const INDIGO::Device& device) {
    const auto connection = device.connectionProperty();
    // A device with no connection property counts as disconnected elsewhere.
    return connection && connection->state() == INDIGO_ALERT_STATE ? DeviceLoss::ConnectionLost
                                                                   : DeviceLoss::DisconnectedElsewhere;
}

} // namespace zeta::focus
