#pragma once
// A simulated camera chosen in the camera window, as a journey's first steps usually are.

#include "journey_user.h"

#include <filesystem>
#include <string>

namespace journey {

// Waits until the popup beside the label offers this entry (a device that has just come), then
// picks it.
void pickWhenOffered(const JourneyUser& window, const std::string& popup, const std::string& entry);

// Waits until the camera window's popup offers the camera of this title, then picks it.
void pickCamera(const JourneyUser& camera, const std::string& title);

// The chosen camera is connected: its settings offered and Preview enabled.
bool cameraReady(const JourneyUser& camera);

// The camera window with the camera of this title chosen and connected: its settings offered
// and Preview enabled (a click before that would start nothing).
JourneyUser chooseCamera(const std::string& title);

// The camera window with the astronomy camera of this title chosen and connected: its sensor
// shown and its exposure open to typing.
void chooseAstroCamera(const JourneyUser& camera, const std::string& title);

// The focuser window with the lens of the chosen camera ("<title> (focuser)") picked and ready
// to move.
JourneyUser chooseLensFocuser(const std::string& cameraTitle);

// How many files a run has written into the folder so far.
int filesIn(const std::filesystem::path& folder);

} // namespace journey
