#pragma once
// ZTCameraController: the DSLR camera window. On top of the camera window it runs the
// captures: a single preview, an endless preview, live view (CCD_STREAMING) and counted
// capture batches saved through the batch writer, with one focuser step outward and a
// time-lapse wait between frames; it shows the ten DSLR setting popups, restores them per
// camera, shows the battery level and sends the camera options from the preferences. The
// sequencer's batches take no focuser step: a plan never moves the focus. A capture run ends
// once, and only once every file of every exposure the camera took has come (a raw file comes
// after its exposure's end; a stop takes no more exposures but keeps those taken), and tells
// what it saved in frames (camera/run_files.h).
//
// Threads
// - Actions, updateGUI() and the views: main queue.
// - Bus events: "indigoSyncQueue". Frames are saved there (before display); a frame is shown
//   only when the image window's busy token can be taken at once.
// - The wait between two frames (focus step, settle, Busy polls, time-lapse) runs on a
//   background global queue; a stop, another camera or the destructor end it at once.
//   The run fields are atomics read fresh at every test.
//
// Lifetime: made on the main thread; the destructor stops any run and waits for the worker.

#include "camera/camera_controller.h"
#include "camera/capture_waits.h"
#include "camera/run_files.h"
#include "camera/typed_input.h"
#include "camera/zt_camera_view.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class BatchController;
class Image;

namespace zeta::focus {
class FocuserController;
}

class ZTCameraController : public zeta::camera::CameraController {
public:
    explicit ZTCameraController(zeta::platform::UserDefaults& defaults = zeta::platform::UserDefaults::standard());
    ~ZTCameraController() override;

    // --- Wiring (main thread, before awakeFromNib) -----------------------------------------
    void setZTView(zeta::camera::ZTCameraView* view) { ztView_ = view; }
    void setBatchController(BatchController* batch);
    void setFocuserController(zeta::focus::FocuserController* focuser) { focuser_ = focuser; }
    // The sleeper of the waits between frames (the real one by default); set before runs.
    void setSleeper(std::shared_ptr<zeta::camera::Sleeper> sleeper) { sleeper_ = std::move(sleeper); }

    void awakeFromNib() override;
    void defineProperty(const std::shared_ptr<INDIGO::Property>& property) override;
    void deleteProperty(const std::shared_ptr<INDIGO::Property>& property) override;
    void updateProperty(const std::shared_ptr<INDIGO::Property>& property) override;
    void savePreferences() override;
    void updateGUI() override;

    // Ends the waits between frames and returns once no worker is left; no later run starts
    // one. For the owner before the windows this one uses go (the destructor does it too).
    void shutDown();

    // --- Actions (main queue) --------------------------------------------------------------
    // An endless preview, or live view when liveView (the live-view button or menu sent it).
    void previewAction(bool liveView = false);
    void preview1Action();
    void captureAction() override;
    void folderAction();
    // Mid-run the duration typed now is what the next request uses; a value that is no good
    // leaves the last good one and says so. The interval is fixed once a run starts.
    void durationAction() override;
    void batchAction() override;
    void stopAction() override;
    void zoomAction();
    // The user picked an entry of a DSLR popup.
    void dslrAction(zeta::camera::DslrSetting setting);
    // Sends the four camera options from the preferences (main queue or bus queue).
    void updateSetup();
    // The focuser window chose another focuser or changed its steps (main queue): the window
    // says what a capture run will do to it.
    void showFocusStacking();

