#include "camera/zt_camera_controller.h"

#include "Common/blob_item.h"
#include "Common/device.h"
#include "Common/items.h"
#include "Common/property.h"
#include "batch/batch_controller.h"
#include "batch/folder_check.h"
#include "focus/focuser_controller.h"
#include "image_window/image_controller.h"
#include "imaging/image.h"
#include "platform/dispatch.h"
#include "platform/gui/named_image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using zeta::camera::DslrSetting;
using zeta::camera::FileKind;
using zeta::camera::kDslrTable;
using zeta::camera::RunControls;
using zeta::camera::RunFiles;

namespace {

std::optional<DslrSetting> dslrSettingOf(const std::string& property) {
    for (const auto& row : kDslrTable)
        if (property == row.property) return row.setting;
    return std::nullopt;
}

// Where the first folder panel opens: the user's pictures folder when there is one, else home.
std::string picturesFolder() {
    const char* home = std::getenv("HOME");
    const std::string base = home ? home : "";
    std::error_code ec;
    if (std::filesystem::is_directory(base + "/Pictures", ec)) return base + "/Pictures";
    return base;
}

constexpr const char* kFolderKey = "captureFolder";

zeta::camera::CameraRows rowsOf(const std::shared_ptr<INDIGO::Device>& device) {
    if (!device) return {};
    return zeta::camera::cameraRows([&](std::string_view name) { return device->property(name) != nullptr; });
}

// Properties whose arrival changes the rows the window shows.
bool decidesRows(const std::string& name) {
    return name.starts_with("DSLR_") || name == "CCD_EXPOSURE" || name == "CCD_MODE" || name == "CCD_FRAME_TYPE" ||
           name == "CCD_OFFSET" || name == "CCD_GAIN" || name == "CCD_GAMMA" || name == "CCD_COOLER" ||
           name == "CCD_TEMPERATURE" || name == "CCD_BIN";
}

// The camera options, from the preferences.
struct Option {
    const char* property;
    const char* key;
    bool fallback;
    const char* on;
    const char* off;
};
constexpr Option kOptions[] = {
    {"DSLR_LOCK", "lockCameraGUI", false, "LOCK", "UNLOCK"},
    {"DSLR_MIRROR_LOCKUP", "useMirrorLockup", false, "LOCK", "UNLOCK"},
    {"DSLR_AVOID_AF", "avoidAF", true, "ON", "OFF"},
    {"DSLR_DELETE_IMAGE", "deleteDownloadedImages", true, "ON", "OFF"},
};
constexpr int kOptionCount = static_cast<int>(std::size(kOptions));

// The window's own restore steps: the ten settings (stored per camera), live view, zoom and
// battery as found, then the camera options. A camera defines them after it reports the
// connection, so most of them run at their definition.
enum Step : int {
    kSettingStep = zeta::camera::CameraController::kOwnSteps,
    kZoomStep = kSettingStep + static_cast<int>(zeta::camera::kDslrSettings),
    kStreamingStep,
    kBatteryStep,
    kOptionStep,
};

std::vector<zeta::common::RestoreStep> windowSteps() {
    std::vector<zeta::common::RestoreStep> steps;
    for (std::size_t i = 0; i < kDslrTable.size(); ++i)
        steps.push_back({kSettingStep + static_cast<int>(i), kDslrTable[i].property});
    steps.push_back({kZoomStep, "DSLR_ZOOM_PREVIEW"});
    steps.push_back({kStreamingStep, "CCD_STREAMING"});
    steps.push_back({kBatteryStep, "DSLR_BATTERY_LEVEL"});
    for (int i = 0; i < kOptionCount; ++i)
        steps.push_back({kOptionStep + i, kOptions[i].property});
    return steps;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", value);
    return text;
}

} // namespace

ZTCameraController::ZTCameraController(zeta::platform::UserDefaults& defaults)
    : CameraController(defaults, windowSteps()) {}

ZTCameraController::~ZTCameraController() {
    retireBackgroundRequests();
    shutDown();
}

void ZTCameraController::shutDown() {
    closing_.store(true);
    sleeper_->wake();
    std::unique_lock lock(workerMutex_);
    workerDone_.wait(lock, [this] { return workers_ == 0; });
}

const std::vector<int>& ZTCameraController::DURATIONS() {
    static const std::vector<int> values{1, 2, 5, 10, 20, 30, 60, 90, 120, 240, 300, 600, 900};
    return values;
}

const std::vector<int>& ZTCameraController::COUNTS() {
    static const std::vector<int> values{1, 5, 10, 15, 20, 30, 50, 100, 200, 300, 400, 500};
    return values;
}

template <class Task>
void ZTCameraController::onMain(Task&& task) {
    main_.async(std::forward<Task>(task));
}

void ZTCameraController::log(const std::string& text) {
    if (indigo()) indigo()->message(text);
}

void ZTCameraController::setBatchController(BatchController* batch) {
    batch_ = batch;
    if (!batch_) return;
    // A frame that cannot be saved ends the run: the count must never drop over a lost frame.
    batch_->setRunFailedHandler([this](const std::string& failure) {
        if (captureInProgress())
            failSaving(runFiles_.fileWords(batch_->failedPath()) + " could not be saved to " + failure);
    });
}

std::shared_ptr<INDIGO::Property> ZTCameraController::cameraProperty(const char* name) const {
    const auto device = camera();
    return device ? device->property(name) : nullptr;
}

// --- Start-up ------------------------------------------------------------------------------------

void ZTCameraController::awakeFromNib() {
    CameraController::awakeFromNib();
    if (!ztView_) return;
    ztView_->showDurationItems(DURATIONS());
    ztView_->showCountItems(COUNTS());
    ztView_->showCount(defaults().doubleForKey("count", 1));
    // The folder of the last session, while it is there.
    if (batch_ && !batch_->folder()) {
        const std::string stored = defaults().stringForKey(kFolderKey, "");
        std::error_code ec;
        if (!stored.empty() && std::filesystem::is_directory(stored, ec)) {
            batch_->setFolder(stored);
            checkFolder(stored);
        }
    }
    showCaptureFolder();
}

