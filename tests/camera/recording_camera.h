/*
 * Records what the camera window code sends to devices and what it shows, for tests. Recording
 * wraps any controller type and overrides its three send hooks. Each hook appends a text line
 * under a mutex and then forwards to the base class, so the requests still go out. Tests read the
 * lines back through sent, count and countPrefix, and can reset them with clearSent. RecordingView
 * keeps every show call's arguments in public fields and answers each read from those fields, so a
 * test can set what the controller reads and check what it wrote; the with flags decide which
 * optional parts the view has.
 */
#pragma once
// The camera controllers with every request they send written down (and still sent), and a
// view that records what the controller shows.

#include "camera/camera_controller.h"
#include "camera/camera_view.h"
#include "camera/cooler_text.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace camera_test {

using namespace zeta::camera;

// A camera window controller (CameraController or one built on it) with every request it
// sends written down, and still sent: "DEVICE PROPERTY ITEM" for a switch, "DEVICE PROPERTY
// ITEM=value ..." for one request of numbers, "DEVICE PROPERTY BLOB on|off".
template <class Controller>
class Recording : public Controller {
public:
    using Controller::Controller;
    // Called in the most derived destructor, so it runs while mutex_ and sent_ still exist; the
    // base destructor runs only after these members are gone.
    ~Recording() override { this->retireBackgroundRequests(); }

    // Returns a copy taken under the lock, so callers can loop over it while other threads keep
    // adding lines.
    std::vector<std::string> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    void clearSent() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }
    // Counts exact matches only: "Camera A CCD_EXPOSURE EXPOSURE=0.1" does not count a request
    // sent with 0.25.
    std::size_t count(const std::string& request) {
        const auto all = sent();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), request));
    }
    // rfind with position 0 checks only for a match at the start, and the bool adds 0 or 1. For
    // example, "Camera A CCD_EXPOSURE" counts both "... EXPOSURE=0.1" and "... EXPOSURE=2".
    std::size_t countPrefix(const std::string& prefix) {
        std::size_t n = 0;
        for (const auto& line : sent())
            n += line.rfind(prefix, 0) == 0;
        return n;
    }

protected:
    // The line is written before the request is forwarded, so the log keeps the order in which
    // requests were sent.
    void sendSwitch(const std::shared_ptr<INDIGO::Property>& property, const std::string& item) override {
        add(property->device()->name() + " " + property->name() + " " + item);
        Controller::sendSwitch(property, item);
    }
    // Each item is appended in the order NumberValues yields it, with its value written by
    // formatSetpoint. For example, one item EXPOSURE 0.1 on device "Camera A" gives "Camera A
    // CCD_EXPOSURE EXPOSURE=0.1".
    void sendNumbers(const std::shared_ptr<INDIGO::Property>& property, const INDIGO::NumberValues& values) override {
        std::string line = property->device()->name() + " " + property->name();
        for (const auto& [name, value] : values)
            line += " " + name + "=" + formatSetpoint(value);
        add(line);
        Controller::sendNumbers(property, values);
    }
    void sendEnableBLOB(const std::shared_ptr<INDIGO::Property>& property, bool enable) override {
        add(property->device()->name() + " " + property->name() + (enable ? " BLOB on" : " BLOB off"));
        Controller::sendEnableBLOB(property, enable);
    }

private:
    void add(std::string text) {
        std::lock_guard lock(mutex_);
        sent_.push_back(std::move(text));
    }
    std::mutex mutex_;
    std::vector<std::string> sent_;
};

using RecordingCamera = Recording<CameraController>;

// The range the controller gives one group, and the last value it put in each of that group's
// three boxes.
struct GroupState {
    double min = 0, max = 0, step = 0, slider = 0, stepper = 0, field = 0;
};

class RecordingView : public CameraView {
public:
    void showCameras(const std::vector<std::string>& t, int s, bool e) override {
        titles = t;
        selected = s;
        listEnabled = e;
    }
    void showState(std::string_view image) override { state = image; }
    void showControls(const ControlFlags& f) override { flags = f; }
    void showSensor(const SensorInfo& s) override { sensor = s; }
    void showInputProblem(const std::string& text) override { problem = text; }
    std::optional<TypedFrame> typedFrame() const override { return frame; }
    void showModes(const std::vector<SwitchEntry>& e, int s) override {
        modes = e;
        modeSelected = s;
    }
    bool hasFrameTypes() const override { return withFrameTypes; }
    void showFrameTypes(const std::vector<SwitchEntry>& e, int s) override {
        frameTypes = e;
        frameTypeSelected = s;
    }
    double duration() const override { return durationValue; }
    void showDuration(double seconds) override { durationValue = seconds; }
    // The group asked about is ignored: the view has either every group or none.
    bool hasGroup(Group) const override { return withGroups; }
    void setGroupRange(Group g, double min, double max, double step) override {
        groups[g].min = min;
        groups[g].max = max;
        groups[g].step = step;
    }
    // at() throws for a group that no setter has touched yet; the setters create the entry through
    // operator[].
    double sliderValue(Group g) const override { return groups.at(g).slider; }
    // The value is clamped into the range last set. Before setGroupRange, min and max are both 0,
    // so any value is stored as 0.
    void setSliderValue(Group g, double v) override { groups[g].slider = std::clamp(v, groups[g].min, groups[g].max); }
    double stepperValue(Group g) const override { return groups.at(g).stepper; }
    void setStepperValue(Group g, double v) override { groups[g].stepper = v; }
    double fieldValue(Group g) const override { return groups.at(g).field; }
    void showFieldValue(Group g, double v) override { groups[g].field = v; }
    bool hasCooler() const override { return withCooler; }
    void showCoolerLabel(const std::string& t) override { coolerLabel = t; }
    void showCoolerItems(const std::vector<std::string>& items) override { coolerItems = items; }
    std::string coolerText() const override { return cooler; }
    void showCoolerText(const std::string& t) override { cooler = t; }
    void showCoolerState(const std::string& t, std::string_view image) override {
        coolerState = t;
        coolerImage = image;
    }
    double count() const override { return countValue; }
    std::string nameTemplate() const override { return name; }
    void showNameTemplate(const std::string& t) override { name = t; }
    bool hasTimelapse() const override { return withTimelapse; }
    std::string timelapseText() const override { return timelapse; }
    void showTimelapseItems(const std::vector<int>& s) override { timelapseItems = s; }
    // Stored as formatted text, so timelapseText returns exactly what the controller last showed.
    void showTimelapse(double seconds) override { timelapse = formatSetpoint(seconds); }
    void showFps(const std::string& t) override { fps = t; }
    void showProgress(std::optional<double> f) override { progress = f; }

    bool withFrameTypes = true, withGroups = true, withCooler = true, withTimelapse = true;
    std::vector<std::string> titles;
    // These start at -2 until the matching show call sets them.
    int selected = -2;
    bool listEnabled = false;
    std::string state;
    ControlFlags flags;
    std::string problem;
    std::optional<TypedFrame> frame; // the frame boxes as typed
    SensorInfo sensor;
    std::vector<SwitchEntry> modes, frameTypes;
    int modeSelected = -2, frameTypeSelected = -2;
    // The controller reads these through duration() and count(); tests set them to stand for what
    // a user typed.
    double durationValue = 1;
    std::map<Group, GroupState> groups;
    std::string coolerLabel, cooler, coolerState, coolerImage;
    std::vector<std::string> coolerItems;
    double countValue = 1;
    std::string name, timelapse;
    std::vector<int> timelapseItems;
    std::string fps;
    std::optional<double> progress;
};

} // namespace camera_test