    // --- Runs of the sequencer (main queue) ----------------------------------------------------
    // A capture batch with values of its own in place of the window's boxes: count frames
    // named name, interval seconds between them, and duration seconds where the duration box
    // would time the exposure (bulbMode(); otherwise the camera's shutter does).
    struct BatchRun {
        int count = 1;
        double duration = 0;
        double interval = 0;
        std::string name;
    };
    enum class RunEnd { Done, Failed, Stopped };
    // why: for Failed, the reason the window logged ("a frame could not be saved"); else "".
    using RunEnded = std::function<void(RunEnd end, const std::string& why)>;
    // Starts the batch, without the focuser step between frames; ended is called once when it
    // ends, on the thread that ends it. False, with nothing sent, without a camera that has
    // CCD_EXPOSURE, without a capture folder, while a run goes on or while batchProblem()
    // has something to say of it.
    bool captureBatch(const BatchRun& run, RunEnded ended);
    // What the window's own checks of typed values say of the batch's ("" when it may run):
    // the duration against the camera's range where the duration box would time it, or a
    // duration the camera's own shutter would replace; the count and the interval; an image
    // format of raw files alone into a video.
    std::string batchProblem(const BatchRun& run) const;
    // A sequence of this many frames begins: what its rows save is told as one run's.
    void beginSequence(std::int64_t frames) { runFiles_.beginSequence(frames); }
    // While held() answers true (a sequence runs) the window's own previews, live view and
    // captures are refused and the controls locked as during a run of its own.
    void setRunsHeld(std::function<bool()> held) { runsHeld_ = std::move(held); }
    // Runs on the main queue after each refresh of the window: another camera, or a setting of
    // the camera shown anew (the sequencer looks again at what it said of the camera).
    void setRefreshed(std::function<void()> refreshed) { refreshed_ = std::move(refreshed); }

    // --- Fields ------------------------------------------------------------------------------
    static const std::vector<int>& DURATIONS();
    static const std::vector<int>& COUNTS();
    int remainingCount() const { return remainingCount_.load(); }
    bool stopInProgress() const { return stopInProgress_.load(); }
    // Main queue: the window has shown the end of the last run (its count, frame rate and
    // controls); a run's flags clear on the thread that ends it, a moment before.
    bool runEndShown() const { return !running() && endShown_ >= generation_.load(); }
    // The run's exposures are over and it waits for the last one's files.
    bool awaitingFiles() const { return awaitingFiles_.load() != 0; }
    bool streamingUsed() const { return streamingUsed_.load(); }
    bool zoomPreview() const { return zoomPreview_.load(); }
    bool liveViewEnabled() const { return liveViewEnabled_.load(); }
    bool zoomEnabled() const { return zoomEnabled_.load(); }
    bool dslrEnabled(zeta::camera::DslrSetting setting) const { return dslrEnabled_[indexOf(setting)]; }
    std::int64_t imageWidth() const { return imageWidth_.load(); }
    std::int64_t imageHeight() const { return imageHeight_.load(); }
    // Main thread: the shutter (or else the program) popup shows "Bulb", or the camera has
    // neither setting.
    bool bulbMode() const;
    // Main thread: the duration box in bulb mode, else 0.
    double duration() const;

    // How long the focus step waits for the focuser to leave Busy before the run gives up.
    static constexpr int kFocuserPolls = 3000; // of 100 ms
    // How long a run waits, after its last exposure, for the files of its exposures still to
    // come before it ends saying which did not.
    static constexpr std::chrono::milliseconds kFilesWait{30000};

protected:
    void resetControls() override;
    // Notes what the window asks of the camera's image format, which the camera reports later.
    void sendSwitch(const std::shared_ptr<INDIGO::Property>& property, const std::string& item) override;
    void connectionRestored(const std::shared_ptr<INDIGO::Device>& device) override;
    void restoreStep(int step, const std::shared_ptr<INDIGO::Device>& device) override;
    bool coolerShownFor(const std::shared_ptr<INDIGO::Device>& device) const override;

private:
    template <class Task>
    void onMain(Task&& task);
    void log(const std::string& text);
    std::shared_ptr<INDIGO::Property> cameraProperty(const char* name) const;
    bool running() const { return previewInProgress() || captureInProgress(); }