// --- Bus events ------------------------------------------------------------------------------------

void ZTCameraController::defineProperty(const std::shared_ptr<INDIGO::Property>& property) {
    CameraController::defineProperty(property);
    const auto& device = property->device();
    if (device && device == camera() && decidesRows(property->name())) onMain([this] { updateGUI(); });
}

void ZTCameraController::deleteProperty(const std::shared_ptr<INDIGO::Property>& property) {
    CameraController::deleteProperty(property);
    // The rows and the run buttons follow what the camera still has (a camera leaving Bulb
    // defines its exposure again).
    const auto& device = property->device();
    if (device && device == camera() && decidesRows(property->name())) onMain([this] { updateGUI(); });
}

void ZTCameraController::updateProperty(const std::shared_ptr<INDIGO::Property>& property) {
    CameraController::updateProperty(property);
    const auto device = camera();
    if (!device || property->device() != device) return;
    const std::string& name = property->name();
    if (std::ranges::find(zeta::camera::kImageFormatSettings, name, &zeta::camera::ImageFormatSetting::property) !=
        std::end(zeta::camera::kImageFormatSettings)) {
        // The camera has answered what was asked of it (a Busy report carries the value asked).
        if (property->state() != INDIGO_BUSY_STATE) {
            std::lock_guard lock(askedMutex_);
            askedFormat_.erase(name);
        }
        if (captureInProgress()) runFiles_.formatChanged(imageFormatFiles());
    }
    if (name == "CCD_EXPOSURE") {
        exposureUpdated(property);
    } else if (name == "CCD_STREAMING") {
        streamingUpdated(property);
    } else if (name == "CCD_ABORT_EXPOSURE") {
        // Only the abort of a stop ends a run: the property's definition at connection is no
        // failure to show, and the late report of an earlier stop must not end the next run.
        // Checked again on the main queue: the run may have ended meanwhile, or another begun.
        if (running() && stopInProgress_.load())
            onMain([this, run = generation_.load()] {
                if (running() && stopInProgress_.load() && generation_.load() == run) captureAborted();
            });
    } else if (name == "CCD_IMAGE") {
        imageUpdated(property);
    } else if (name == "DSLR_ZOOM_PREVIEW") {
        if (const auto on = property->item<INDIGO::SwitchItem>("ON")) zoomPreview_.store(on->value());
        onMain([this] { updateGUI(); });
    } else if (const auto setting = dslrSettingOf(name)) {
        onMain([this, setting = *setting, reading = readSwitches(property)] { updatePopUp(setting, reading); });
    }
}

// --- Runs ---------------------------------------------------------------------------------------------

void ZTCameraController::startRun(int count, bool preview, bool streaming) {
    // What the last run's end said goes with the next run.
    lostRunWords_.clear();
    clearRunWords();
    remainingCount_.store(count);
    stopInProgress_.store(false);
    streamingUsed_.store(streaming);
    zoomPreview_.store(false);
    runDuration_.store(duration());
    runTimelapse_.store(preview || !ztView_ ? 0.0 : ztView_->timelapse());
    generation_.fetch_add(1);
    awaitingFiles_.store(0);
    {
        std::lock_guard lock(awaitMutex_);
        awaitedEnd_ = INDIGO_OK_STATE;
    }
    keepAlert_.store(false);
    lastRunFailed_.store(false);
    runFocusStep_.store(false);
    {
        std::lock_guard lock(runEndedMutex_);
        runFailure_.clear();
    }
    setPreviewInProgress(preview);
    setCaptureInProgress(!preview);
}

void ZTCameraController::sendExposure(const std::shared_ptr<INDIGO::Property>& exposure) {
    exposure_.store(Exposure::Requested);
    if (captureInProgress()) runFiles_.requested();
    sendNumbers(exposure, {{"EXPOSURE", runDuration_.load()}});
}

bool ZTCameraController::refusedWhileHeld() {
    if (!runsHeld_ || !runsHeld_()) return false;
    log("A sequence is running: the camera window's own runs wait until it ends");
    return true;
}

void ZTCameraController::previewAction(bool liveView) {
    if (refusedWhileHeld()) return;
    streamingUsed_.store(liveView);
    const auto exposure = cameraProperty("CCD_EXPOSURE");
    if (!exposure || !typedValuesUsable(false)) {
        // The click checked the button: a run that does not start leaves none looking pressed.
        updateGUI();
        return;
    }
    startRun(-1, true, liveView);
    setState(INDIGO_BUSY_STATE);
    updateGUI();
    const auto streaming = liveView ? cameraProperty("CCD_STREAMING") : nullptr;
    if (streaming)
        sendNumbers(streaming, {{"COUNT", -1}, {"EXPOSURE", runDuration_.load()}});
    else
        sendExposure(exposure);
}

void ZTCameraController::preview1Action() {
    if (refusedWhileHeld()) return;
    const auto exposure = cameraProperty("CCD_EXPOSURE");
    if (!exposure || !typedValuesUsable(false)) {
        updateGUI();
        return;
    }
    startRun(1, true, false);
    setState(INDIGO_BUSY_STATE);
    updateGUI();
    sendExposure(exposure);
}

void ZTCameraController::captureAction() {
    if (!batch_ || refusedWhileHeld()) return;
    // The click checked the button: a run that does not start leaves it looking unpressed.
    if (!captureRequested()) updateGUI();
}

