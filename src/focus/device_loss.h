#pragma once
// What the focuser and filter-wheel windows say of a device they lost without the user's
// choice: why (disconnected elsewhere, its connection lost, gone from the bus) and how it comes
// back, in the window and in the log.

#include "Common/device.h"
#include "Common/indigo_client.h"

#include <memory>
#include <string>

namespace zeta::focus {

enum class DeviceLoss { DisconnectedElsewhere, ConnectionLost, WentAway };

std::string deviceLossNotice(const std::string& name, DeviceLoss loss);

// How a device that reports itself disconnected was lost: a connection that failed reports
// Alert.
DeviceLoss disconnection(const INDIGO::Device& device);

// Said in the view (its showNotice()) and the log; either may be absent.
template <class View>
void tellLoss(const std::shared_ptr<INDIGO>& indigo, View* view, const std::string& name, DeviceLoss loss) {
    const std::string notice = deviceLossNotice(name, loss);
    if (indigo) indigo->message(notice);
    if (view) view->showNotice(notice);
}

// The device awaited is connected again and the window takes it up: the notice goes.
template <class View>
void tellTakenUp(const std::shared_ptr<INDIGO>& indigo, View* view, const std::string& name) {
    if (view) view->showNotice({});
    if (indigo) indigo->message("'" + name + "' is connected again: taken up");
}

} // namespace zeta::focus
