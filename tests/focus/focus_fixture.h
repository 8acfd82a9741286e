/*
 * Sets up the focuser and wheel controllers on a real in-process INDIGO bus, with settings kept in
 * a store inside a temporary directory. A test first registers the controllers it needs with use()
 * and then calls start(). After that it adds the recording devices with addFocuser or addWheel and
 * drives the main dispatch queue with until(). TearDown undoes this in a fixed order: it detaches
 * views and neighbours, destroys the devices, drains queued hops, cuts each used controller from
 * the client, and drains once more. The recording views keep the arguments of each show call as
 * plain fields for the tests to read.
 */
#pragma once
// The focuser and wheel windows' controllers on a real in-process bus, with recording views
// and devices of ours; settings in a store of the test's own.

#include "Common/indigo.h"
#include "focus/focuser_controller.h"
#include "focus/wheel_controller.h"
#include "platform/dispatch.h"
#include "platform/system_log.h"
#include "support/temp_dir.h"
#include "support/test_focuser.h"
#include "support/test_wheel.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace focus_test {

using namespace zeta::focus;
using namespace std::chrono_literals;

// Each override overwrites its fields, so only the latest call's arguments remain.
struct RecordingFocuserView : FocuserView {
    void showFocusers(const std::vector<std::string>& t, int s, bool e) override {
        titles = t;
        selected = s;
        enabled = e;
    }
    void showControls(const FocuserControls& c) override { controls = c; }
    void showSpeedRange(double mn, double mx, double v, double inc) override {
        min = mn;
        max = mx;
        value = v;
        increment = inc;
    }
    void showSpeedText(const std::string& t) override { speedText = t; }
    void showSteps(std::optional<int> s, std::optional<int> b) override {
        steps = s;
        backlash = b;
    }
    void showAutofocusSteps(std::optional<int> i, std::optional<int> f) override {
        initialStep = i;
        finalStep = f;
    }
    void showState(const std::string& l, const std::string& t) override {
        stateLabel = l;
        state = t;
    }
    void showStateImage(std::string_view n) override { image = std::string(n); }
    void showAutofocusNotice(const std::string& t) override { autofocusNotice = t; }
    void showNotice(const std::string& t) override { notice = t; }

    std::vector<std::string> titles;
    int selected = -1;
    bool enabled = false;
    FocuserControls controls;
    // A value of -1 means showSpeedRange has not been called yet, because a real range is not
    // expected to carry -1 in all four fields.
    double min = -1, max = -1, value = -1, increment = -1;
    std::string speedText;
    std::optional<int> steps, backlash, initialStep, finalStep;
    std::string stateLabel, state;
    std::string image;
    std::string autofocusNotice;
    std::string notice;
};

struct RecordingWheelView : WheelView {
    void showWheels(const std::vector<std::string>& t, int s, bool e) override {
        titles = t;
        selected = s;
        enabled = e;
    }
    void showFilters(const std::vector<std::string>& n, int s, bool e) override {
        filters = n;
        filter = s;
        filtersEnabled = e;
    }
    void showNotice(const std::string& text) override { notice = text; }
    void showHints(const std::string& w, const std::string& f) override {
        wheelsHint = w;
        filtersHint = f;
    }
    std::vector<std::string> titles;
    int selected = -1;
    bool enabled = false;
    std::vector<std::string> filters;
    int filter = -1;
    bool filtersEnabled = false;
    std::string notice;
    std::string wheelsHint, filtersHint;
};

class FocusBus : public ::testing::Test {
protected:
    void SetUp() override {
        // Silences the system log for the test; TearDown restores the default handler by passing
        // an empty one.
        zeta::platform::setSystemLogHandler([](std::string_view) {});
        indigo = std::make_shared<INDIGO>();
    }
    void TearDown() override {
        focuser.setView(nullptr); // the views of a test body are gone
        product.setView(nullptr);
        wheel.setView(nullptr);
        // So are the flags its neighbours read: a hop still queued must not reach them.
        focuser.setNeighbours({});
        product.setNeighbours({});
        // The devices go before the drain, so queued hops run while the controllers are still
        // attached to the client.
        focusers.clear();
        wheels.clear();
        dispatch::drainMainQueue();
        for (BaseController* c : used)
            c->setIndigo(nullptr);
        indigo.reset();
        // A second drain runs whatever the detaching and the client's reset queued.
        dispatch::drainMainQueue();
        zeta::platform::setSystemLogHandler({});
    }