bool ZTCameraController::captureRequested() {
    // What was typed is judged before the folder panel: a run that cannot start asks nothing.
    if (cameraProperty("CCD_EXPOSURE") && !typedValuesUsable(true)) return false;
    // So is a video that could hold none of the camera's frames, said where the run is set up.
    if (const std::string problem = videoProblem(); !problem.empty()) {
        // Said in place of what the last run's end said.
        lostRunWords_.clear();
        clearRunWords();
        log("Capture refused: " + problem);
        if (ztView_) ztView_->showSaveProblem("Capture refused: " + problem);
        runFailureShown_ = true;
        setState(INDIGO_ALERT_STATE);
        return false;
    }
    if (!batch_->folder()) {
        if (!ztView_) return false;
        const auto chosen = ztView_->chooseFolder(picturesFolder());
        if (!chosen) return false;
        useFolder(*chosen);
        return captureRequested();
    }
    if (!cameraProperty("CCD_EXPOSURE") || !typedValuesUsable(true)) return false;
    setState(INDIGO_BUSY_STATE);
    onMain([this] { startCapture(); });
    return true;
}

void ZTCameraController::startCapture() {
    startBatch({frameCount(), duration(), ztView_ ? ztView_->timelapse() : 0.0,
                view() ? view()->nameTemplate() : std::string("IMG")},
               true);
}

bool ZTCameraController::captureBatch(const BatchRun& run, RunEnded ended) {
    if (!batch_ || !batch_->folder() || running() || !cameraProperty("CCD_EXPOSURE")) return false;
    // Checked again at each row: the camera's own dial may have left Bulb since the plan began.
    if (!batchProblem(run).empty()) return false;
    {
        std::lock_guard lock(runEndedMutex_);
        runEnded_ = std::move(ended);
    }
    setState(INDIGO_BUSY_STATE);
    if (startBatch(run, false)) return true;
    std::lock_guard lock(runEndedMutex_);
    runEnded_ = nullptr;
    return false;
}

bool ZTCameraController::startBatch(const BatchRun& run, bool focusStep) {
    const auto exposure = cameraProperty("CCD_EXPOSURE");
    if (!exposure || !batch_ || running()) return false;
    // What the last run could not save is told until this one tries again.
    if (ztView_) ztView_->showSaveProblem({});
    batch_->setNameTemplate(run.name);
    batch_->setIndex(0);
    // The sequencer's rows count together, as one run, and the browser lists all their files.
    if (!focusStep && runFiles_.continuesSequence())
        batch_->openContinued();
    else
        batch_->open();
    runCount_.store(run.count);
    startRun(run.count, false, false);
    runFiles_.start(imageFormatFiles(), run.count, !focusStep, batch_->hasVideo());
    runDuration_.store(run.duration);
    runTimelapse_.store(run.interval);
    runFocusStep_.store(focusStep);
    updateGUI();
    if (batch_->runFailed()) {
        failSaving("the video could not be saved to " + batch_->failure());
        return true;
    }
    sendExposure(exposure);
    return true;
}

std::string ZTCameraController::batchProblem(const BatchRun& run) const {
    std::string problem;
    if (bulbMode()) {
        problem = zeta::camera::durationProblem(run.duration, exposureRange());
    } else if (run.duration != 0) {
        // The camera's shutter times the frame: the asked exposure would silently not be the one taken.
        const auto device = camera();
        const bool shutter = !device || device->property("DSLR_SHUTTER");
        const DslrSetting setting = shutter ? DslrSetting::Shutter : DslrSetting::Program;
        const auto shown = ztView_ ? ztView_->dslrSelectedTitle(setting) : std::nullopt;
        // Bulb is advised only where the camera's list offers it.
        bool offersBulb = false;
        if (const auto property = device ? device->property(kDslrTable[indexOf(setting)].property) : nullptr)
            for (const std::string& name : property->itemNames())
                if (const auto item = property->item<INDIGO::SwitchItem>(name); item && item->description() == "Bulb")
                    offersBulb = true;
        problem = std::string("the camera's ") + (shutter ? "Shutter" : "Program") + " is " +
                  (shown ? *shown + ", not Bulb" : "not Bulb") + ": " +
                  (offersBulb ? "choose Bulb in the camera window to expose " + seconds(run.duration) + ", or make"
                              : "make") +
                  " the exposure 0 to use the camera's own shutter";
    }
    if (problem.empty()) problem = zeta::camera::countProblem(run.count);
    if (problem.empty()) problem = zeta::camera::intervalProblem(run.interval);
    if (problem.empty()) problem = videoProblem();
    return problem;
}

std::string ZTCameraController::videoProblem() const {
    const auto format = imageFormat();
    if (!format || !batch_) return {};
    return zeta::camera::videoRefusal(format->label, format->popup, rowsOf(camera()).dslr, batch_->outputFormat());
}

void ZTCameraController::reportRunEnd(RunEnd end) {
    RunEnded ended;
    std::string why;
    {
        std::lock_guard lock(runEndedMutex_);
        ended.swap(runEnded_);
        why.swap(runFailure_);
    }
    if (ended) ended(end, end == RunEnd::Failed ? why : std::string());
}

void ZTCameraController::noteFailure(const std::string& why) {
    std::lock_guard lock(runEndedMutex_);
    if (runFailure_.empty()) runFailure_ = why;
}

void ZTCameraController::failRun(const std::string& why, bool shown) {
    if (!claimEnd()) return;
    // What the run saved is told with it: the files written before the one that failed.
    const std::string told = shown ? why + "; " + RunFiles::savedWords(runFiles_.saved(stored())) : why;
    if (shown)
        onMain([this, text = "Capture stopped: " + told] {
            runFailureShown_ = true;
            if (ztView_) ztView_->showSaveProblem(text);
        });
    log("Capture stopped: " + told);
    noteFailure(told);
    remainingCount_.store(0);
    lastRunFailed_.store(true);
    closeRun(INDIGO_ALERT_STATE, true);
}

