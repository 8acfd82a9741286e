#pragma once
// Whether a capture folder takes new files: checked when a folder is chosen, so that the user
// hears at once, not after the first frame, that frames cannot be saved there.
//
// Stateless; any thread.

#include <string>

namespace zeta::batch {

// "" when a file can be created in the folder (one is made and removed again); else the
// reason in words ("Permission denied", "Read-only file system", ...).
std::string folderRefusal(const std::string& folder);

} // namespace zeta::batch