    // Registers the controller with the client; call before start().
    template <class C>
    C& use(C& controller) {
        // The controller is remembered in used so that TearDown can detach it. The same reference
        // is returned so the call can wrap a member inline.
        controller.setIndigo(indigo);
        used.push_back(&controller);
        return controller;
    }
    void start() { indigo->startWithLocalServer(false, false); }

    test_support::TestFocuser& addFocuser(test_support::TestFocuser::Options options = {}) {
        // Each device is held by a unique_ptr, so the returned reference stays valid as the vector
        // grows, until TearDown clears it.
        focusers.push_back(std::make_unique<test_support::TestFocuser>(std::move(options)));
        return *focusers.back();
    }
    test_support::TestWheel& addWheel(std::string name, std::vector<std::string> names) {
        wheels.push_back(std::make_unique<test_support::TestWheel>(std::move(name), std::move(names)));
        return *wheels.back();
    }

    // Runs the main queue until the predicate holds.
    static bool until(const std::function<bool()>& done) { return dispatch::runMainQueueUntil(done, 10s); }

    // The log lines (without their time) from the first one containing `from` on.
    std::vector<std::string> logLines() const {
        // Drops everything up to and including the first space. For example, "t1 Autofocus - done"
        // becomes "Autofocus - done". An entry with no space is kept whole.
        std::vector<std::string> lines;
        for (const std::string& entry : indigo->messages()) {
            const auto space = entry.find(' ');
            lines.push_back(space == std::string::npos ? entry : entry.substr(space + 1));
        }
        return lines;
    }
    bool logged(const std::string& line) const {
        // Matches a whole line exactly; a line that only contains the text does not count.
        const auto lines = logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Members are built in declaration order. The directory must exist before defaults reads its
    // path, and defaults must exist before the two focuser controllers take it.
    test_support::TempDir dir{"zeta-focus-test"};
    zeta::platform::UserDefaults defaults{dir.path() / "defaults.json"};
    FocuserController focuser{defaults};
    ZTFocuserController product{defaults};
    WheelController wheel;
    // Holds non-owning pointers to the controllers passed to use(); they live as fields of the
    // fixture or the test.
    std::vector<BaseController*> used;
    std::shared_ptr<INDIGO> indigo;
    std::vector<std::unique_ptr<test_support::TestFocuser>> focusers;
    std::vector<std::unique_ptr<test_support::TestWheel>> wheels;
};

// True once the device got both CONFIG LOADs of a connection (the connection's last request).
template <class Device>
bool connectionDone(const Device& device) {
    const auto r = device.requests();
    // A device that has received only one CONFIG LOAD so far is still connecting.
    return std::count(r.begin(), r.end(), "CONFIG LOAD=On") >= 2;
}

// The requests of a device that move it, in the order it got them.
inline std::vector<std::string> moves(const std::vector<std::string>& requests) {
    std::vector<std::string> result;
    // Prefix tests keep the direction, step and abort requests and drop every other request, such
    // as CONFIG LOAD.
    for (const std::string& r : requests)
        if (r.rfind("FOCUSER_DIRECTION", 0) == 0 || r.rfind("FOCUSER_STEPS", 0) == 0 ||
            r.rfind("FOCUSER_ABORT_MOTION", 0) == 0)
            result.push_back(r);
    return result;
}

inline int indexOf(const std::vector<std::string>& titles, const std::string& title) {
    const auto it = std::find(titles.begin(), titles.end(), title);
    // Returns the first match, or -1 when the title is absent. Callers test for > 0 or >= 0
    // depending on whether the first entry may count.
    return it == titles.end() ? -1 : static_cast<int>(it - titles.begin());
}

} // namespace focus_test