void ZTCameraController::folderAction() {
    if (!ztView_ || !batch_) return;
    const auto start = batch_->folder().value_or(picturesFolder());
    if (const auto chosen = ztView_->chooseFolder(start)) useFolder(*chosen);
    updateGUI();
}

void ZTCameraController::useFolder(const std::string& folder) {
    batch_->setFolder(folder);
    defaults().setObject(folder, kFolderKey);
    defaults().synchronize();
    showCaptureFolder();
    checkFolder(folder);
}

void ZTCameraController::checkFolder(const std::string& folder) {
    const std::string refusal = zeta::batch::folderRefusal(folder);
    const std::string problem =
        refusal.empty() ? std::string() : "Frames cannot be saved in " + folder + ": " + refusal;
    if (!problem.empty()) log(problem);
    if (ztView_) ztView_->showSaveProblem(problem);
}

void ZTCameraController::tellSaveProblem(const std::string& text) {
    log(text);
    showSaveProblem(text);
}

void ZTCameraController::showSaveProblem(const std::string& text) {
    onMain([this, text] {
        if (ztView_) ztView_->showSaveProblem(text);
    });
}

void ZTCameraController::failSaving(const std::string& why) {
    failRun(why, true);
}

void ZTCameraController::clearRunWords() {
    if (!ztView_) return;
    ztView_->showRunEnd(lostRunWords_);
    if (runFailureShown_) ztView_->showSaveProblem({});
    runFailureShown_ = false;
}

void ZTCameraController::showCaptureFolder() {
    if (ztView_ && batch_) ztView_->showCaptureFolder(batch_->folder().value_or(""));
}

void ZTCameraController::showFocusStacking() {
    if (!ztView_) return;
    std::string notice;
    const auto device = focuser_ ? focuser_->focuser() : nullptr;
    if (device && focuser_->steps() >= 1) {
        focusStepShown_ = true;
        // The sequencer's batches never move the focus.
        if (runsHeld_ && runsHeld_())
            notice = "A sequence runs: it does not move '" + device->name() + "' between frames";
        else
            notice = "A capture run moves '" + device->name() + "' " + std::to_string(focuser_->steps()) +
                     (focuser_->steps() == 1 ? " step" : " steps") + " out between frames";
    } else if (device) {
        focusStepShown_ = false;
    } else if (focusStepShown_) {
        // The focuser went (a lens leaves with its body): the next run would take identical frames.
        notice = "No focuser is selected: frames will not step the focus";
        if (const auto chosen = camera()) {
            const std::string lens = chosen->name() + " (focuser)";
            const auto titles = focuser_->focusersPopUp().titles();
            if (std::find(titles.begin(), titles.end(), lens) != titles.end())
                notice += "; choose '" + lens + "' in the Focuser window to step it";
        }
    }
    ztView_->showFocusStacking(notice);
}

zeta::camera::ExposureRange ZTCameraController::exposureRange() const {
    const auto exposure = cameraProperty("CCD_EXPOSURE");
    const auto item = exposure ? exposure->item<INDIGO::NumberItem>("EXPOSURE") : nullptr;
    if (!item) return {};
    return {item->min(), item->max()};
}

std::string ZTCameraController::typedValuesProblem(bool capture) const {
    std::string problem;
    if (bulbMode()) problem = zeta::camera::durationProblem(view()->duration(), exposureRange());
    if (problem.empty() && capture) problem = zeta::camera::countProblem(view()->count());
    if (problem.empty() && capture && ztView_ && view()->hasTimelapse())
        problem = zeta::camera::intervalProblem(ztView_->timelapse());
    return problem;
}

bool ZTCameraController::typedValuesUsable(bool capture) {
    if (!view()) return true;
    const std::string problem = typedValuesProblem(capture);
    view()->showInputProblem(problem);
    if (problem.empty()) {
        refusedTyping_.reset();
        return true;
    }
    refusedTyping_ = capture;
    log(problem);
    return false;
}

void ZTCameraController::reviewTypedValues() {
    if (!refusedTyping_ || running() || !view()) return;
    const std::string problem = typedValuesProblem(*refusedTyping_);
    view()->showInputProblem(problem);
    if (problem.empty()) refusedTyping_.reset();
}

void ZTCameraController::durationAction() {
    CameraController::durationAction();
    reviewTypedValues();
    // A sequence's run keeps its row's values.
    if (!running() || !bulbMode() || !view() || (runsHeld_ && runsHeld_())) return;
    const double typed = view()->duration();
    const std::string problem = zeta::camera::durationProblem(typed, exposureRange());
    if (problem.empty()) {
        runDuration_.store(typed);
        view()->showInputProblem({});
        return;
    }
    const std::string kept = problem + "; the run goes on with " + seconds(runDuration_.load());
    view()->showInputProblem(kept);
    log(kept);
}

void ZTCameraController::batchAction() {
    CameraController::batchAction();
    reviewTypedValues();
}

void ZTCameraController::stopAction() {
    const auto abort = cameraProperty("CCD_ABORT_EXPOSURE");
    bool endsHere = false;
    {
        std::lock_guard lock(requestMutex_);
        if (camera() && running()) {
            stopInProgress_.store(true);
            sleeper_->wake();
            if (abort) {
                sendSwitch(abort, "ABORT_EXPOSURE");
            } else {
                // Nothing will report an abort: between frames the run ends here; an exposure
                // requested or under way ends it when it finishes (or when its request is dropped).
                endsHere = exposure_.load() == Exposure::None;
            }
        } else if (abort) {
            sendSwitch(abort, "ABORT_EXPOSURE");
        }
    }
    if (endsHere) captureAborted();
    if (focuser_) focuser_->stopAction();
}

void ZTCameraController::zoomAction() {
    const auto zoom = cameraProperty("DSLR_ZOOM_PREVIEW");
    if (!zoom) return;
    const bool was = zoomPreview_.load();
    zoomPreview_.store(!was);
    sendSwitch(zoom, was ? "OFF" : "ON");
    updateGUI();
}

