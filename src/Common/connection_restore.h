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
// And what the device held of the restored properties, whoever had set them: a device that
// went away without the user's choice and comes back (a driver started again has its
// defaults) is given back what it held, in place of the stored settings and the choices.
//
// Any thread: reports arrive on the bus queue, the user's choices on the main queue.

#include "indigo/indigo_bus.h"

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
    // Number items with their values; switch items with 1 (on) or 0.
    using Values = std::vector<std::pair<std::string, double>>;
    // Where values sent again come from: the user's choice in the window in this run, or what
    // the device held when it went away (set by someone else).
    enum class Source { Chosen, HeldBefore };
    struct Restore {
        Values values;
        Source source;
        // What the device last reported of the property in this connection before it answered
        // these (when it was sent them, or in its own reports since): what it goes on holding
        // once it refuses them.
        std::optional<Values> before = std::nullopt;
    };
    // How a device reports a property: settled (Ok), taken for now (Idle: an INDI driver
    // echoes the values asked before it checks them, and may still refuse them), or refused
    // (Alert).
    enum class Report { Ok, Idle, Alert };
    // A settled state (not Busy) as a report.
    static Report reportOf(indigo_property_state state) {
        return state == INDIGO_ALERT_STATE ? Report::Alert : state == INDIGO_IDLE_STATE ? Report::Idle : Report::Ok;
    }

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
    // The user set the property in the window: what was sent again, or is to be given back,
    // gives way to it.
    void chose(const std::string& device, std::string_view property);
    std::optional<Values> held(const std::string& device, std::string_view property) const;
    // The window sent the device a stored setting of the property: what the device held of it
    // before is not what it is to hold, should it go away before it answers.
    void asked(const std::string& device, std::string_view property);
    // Values were sent again to the device: its reports of the property answer.
    void sent(const std::string& device, std::string_view property, Values values, Source source = Source::Chosen);
    // A report (not Busy) of a restored property of the window's device: once the connection
    // was taken, what the device holds. It answers a send: a settled report of the values sent
    // ends the wait, an Idle one only with the report after it (which may yet refuse them); a
    // report of others leaves it waiting, as the device's own reports (a device sets itself up
    // as it connects) may cross the request. Returns what was sent when the device refuses it
    // (alert); each send is refused once at most. The values of a refusal, and of an echo not
    // yet settled, are not taken as what the device holds.
    std::optional<Restore> reported(const std::string& device, std::string_view property, Report report,
                                    const Values& values);

    // The device went away without the user's choice: what it held is kept to give back, and
    // what it holds from then on is what it reports in its next connection.
    void lost(const std::string& device);
    // What to send the device of the property at this connection: what it held when it went
    // away, else the values the user chose here. What it held is given at each connection
    // until the device answers it (or the user sets the property in the window); a connection
    // lost before the answer keeps it over the reports in between, which were the device's own
    // before it took the request.
    std::optional<Restore> wanted(const std::string& device, std::string_view property);

private:
    template <class T>
    using ByName = std::map<std::string, T, std::less<>>;
    struct Sent {
        Values values;
        Source source;
        std::optional<Values> before;
        bool echoed = false; // reported back in an Idle report, not settled yet
    };
    void choseLocked(const std::string& device, std::string_view property);

    struct Back {
        Values values;
        unsigned askedIn = 0; // the connection that was sent it, not answering yet
    };

    mutable std::mutex mutex_;
    const std::vector<RestoreStep> table_;
    bool applied_ = false;
    unsigned connections_ = 0;
    std::vector<bool> done_;
    ByName<ByName<Values>> held_;
    ByName<Sent> sent_;
    ByName<ByName<Values>> holds_; // what each device reported last
    ByName<ByName<Back>> back_;
};

} // namespace zeta::common
