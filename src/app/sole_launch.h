#pragma once
// One Zeta per user: the second one started would share the first one's settings file and
// write over it. A lock beside the settings file, held for the life of the process, tells.

#include "platform/instance_lock.h"

#include <memory>

namespace zeta::app {

// The lock for this process to keep while it runs; null when another Zeta of the user holds
// it, after saying so on standard error and in an alert (the caller then ends). A lock that
// cannot be made at all (a folder that cannot be written) does not stop the launch.
std::unique_ptr<platform::InstanceLock> claimSoleLaunch();

} // namespace zeta::app