    // Engine.
    void startRun(int count, bool preview, bool streaming);
    void startCapture();
    // The capture click's checks and folder panel; true when the run was asked for.
    bool captureRequested();
    // focusStep: the focuser window's focuser steps out between frames.
    bool startBatch(const BatchRun& run, bool focusStep);
    // Refuses a run of the window's own while a sequence holds the camera.
    bool refusedWhileHeld();
    // Tells the sequencer's batch, if one is under way, how it ended.
    void reportRunEnd(RunEnd end);
    // The run's first failure, told with its end; the run ends on it when failRun() says it.
    void noteFailure(const std::string& why);
    // Ends the run on a failure (logged as "Capture stopped: <why>"), shown under the run
    // buttons when shown; nothing when the run has ended already.
    void failRun(const std::string& why, bool shown = false);
    // Why a capture now could not put a frame into its video ("" when it could).
    std::string videoProblem() const;
    void sendExposure(const std::shared_ptr<INDIGO::Property>& exposure);
    void exposureUpdated(const std::shared_ptr<INDIGO::Property>& property);
    void streamingUpdated(const std::shared_ptr<INDIGO::Property>& property);
    void imageUpdated(const std::shared_ptr<INDIGO::Property>& property);
    void startNextExposure();
    void nextExposure();
    bool focusStep();
    // Ends the run, once: batch closed, flags cleared, the state given.
    void endRun(indigo_property_state state);
    // The run's end is this one's to make: every file handed over is written first (a file
    // that fails ends the run itself), then at most one caller per run is answered true.
    bool claimEnd();
    // failed: the run ends on a failure that failRun() tells.
    void closeRun(indigo_property_state state, bool failed = false);
    // Ends the run on the camera's last word: Alert ends it as failed (logged as "<what>
    // failed on '<camera>'" unless the user stopped it), anything else as Ok.
    void endRunOn(indigo_property_state state, const char* what, const std::string& camera);
    // No more exposures: a capture ends in that state once every exposure the camera took has
    // brought its files, any other run at once.
    void endCapture(indigo_property_state state, const std::string& camera);
    // The exposures are over before all their files came: the run ends with the last of them,
    // or says which did not come after kFilesWait.
    void awaitFiles(indigo_property_state state, const std::string& camera);
    // A file came: a run that waits for its files ends once it has them all.
    void filesCame(std::uint64_t run);
    // What the batch has stored of the run.
    zeta::camera::RunFiles::Stored stored() const;
    // The camera's image format, as the window last asked it or the camera last reported it.
    struct ImageFormat {
        std::string label;
        std::string_view popup;
    };
    std::optional<ImageFormat> imageFormat() const;
    // The files each exposure makes under the camera's image format.
    std::vector<zeta::camera::FileKind> imageFormatFiles() const;
    // The camera closes its shutter on a stop and sends that picture (a DSLR): the exposure a
    // stop ends is one it took.
    bool stopTakesPicture() const;
    // One frame less to take; 0 and the endless -1 stay.
    void countDownFrame();
    void captureAborted();
    // The typed duration (in bulb mode) and, for a capture, count and interval are usable; else
    // the window and the log say which box is wrong and nothing is sent.
    bool typedValuesUsable(bool capture);
    // Why the typed values cannot start the run ("" when they can); capture adds the count
    // and the interval to the duration.
    std::string typedValuesProblem(bool capture) const;
    // A refusal shown for typed values is looked at again after each edit: gone once mended.
    void reviewTypedValues();
    zeta::camera::ExposureRange exposureRange() const;
    void useFolder(const std::string& folder);
    void showCaptureFolder();
    // Says in the window (and the log) when the folder takes no file; clears the window's
    // save problem when it does.
    void checkFolder(const std::string& folder);
    // Logs why frames are not saved and shows it under the run buttons (any thread).
    void tellSaveProblem(const std::string& text);
    // Shows it under the run buttons without a log line (any thread).
    void showSaveProblem(const std::string& text);
    // Ends the run on a frame or video that could not be saved, told under the run buttons
    // with what the run saved.
    void failSaving(const std::string& why);
    // Main queue, after a run has ended: no count and no frame rate are left from it.
    // words: how the run ended, shown beside the buttons ("" none).
    void runEnded(std::uint64_t run, const std::string& words);
    // Main queue: the last run's end and its save failure are no longer said (a run its camera
    // cut short is, until the next run).
    void clearRunWords();
    // Queues the progress as it stands now; the state image only when not empty.
    void queueProgress(const std::string& stateImage);
    // The text of run `run`, shown only while that run's end has not been shown.
    void updateBatchProgress(const std::string& text, const std::string& stateImage, std::uint64_t run);
    void showCapturedImage(std::shared_ptr<Image> image, bool tokenTaken, const std::string& source);
    void showStateImage(std::string_view image);
    bool waitStopped() const;
    bool sleepFor(std::chrono::microseconds time);

