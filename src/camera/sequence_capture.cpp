/*
 * Lets the sequencer run its rows through the camera controller. It checks whether a row can
 * start, has each row checked as a capture batch, and starts and stops rows on the controller. A
 * row runs as a captureBatch() of its count, duration, interval and name, and the controller's run
 * end reaches the sequencer's callback as the matching Outcome.
 */
#include "camera/sequence_capture.h"

#include "Common/device.h"
#include "batch/batch_controller.h"
#include "camera/zt_camera_controller.h"

namespace zeta::camera {

// The checks run in order and the first problem found is returned: no camera, not connected, no
// CCD_EXPOSURE property, no capture folder, or a preview or capture under way; nullopt when none
// applies.
std::optional<std::string> SequenceCapture::unavailable() const {
    const auto device = camera_.camera();
    if (!device) return "No camera is selected in the camera window";
    if (!device->connected()) return "The camera '" + device->name() + "' is not connected";
    if (!device->property("CCD_EXPOSURE")) return "The camera '" + device->name() + "' takes no exposures";
    if (!batch_.folder()) return std::string("No capture folder: choose one with the camera window's Folder button");
    if (camera_.previewInProgress() || camera_.captureInProgress())
        return std::string("The camera window is busy: stop its run first");
    return std::nullopt;
}

std::string SequenceCapture::rowProblem(const zeta::focus::SequenceRow& row) const {
    // Gives the controller's batchProblem() text for the row's count, duration, interval and name.
    return camera_.batchProblem({row.count, row.duration, row.interval, row.name});
}

void SequenceCapture::begin(long long frames) {
    // The controller counts the sequence's rows as one run from here on.
    camera_.beginSequence(frames);
}

bool SequenceCapture::start(const zeta::focus::SequenceRow& row, Ended ended) {
    const ZTCameraController::BatchRun run{row.count, row.duration, row.interval, row.name};
    return camera_.captureBatch(run,
                                [ended = std::move(ended)](ZTCameraController::RunEnd end, const std::string& why) {
                                    // Done, Stopped and Failed map one to one, and the
                                    // controller's text is passed on unchanged.
                                    switch (end) {
                                    case ZTCameraController::RunEnd::Done:
                                        return ended(Outcome::Done, why);
                                    case ZTCameraController::RunEnd::Stopped:
                                        return ended(Outcome::Stopped, why);
                                    case ZTCameraController::RunEnd::Failed:
                                        return ended(Outcome::Failed, why);
                                    }
                                });
}

void SequenceCapture::stop() {
    camera_.stopAction();
}

} // namespace zeta::camera
