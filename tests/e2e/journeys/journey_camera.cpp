/*
 * Helpers that bring a journey to a connected simulated camera or lens focuser by driving the
 * camera and focuser windows through JourneyUser. Each one waits for the device to appear in a
 * popup, picks it, and then polls the window's controls until they show the device connected.
 * chooseCamera and chooseLensFocuser return the window scoped for later steps, while
 * chooseAstroCamera works on a camera window the caller has already scoped. filesIn counts what a
 * run has written.
 */
#include "journey_camera.h"

#include <algorithm>

namespace journey {

void pickWhenOffered(const JourneyUser& window, const std::string& popup, const std::string& entry) {
    // Polled because a device is offered only once its driver has reported it; waitUntil throws
    // JourneyError after its timeout, naming the entry and popup awaited.
    JourneyUser::waitUntil(
        [&] {
            const auto titles = window.entries(popup);
            return std::find(titles.begin(), titles.end(), entry) != titles.end();
        },
        entry + " in the popup " + popup);
    window.pick(popup, entry);
}

void pickCamera(const JourneyUser& camera, const std::string& title) {
    pickWhenOffered(camera, "Camera", title);
}

bool cameraReady(const JourneyUser& camera) {
    // sees() is asked first because enabled() and button() throw when nothing matches. A throw
    // from the Preview lookup escapes the surrounding wait instead of making it ask again.
    return camera.sees("ISO") && camera.enabled("ISO") && camera.button("Preview")->isEnabled();
}

JourneyUser chooseCamera(const std::string& title) {
    const JourneyUser camera = JourneyUser().within("Camera");
    pickCamera(camera, title);
    JourneyUser::waitUntil([&] { return cameraReady(camera); }, title + " ready to preview");
    return camera;
}

void chooseAstroCamera(const JourneyUser& camera, const std::string& title) {
    pickCamera(camera, title);
    JourneyUser::waitUntil(
        [&] {
            // Sensor text that mentions "pixel size" is taken as the sign that the driver has sent
            // its sensor details.
            return camera.sees("Sensor") && camera.text("Sensor").find("pixel size") != std::string::npos &&
                   camera.enabled("Duration (s)");
        },
        title + " to connect");
}

JourneyUser chooseLensFocuser(const std::string& cameraTitle) {
    const JourneyUser focuser = JourneyUser().within("Focuser");
    // With the title "Simulator", this looks for the entry "Simulator (focuser)", matched exactly.
    const std::string lens = cameraTitle + " (focuser)";
    JourneyUser::waitUntil(
        [&] {
            const auto titles = focuser.entries("Focuser");
            return std::find(titles.begin(), titles.end(), lens) != titles.end();
        },
        "the lens in the focuser popup");
    focuser.pick("Focuser", lens);
    JourneyUser::waitUntil([&] { return focuser.enabled("Steps") && focuser.button("Out")->isEnabled(); },
                           "the lens ready to move");
    return focuser;
}

int filesIn(const std::filesystem::path& folder) {
    int count = 0;
    // directory_iterator does not descend into subfolders, so only the folder's own regular files
    // are counted. A missing folder makes it throw filesystem_error.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

} // namespace journey