    // Settings.
    void updatePopUp(zeta::camera::DslrSetting setting, const SwitchReading& reading);
    void showBattery(const std::shared_ptr<INDIGO::Property>& battery);
    void updateBatteryLevel(double percent);
    void restoreSetting(const std::shared_ptr<INDIGO::Device>& device, const char* property, const std::string& key);
    // The camera option of that row of the options, from the preferences.
    void sendOption(const std::shared_ptr<INDIGO::Device>& device, int index);

    zeta::camera::ZTCameraView* ztView_ = nullptr;
    BatchController* batch_ = nullptr;
    zeta::focus::FocuserController* focuser_ = nullptr;
    std::shared_ptr<zeta::camera::Sleeper> sleeper_ = std::make_shared<zeta::camera::ConditionSleeper>();

    std::atomic<int> remainingCount_{0};
    std::atomic<bool> stopInProgress_{false};
    std::atomic<bool> streamingUsed_{false};
    std::atomic<bool> zoomPreview_{false};
    std::atomic<bool> liveViewEnabled_{false};
    std::atomic<bool> zoomEnabled_{false};
    // Where the exposure last requested stands: Started once its camera has said Busy or sent a
    // frame since the request. Until then an Ok or Idle is an older report (the last
    // exposure's, the settings a camera sends as it connects), not the end of this one.
    enum class Exposure { None, Requested, Started };
    std::atomic<Exposure> exposure_{Exposure::None};
    // Held while a stop is marked and while the next exposure is checked and requested, so
    // that an exposure is either requested before the abort or not at all.
    std::mutex requestMutex_;
    std::atomic<double> runDuration_{0};       // the duration the next request sends
    std::atomic<int> runCount_{0};             // frames of the running batch
    std::atomic<double> runTimelapse_{0};      // the interval of the run's waits
    std::atomic<bool> runFocusStep_{false};    // the focuser steps between this run's frames
    std::atomic<std::uint64_t> generation_{0}; // counts the runs; a worker ends with its run
    std::atomic<std::uint64_t> endedRun_{0};   // the last run whose end was made
    bool runFailureShown_ = false;             // main queue: the save problem shown is a run's failure
    bool focusStepShown_ = false;              // main queue: the window said a run steps the focuser
    std::uint64_t endShown_ = 0;               // main queue: the last run whose end the window shows
    // What the capture run's exposures brought, and the run whose last files are awaited with
    // the state it then ends in.
    zeta::camera::RunFiles runFiles_;
    std::atomic<std::uint64_t> awaitingFiles_{0};
    std::mutex awaitMutex_;
    indigo_property_state awaitedEnd_ = INDIGO_OK_STATE; // guarded by awaitMutex_
    // What the window asked of the camera's image format and the camera has not reported yet:
    // property name and item.
    mutable std::mutex askedMutex_;
    std::map<std::string, std::string> askedFormat_;
    // Main queue: what a run its camera cut short saved, said until the next run.
    std::string lostRunWords_;
    std::atomic<std::int64_t> imageWidth_{0}, imageHeight_{0};
    std::array<bool, zeta::camera::kDslrSettings> dslrEnabled_{};

    // The worker of the waits between frames.
    std::mutex workerMutex_;
    std::condition_variable workerDone_;
    int workers_ = 0;
    std::atomic<bool> closing_{false};
    // A run cut short by its camera going away: the window keeps Alert without a camera.
    std::atomic<bool> keepAlert_{false};
    // Main thread: the scope (capture or not) of the refusal the window shows for typed values.
    std::optional<bool> refusedTyping_;
    std::atomic<bool> lastRunFailed_{false}; // the last run ended on a failure, not a stop
    std::function<bool()> runsHeld_;
    std::function<void()> refreshed_;
    std::mutex runEndedMutex_;
    RunEnded runEnded_;      // the sequencer's batch under way
    std::string runFailure_; // why the run failed, "" while it has not
    zeta::common::MainHop main_;
};