void ZTCameraController::exposureUpdated(const std::shared_ptr<INDIGO::Property>& property) {
    const indigo_property_state s = property->state();
    // The light follows the exposure while the run goes on; a run that ends here shows the
    // state it ended with, and a report after the end changes nothing.
    std::string image(property->stateImageName());
    if (s != INDIGO_BUSY_STATE) {
        // Only the end of the exposure requested counts (or its refusal, an Alert before it
        // started): an older Ok taken for it would count a frame not taken and ask for one
        // more, which the camera would still be taking after the run.
        Exposure phase = exposure_.load();
        const bool itsEnd = phase == Exposure::Started || (phase == Exposure::Requested && s == INDIGO_ALERT_STATE);
        if (running() && itsEnd && exposure_.compare_exchange_strong(phase, Exposure::None)) {
            const bool capture = captureInProgress();
            if (s == INDIGO_OK_STATE) {
                countDownFrame();
                if (capture) runFiles_.taken();
            } else if (s == INDIGO_ALERT_STATE) {
                remainingCount_.store(0);
                // Cut short by a stop, a body may still send the picture: the stop decides.
                if (capture && !stopInProgress_.load()) runFiles_.failed();
            }
            if (remainingCount_.load() != 0) {
                if (!stopInProgress_.load() && running()) {
                    startNextExposure();
                } else {
                    endCapture(INDIGO_ALERT_STATE, property->device()->name());
                    image.clear();
                }
            } else {
                endRunOn(s, "Exposure", property->device()->name());
                image.clear();
            }
        } else {
            image.clear();
        }
    } else if (!running()) {
        image.clear();
    } else {
        Exposure requested = Exposure::Requested;
        exposure_.compare_exchange_strong(requested, Exposure::Started);
    }
    queueProgress(image);
}

void ZTCameraController::streamingUpdated(const std::shared_ptr<INDIGO::Property>& property) {
    const indigo_property_state s = property->state();
    std::string image(property->stateImageName());
    if (s == INDIGO_BUSY_STATE) {
        // Streaming counts only the frames of live view, never those of a batch.
        if (streamingUsed_.load() && previewInProgress())
            countDownFrame();
        else
            image.clear();
    } else if (streamingUsed_.load() && previewInProgress()) {
        // Only live view streams; a batch or preview keeps going whatever streaming does.
        remainingCount_.store(0);
        endRunOn(s, "Live view", property->device()->name());
        image.clear();
    } else {
        image.clear();
    }
    queueProgress(image);
}

void ZTCameraController::queueProgress(const std::string& stateImage) {
    // Taken now: by the time the main queue runs, later frames may have been saved.
    std::string text = "--/--";
    if (captureInProgress() && batch_) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%lld/%d", static_cast<long long>(runFiles_.framesComplete()),
                      runCount_.load());
        text = buffer;
    }
    onMain([this, text, stateImage, run = generation_.load()] { updateBatchProgress(text, stateImage, run); });
}

void ZTCameraController::imageUpdated(const std::shared_ptr<INDIGO::Property>& property) {
    if (property->state() != INDIGO_OK_STATE) return;
    const auto item = property->item<INDIGO::BLOBItem>("IMAGE");
    if (!item) return;
    bool newest = true;
    if (captureInProgress() && batch_) {
        // The bytes of this very update: a later frame may already be in the record.
        const zeta::platform::Data bytes = item->eventValue();
        if (bytes.length() == 0) {
            failRun("a frame from '" + property->device()->name() + "' came without data");
        } else {
            const RunFiles::Came came = runFiles_.came(item->format());
            newest = came.newest;
            // A video holds an exposure's JPEG; its raw file is kept beside it.
            const bool besideVideo = came.shared && zeta::camera::kindOfFormat(item->format()) == FileKind::Raw;
            batch_->saveCaptureFile(bytes, item->format(), {came.exposure, came.shared, besideVideo});
            queueProgress({});
            filesCame(generation_.load());
        }
    }
    // A camera that sends its frame without saying Busy first has started the exposure too;
    // the late file of an earlier exposure has not.
    if (running() && newest) {
        Exposure requested = Exposure::Requested;
        exposure_.compare_exchange_strong(requested, Exposure::Started);
    }
    ImageController* display = imageController();
    if (!display || !display->tryLock()) return;
    std::shared_ptr<Image> image = item->image();
    if (!image) {
        // A report without a frame (the definition a server sends again after an outage): the
        // frame shown stays, and so does what the image window can do with it.
        display->unlock();
        return;
    }
    main_.async(
        [this, image = std::move(image), source = "frame from '" + property->device()->name() + "'"] {
            showCapturedImage(image, true, source);
        },
        [display] { display->unlock(); });
}

void ZTCameraController::showCapturedImage(std::shared_ptr<Image> image, bool tokenTaken, const std::string& source) {
    ImageController* display = imageController();
    if (image) {
        imageWidth_.store(image->width());
        imageHeight_.store(image->height());
    }
    if (display) display->setImage(std::move(image), source);
    updateGUI();
    if (display && tokenTaken) display->unlock();
}

void ZTCameraController::endRun(indigo_property_state state) {
    if (claimEnd()) closeRun(state);
}

bool ZTCameraController::claimEnd() {
    if (captureInProgress() && batch_) batch_->flush();
    const std::uint64_t run = generation_.load();
    std::uint64_t ended = endedRun_.load();
    do {
        if (ended >= run) return false;
    } while (!endedRun_.compare_exchange_weak(ended, run));
    return true;
}

RunFiles::Stored ZTCameraController::stored() const {
    if (!batch_) return {};
    return {batch_->savedFrames(), batch_->savedFiles()};
}

