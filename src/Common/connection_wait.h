#pragma once
// The connection requests a window sent to its device that the device has not answered with
// a connected report yet. While one is outstanding, a report of the device disconnected is
// its old state or the answer to the window's own disconnect (the same device chosen again,
// perhaps just as it came back and was taken up), not the device going away.
//
// Any thread: the window asks on the main queue, the reports arrive on the bus queue.

#include "Common/device.h"
#include "Common/property.h"

#include <atomic>

namespace zeta::common {

class ConnectionWait {
public:
    // The window asked its device to connect: the same device as before (one more request
    // outstanding) or another one (this request only).
    void requested(bool sameDevice) {
        if (sameDevice)
            outstanding_.fetch_add(1);
        else
            outstanding_.store(1);
    }
    // The window has no device.
    void clear() { outstanding_.store(0); }
    // The device reported itself connected: one request answered. Only a settled report
    // answers: a device whose last session is still closing reports itself connecting (Busy)
    // before the answer to that disconnection comes in.
    void answered(const INDIGO::Device& device) {
        const auto connection = device.connectionProperty();
        if (connection && connection->state() == INDIGO_BUSY_STATE) return;
        int count = outstanding_.load();
        while (count > 0 && !outstanding_.compare_exchange_weak(count, count - 1)) {}
    }
    bool waiting() const { return outstanding_.load() > 0; }

private:
    std::atomic<int> outstanding_{0};
};

} // namespace zeta::common
