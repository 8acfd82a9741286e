#pragma once
// What a window sends its device again when the device reports itself connected, and when.
// The window gives a table of steps, each with the properties it needs; the restore says which
// steps to run, and the window runs them (it alone talks to the device):
// - at the connection report, the steps whose properties the device has then;
// - at the definition of a property that comes later (most devices define their properties
//   only after reporting the connection), the steps it completes;
// each step once per connection, so that definitions sent again change nothing.
// It also holds, per device and for this run of the application, the values the user chose
// in the window that the device keeps no record of for us (binning, sub-frame, filter): a
// device that comes back (its server restarted, the camera plugged in again) gets them again,
// and a refusal is caught, so that the window can say which one did not come back.
//
// Any thread: reports arrive on the bus queue, the user's choices on the main queue.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeta::common {

struct RestoreStep {
    int id = 0;                 // the window's own name for the step
    std::string_view property;  // defined for the step to run
    std::string_view with = {}; // also needed, when not empty
};

class ConnectionRestore {
public:
    using Has = std::function<bool(std::string_view)>;
    using Values = std::vector<std::pair<std::string, double>>;

    explicit ConnectionRestore(std::vector<RestoreStep> table);

    // The device reported itself connected: the steps to run now, in table order; none
    // when this connection was reported already (Busy, then Ok).
    std::optional<std::vector<int>> connected(const Has& has);
    // A property of the connected device was defined: the steps it completes, not run yet in
    // this connection. Nothing before the connection was reported.
    std::vector<int> defined(std::string_view property, const Has& has);
    // The device disconnected, or the window let it go: the next connection restores anew.
    void reset();
    // The connection report has been taken since the last reset.
    bool applied() const;

    // The user chose these values of the property of this device in the window.
    void hold(const std::string& device, std::string_view property, Values values);
    std::optional<Values> held(const std::string& device, std::string_view property) const;
    // Held values were sent again: the device's reports of the property answer.
    void sent(std::string_view property, Values values);
    // A settled report (not Busy) of the property: the values sent when the device refuses
    // them (alert); nothing otherwise. A report of the values sent ends the wait for the
    // answer; one of others leaves it waiting, as the device's own reports (a device sets
    // itself up as it connects) may cross the request. Each send is refused once at most.
    std::optional<Values> refused(std::string_view property, bool alert, const Values& reported);

private:
    mutable std::mutex mutex_;
    const std::vector<RestoreStep> table_;
    bool applied_ = false;
    std::vector<bool> done_;
    std::map<std::string, std::map<std::string, Values, std::less<>>, std::less<>> held_;
    std::map<std::string, Values, std::less<>> sent_;
};

} // namespace zeta::common