void ZTCameraController::closeRun(indigo_property_state state, bool failed) {
    // A failure's own words say what the run saved.
    const bool stopped = stopInProgress_.load() && !failed;
    const bool capture = captureInProgress();
    awaitingFiles_.store(0);
    if (batch_) batch_->close();
    // A user's own Stop leaves the light red as any abort does: the words say it was theirs.
    std::string words;
    const RunFiles::Saved saved = capture ? runFiles_.finish(stored()) : RunFiles::Saved{};
    if (stopped && capture)
        words = RunFiles::stoppedWords(saved);
    else if (stopped)
        words = streamingUsed_.load() ? "Live view stopped" : "Preview stopped";
    else if (state == INDIGO_OK_STATE && capture)
        words = RunFiles::savedWords(saved);
    // The state first: whoever sees the run ended finds its light queued already.
    setState(state);
    stopInProgress_.store(false);
    exposure_.store(Exposure::None);
    setPreviewInProgress(false);
    setCaptureInProgress(false);
    sleeper_->wake();
    onMain([this, run = generation_.load(), words] { runEnded(run, words); });
    reportRunEnd(state == INDIGO_OK_STATE ? RunEnd::Done : stopped ? RunEnd::Stopped : RunEnd::Failed);
}

void ZTCameraController::runEnded(std::uint64_t run, const std::string& words) {
    endShown_ = std::max(endShown_, run);
    if (running()) return;
    if (ztView_) ztView_->showBatchProgress("--/--");
    if (ztView_) ztView_->showRunEnd(words);
    clearFrameRate();
    updateGUI();
}

void ZTCameraController::endRunOn(indigo_property_state state, const char* what, const std::string& camera) {
    const bool failed = state == INDIGO_ALERT_STATE;
    if (failed && !stopInProgress_.load()) {
        const std::string line = std::string(what) + " failed on '" + camera + "'";
        log(line);
        noteFailure(line);
        lastRunFailed_.store(true);
    }
    endCapture(failed ? INDIGO_ALERT_STATE : INDIGO_OK_STATE, camera);
}

void ZTCameraController::endCapture(indigo_property_state state, const std::string& camera) {
    if (captureInProgress()) {
        if (stopInProgress_.load()) runFiles_.stopped(stopTakesPicture());
        if (!runFiles_.complete()) {
            // A file of an exposure taken (the raw beside its JPEG) comes after its end.
            awaitFiles(state, camera);
            return;
        }
    }
    endRun(state);
}

void ZTCameraController::awaitFiles(indigo_property_state state, const std::string& camera) {
    const std::uint64_t run = generation_.load();
    {
        std::lock_guard lock(awaitMutex_);
        // A stop or a failure while the files are awaited ends the run as such.
        if (state == INDIGO_ALERT_STATE) awaitedEnd_ = state;
        if (awaitingFiles_.load() == run) return;
        // Said to be waiting once the wait's end is set.
        main_.after(kFilesWait, [this, run, camera] {
            // The run may have ended meanwhile (stopped, its camera gone) and another begun.
            std::uint64_t awaited = run;
            if (generation_.load() != run || !awaitingFiles_.compare_exchange_strong(awaited, 0)) return;
            failSaving(runFiles_.missing() + " did not come from '" + camera + "' within " +
                       std::to_string(kFilesWait.count() / 1000) + " s");
        });
        awaitingFiles_.store(run);
    }
    // A file may have come while nobody waited for it.
    filesCame(run);
}

void ZTCameraController::filesCame(std::uint64_t run) {
    if (awaitingFiles_.load() != run || !runFiles_.complete()) return;
    indigo_property_state state;
    {
        std::lock_guard lock(awaitMutex_);
        if (!awaitingFiles_.compare_exchange_strong(run, 0)) return;
        state = awaitedEnd_;
    }
    endRun(state);
}

std::optional<ZTCameraController::ImageFormat> ZTCameraController::imageFormat() const {
    const auto device = camera();
    for (const auto& setting : zeta::camera::kImageFormatSettings) {
        const auto property = device ? device->property(setting.property) : nullptr;
        if (!property) continue;
        std::optional<std::string> asked;
        {
            std::lock_guard lock(askedMutex_);
            if (const auto found = askedFormat_.find(std::string(setting.property)); found != askedFormat_.end())
                asked = found->second;
        }
        if (asked)
            if (const auto item = property->item<INDIGO::SwitchItem>(*asked))
                return ImageFormat{item->description(), setting.popup};
        for (const std::string& name : property->itemNames())
            if (const auto on = property->item<INDIGO::SwitchItem>(name); on && on->value())
                return ImageFormat{on->description(), setting.popup};
    }
    return std::nullopt;
}

std::vector<zeta::camera::FileKind> ZTCameraController::imageFormatFiles() const {
    const auto format = imageFormat();
    return format ? zeta::camera::filesOfImageFormat(format->label) : std::vector<zeta::camera::FileKind>{};
}

bool ZTCameraController::stopTakesPicture() const {
    return rowsOf(camera()).dslr;
}

void ZTCameraController::sendSwitch(const std::shared_ptr<INDIGO::Property>& property, const std::string& item) {
    const auto device = camera();
    if (device && property->device() == device &&
        std::ranges::find(zeta::camera::kImageFormatSettings, property->name(),
                          &zeta::camera::ImageFormatSetting::property) !=
            std::end(zeta::camera::kImageFormatSettings)) {
        std::lock_guard lock(askedMutex_);
        askedFormat_[property->name()] = item;
    }
    CameraController::sendSwitch(property, item);
}

void ZTCameraController::countDownFrame() {
    int count = remainingCount_.load();
    while (count > 0 && !remainingCount_.compare_exchange_weak(count, count - 1)) {}
}

void ZTCameraController::captureAborted() {
    const auto device = camera();
    endCapture(INDIGO_ALERT_STATE, device ? device->name() : std::string());
    updateGUI();
}

