#pragma once
// What the application says of a settings file it found unreadable at start: where it is
// kept, what could still be read from it, and which settings were lost.

#include "platform/user_defaults.h"

#include <string>
#include <string_view>

namespace zeta::app {

struct SettingsWarning {
    std::string title;
    std::string text;
};

SettingsWarning unreadableSettingsWarning(const zeta::platform::UnreadableDefaults& unreadable,
                                          std::string_view appName);

} // namespace zeta::app
