// The wait between the frames of a run and the request of the next frame: the focuser's step
// out, the time-lapse interval, then the exposure, on a worker the controller joins.
#include "Common/device.h"
#include "Common/property.h"
#include "batch/batch_controller.h"
#include "camera/zt_camera_controller.h"
#include "focus/focuser_controller.h"
#include "platform/dispatch.h"

namespace {

constexpr auto kSettle = std::chrono::microseconds(1000000);
constexpr auto kFocuserPoll = std::chrono::microseconds(100000);

} // namespace

void ZTCameraController::startNextExposure() {
    {
        std::lock_guard lock(workerMutex_);
        if (closing_.load()) return;
        ++workers_;
    }
    dispatch::globalQueue(dispatch::QoS::Background).async([this] {
        nextExposure();
        std::lock_guard lock(workerMutex_);
        --workers_;
        workerDone_.notify_all();
    });
}

bool ZTCameraController::sleepFor(std::chrono::microseconds time) {
    return sleeper_->sleep(time, [this] { return waitStopped(); });
}

bool ZTCameraController::waitStopped() const {
    return closing_.load() || stopInProgress_.load() || !running();
}

void ZTCameraController::nextExposure() {
    const std::uint64_t generation = generation_.load();
    const auto sameRun = [&] {
        return generation_.load() == generation && !waitStopped();
    };
    // The last frame written first: a run that could not save it ends at that frame, before
    // the focuser steps or the camera takes another (which nothing could keep).
    if (batch_) batch_->flush();
    if (!sameRun()) return;
    if (focuser_ && focuser_->focuser() && captureInProgress() && runFocusStep_.load()) {
        if (!focusStep()) {
            if (!sameRun()) return;
        }
    }
    const double interval = runTimelapse_.load();
    if (captureInProgress() && sameRun()) {
        zeta::camera::forEachTimelapseStep(interval, [&](const zeta::camera::WaitStep& step) {
            if (!captureInProgress() || !sameRun()) return false;
            if (step.kind == zeta::camera::WaitStep::Show) {
                main_.async([this, image = std::string(step.image)] { showStateImage(image); });
                return true;
            }
            return sleepFor(step.time);
        });
    }
    if (closing_.load() || generation_.load() != generation) return;
    // A stop between frames on a camera that reports no abort: nobody else ends the run.
    if (stopInProgress_.load() || !running()) return;
    const auto exposure = cameraProperty("CCD_EXPOSURE");
    if (!exposure) return;
    // Marked on the bus queue: reports of the last exposure still waiting there are taken
    // for what they are, not for the end of the next one.
    const auto mark = [this] {
        exposure_.store(Exposure::Requested);
        if (captureInProgress()) runFiles_.requested();
    };
    if (indigo())
        indigo()->indigoSyncQueue().sync(mark);
    else
        mark();
    bool endsHere = false;
    {
        std::lock_guard lock(requestMutex_);
        if (!stopInProgress_.load() && running() && generation_.load() == generation) {
            sendNumbers(exposure, {{"EXPOSURE", runDuration_.load()}});
            return;
        }
        exposure_.store(Exposure::None);
        if (captureInProgress()) runFiles_.unrequested();
        // A stop that saw this request coming left the run to it; without an abort to report,
        // the run ends here since the request is dropped.
        endsHere = stopInProgress_.load() && running() && generation_.load() == generation &&
                   !cameraProperty("CCD_ABORT_EXPOSURE");
    }
    if (endsHere)
        main_.async([this, generation] {
            if (running() && generation_.load() == generation) captureAborted();
        });
}

bool ZTCameraController::focusStep() {
    const auto device = focuser_->focuser();
    focuser_->focusOut();
    if (!sleepFor(kSettle)) return false;
    int polls = 0;
    while (focuser_->state() == INDIGO_BUSY_STATE) {
        if (focuser_->focuser() != device) {
            log("The focuser went away during the focus step");
            return true;
        }
        if (++polls > kFocuserPolls) {
            failRun("the focuser did not finish its step");
            return false;
        }
        if (!sleepFor(kFocuserPoll)) return false;
    }
    return true;
}