void ZTCameraController::updateBatchProgress(const std::string& text, const std::string& stateImage,
                                             std::uint64_t run) {
    // What was queued before its run's end is shown in turn; what arrives after it must not
    // outlive the run: neither its count nor the light of a frame over the run's last state.
    const bool ended = run <= endShown_;
    if (ztView_) ztView_->showBatchProgress(ended ? "--/--" : text);
    if (!ended && !stateImage.empty() && view()) view()->showState(stateImage);
    updateGUI();
}

void ZTCameraController::showStateImage(std::string_view image) {
    if (view()) view()->showState(image);
}

// --- Window ---------------------------------------------------------------------------------------------

bool ZTCameraController::bulbMode() const {
    // A camera without shutter or program settings (an astronomy camera) is always timed by
    // the duration box: sending 0 would ask it for an empty frame.
    if (const auto device = camera(); device && !device->property("DSLR_SHUTTER") && !device->property("DSLR_PROGRAM"))
        return true;
    if (!ztView_) return false;
    if (ztView_->dslrSelectedTitle(DslrSetting::Shutter) == std::optional<std::string>("Bulb")) return true;
    return ztView_->dslrSelectedTitle(DslrSetting::Program) == std::optional<std::string>("Bulb");
}

double ZTCameraController::duration() const {
    if (!bulbMode() || !view()) return 0;
    const double value = view()->duration();
    return std::isfinite(value) && value > 0 ? value : 0;
}

void ZTCameraController::updateGUI() {
    const bool busy = running() || (runsHeld_ && runsHeld_());
    const auto device = camera();
    RunControls controls;
    controls.prefs = controls.captureFolder = !busy;
    zeta::camera::ControlFlags flags;
    std::string durationHint;
    flags.cameraListEnabled = !device || !busy;
    flags.frameType = frameTypeEnabled();
    flags.offset = offsetEnabled();
    flags.gain = gainEnabled();
    flags.gamma = gammaEnabled();
    flags.cooler = coolerEnabled();
    flags.frame = frameEnabled();
    flags.binning = !busy && binningEnabled();
    if (ztView_) {
        // A camera away is said in words, not with the rows of no camera.
        const bool away = !device && !goneNotice().empty();
        ztView_->showRows(away ? zeta::camera::CameraRows{.dslr = false, .mode = false} : rowsOf(device));
        ztView_->showCameraNotice(device ? std::string() : goneNotice());
        ztView_->showFirstSteps(!device && !away);
    }
    if (!device) controls.liveViewHint = "Choose a camera first";
    if (device) {
        // A run its camera cut short is said until the next run, in red: also once the camera
        // is back and its connection has reset the light.
        if (!busy && !lostRunWords_.empty() && state() != INDIGO_ALERT_STATE) setState(INDIGO_ALERT_STATE);
        const bool streaming = streamingUsed_.load();
        const bool preview = previewInProgress();
        controls.liveViewOn = preview && streaming;
        controls.liveViewZoom = zoomEnabled_.load() && preview && streaming;
        controls.liveViewZoomOn = zoomPreview_.load();
        controls.liveViewStop = liveViewEnabled_.load();
        if (!liveViewEnabled_.load())
            controls.liveViewHint =
                device->connected() ? "This camera offers no live view" : "The camera is connecting";
        // A camera reports its connection before it defines its exposure: a click in between
        // would ask for nothing.
        const bool canExpose = !busy && cameraProperty("CCD_EXPOSURE") != nullptr;
        // Live view starts through the exposure too.
        controls.liveView = canExpose && liveViewEnabled_.load();
        controls.preview1 = canExpose;
        controls.preview = canExpose;
        controls.previewOn = preview && !streaming;
        controls.capture = canExpose;
        controls.captureOn = captureInProgress();
        controls.captureStop = true;
        // Fixed while a run goes on: a wait under way has taken its interval, and a value typed
        // then would change nothing.
        controls.batchFields = !busy;
        for (std::size_t i = 0; i < zeta::camera::kDslrSettings; ++i)
            controls.dslr[i] = !busy && dslrEnabled_[i];
        if (defaults().boolForKey("useMirrorLockup", false) && device->property("DSLR_MIRROR_LOCKUP"))
            controls.dslrHint[indexOf(DslrSetting::CaptureMode)] =
                "Mirror lock-up is on (Preferences): a self-timer here lets the mirror settle before each frame";
        flags.mode = !busy && modeEnabled();
        // A run reads the duration at each request; live view takes it once, at its start.
        flags.duration = (!busy || !streamingUsed_.load()) && durationEnabled() && bulbMode();
        // Greyed outside Bulb, the box would show a time the camera does not take.
        if (!bulbMode())
            durationHint = device->property("DSLR_SHUTTER") ? "The Shutter sets the time outside Bulb"
                                                            : "The Program sets the time outside Bulb";
    } else if (ztView_ && view()) {
        for (const auto& row : kDslrTable)
            ztView_->showDslrPopup(row.setting, {}, -1);
        view()->showModes({}, -1);
        view()->showDuration(1);
        ztView_->showBatchProgress("--/--");
        if (!keepAlert_.load() && state() != INDIGO_IDLE_STATE) setState(INDIGO_IDLE_STATE);
    }
    if (view()) view()->showControls(flags);
    if (ztView_) ztView_->showRunControls(controls);
    if (ztView_) ztView_->showDurationHint(durationHint);
    if (camerasPopUp().enabled() != flags.cameraListEnabled) setCamerasPopUpEnabled(flags.cameraListEnabled);
    updateCoolerState();
    if (focuser_) focuser_->updateGUI();
    if (batch_) batch_->updateGUI();
    showCaptureFolder();
    showFocusStacking();
    updateDeviceList();
    if (refreshed_) refreshed_();
}

// --- DSLR settings ------------------------------------------------------------------------------------------

void ZTCameraController::updatePopUp(DslrSetting setting, const SwitchReading& reading) {
    if (ztView_) ztView_->showDslrPopup(setting, reading.entries, reading.selected);
    dslrEnabled_[indexOf(setting)] = !reading.readOnly;
    updateGUI();
}

void ZTCameraController::dslrAction(DslrSetting setting) {
    const auto device = camera();
    if (!device || !ztView_) return;
    const auto item = ztView_->dslrSelectedItem(setting);
    if (!item) return;
    const auto& row = kDslrTable[indexOf(setting)];
    if (auto property = device->property(row.property)) sendSwitch(property, *item);
    defaults().setObject(*item, device->name() + row.suffix);
}

void ZTCameraController::restoreSetting(const std::shared_ptr<INDIGO::Device>& device, const char* property,
                                        const std::string& key) {
    const auto held = device->property(property);
    if (!held || !defaults().objectForKey(key)) return;
    sendSwitch(held, defaults().stringForKey(key, ""));
}

void ZTCameraController::connectionRestored(const std::shared_ptr<INDIGO::Device>&) {
    keepAlert_.store(false);
}

void ZTCameraController::restoreStep(int step, const std::shared_ptr<INDIGO::Device>& device) {
    if (step >= kSettingStep && step < kZoomStep) {
        // Over the configuration the base step loaded; the camera's own value is shown first.
        const auto& row = kDslrTable[static_cast<std::size_t>(step - kSettingStep)];
        if (auto property = device->property(row.property)) updateProperty(property);
        restoreSetting(device, row.property, device->name() + row.suffix);
    } else if (step >= kOptionStep && step < kOptionStep + kOptionCount) {
        sendOption(device, step - kOptionStep);
    } else if (step == kZoomStep) {
        zoomEnabled_.store(true);
        if (auto zoom = device->property("DSLR_ZOOM_PREVIEW")) updateProperty(zoom);
        onMain([this] { updateGUI(); });
    } else if (step == kStreamingStep) {
        liveViewEnabled_.store(true);
        if (auto streaming = device->property("CCD_STREAMING")) updateProperty(streaming);
        onMain([this] { updateGUI(); });
    } else if (step == kBatteryStep) {
        if (auto battery = device->property("DSLR_BATTERY_LEVEL")) showBattery(battery);
    } else {
        CameraController::restoreStep(step, device);
    }
}

bool ZTCameraController::coolerShownFor(const std::shared_ptr<INDIGO::Device>& device) const {
    return CameraController::coolerShownFor(device) && rowsOf(device).cooler;
}

void ZTCameraController::showBattery(const std::shared_ptr<INDIGO::Property>& battery) {
    if (const auto value = battery->item<INDIGO::NumberItem>("VALUE")) {
        const double level = value->value();
        onMain([this, level] { updateBatteryLevel(level); });
    }
}

void ZTCameraController::updateBatteryLevel(double percent) {
    if (ztView_) ztView_->showBattery(zeta::camera::batteryImageName(percent));
}

void ZTCameraController::updateSetup() {
    const auto device = camera();
    if (!device) return;
    for (int i = 0; i < kOptionCount; ++i)
        sendOption(device, i);
}

void ZTCameraController::sendOption(const std::shared_ptr<INDIGO::Device>& device, int index) {
    const Option& option = kOptions[index];
    if (auto property = device->property(option.property))
        sendSwitch(property, defaults().boolForKey(option.key, option.fallback) ? option.on : option.off);
}

void ZTCameraController::savePreferences() {
    CameraController::savePreferences();
    updateSetup();
    updateGUI();
}

void ZTCameraController::resetControls() {
    const bool wasRunning = running();
    const bool capture = captureInProgress();
    // A run that has just failed (its camera going, most likely) keeps saying so.
    if (lastRunFailed_.load()) keepAlert_.store(true);
    resetCameraState();
    remainingCount_.store(0);
    stopInProgress_.store(false);
    exposure_.store(Exposure::None);
    awaitingFiles_.store(0);
    // What live view the last camera had is no promise of the next one's: its connection says.
    liveViewEnabled_.store(false);
    zoomEnabled_.store(false);
    zoomPreview_.store(false);
    dslrEnabled_.fill(false);
    sleeper_->wake();
    {
        std::lock_guard lock(askedMutex_);
        askedFormat_.clear();
    }
    if (wasRunning) {
        // The camera went (or another was chosen) mid-run: what was saved stays, the video is
        // finished, and the window says the run did not complete until a camera connects, and
        // what it saved until the next run.
        if (batch_) batch_->close();
        // Its end is made here: a failure found later does not end it again.
        std::uint64_t ended = endedRun_.load();
        const std::uint64_t run = generation_.load();
        while (ended < run && !endedRun_.compare_exchange_weak(ended, run)) {}
        const std::string why = lossReason().empty() ? std::string("the camera is no longer available") : lossReason();
        log("Capture stopped: " + why);
        noteFailure(why);
        keepAlert_.store(true);
        if (capture) {
            // The files of exposures it took can no longer come: they are named. One under way
            // went with it.
            runFiles_.stopped(false);
            const std::string missing = runFiles_.missing();
            lostRunWords_ = RunFiles::stoppedWords(runFiles_.finish(stored())) + ": " + why +
                            (missing.empty() ? std::string() : "; " + missing + " did not come");
        }
    }
    reportRunEnd(RunEnd::Failed);
    // Another camera: what the last one's run said is no longer about this one.
    clearRunWords();
    // The window is reset here, so whatever run there was is shown ended.
    endShown_ = generation_.load();
    if (keepAlert_.load()) setState(INDIGO_ALERT_STATE);
    if (ztView_) ztView_->showBattery("Bat");
    updateGUI();
}
