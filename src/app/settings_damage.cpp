#include "app/settings_damage.h"

namespace zeta::app {

namespace {

// Enough names to tell what went; the count of the others.
constexpr std::size_t kNamesSaid = 8;

std::string lostText(const zeta::platform::UnreadableDefaults& unreadable) {
    const auto& lost = unreadable.lost;
    if (lost.empty() && !unreadable.moreLost) return "None of its settings was lost.";
    std::string text = "Lost: ";
    for (std::size_t i = 0; i < lost.size() && i < kNamesSaid; ++i) {
        if (i > 0) text += (i + 1 == lost.size() && !unreadable.moreLost) ? " and " : ", ";
        text += "\"" + lost[i] + "\"";
    }
    if (lost.size() > kNamesSaid) text += " and " + std::to_string(lost.size() - kNamesSaid) + " more";
    // The store writes its settings in the order of their names: those after the damage are
    // known by that order.
    if (unreadable.moreLost)
        text += lost.empty()       ? "the settings whose names come after those kept, in alphabetical order"
                : lost.size() == 1 ? " and the settings whose names come after it in alphabetical order"
                                   : " and the settings whose names come after the last of them in alphabetical order";
    return text + ".";
}

} // namespace

SettingsWarning unreadableSettingsWarning(const zeta::platform::UnreadableDefaults& unreadable,
                                          std::string_view appName) {
    const std::string file = unreadable.file.string();
    const std::string app(appName);
    // Some of it could be read: the rest of it is what the user has to know of.
    const bool damaged = unreadable.kept > 0;
    const std::string title = damaged ? "Some settings could not be read" : "The settings could not be read";
    if (unreadable.keptAs.empty()) {
        return {title, "The settings file " + file + " could not be read (" + unreadable.reason +
                           ") nor moved aside: it is left as it is, and the settings of this session are not saved." +
                           (damaged ? " The " + std::to_string(unreadable.kept) +
                                          " settings that could still be read from it are used. " + lostText(unreadable)
                                    : std::string())};
    }
    if (!damaged)
        return {title, "The settings file " + file + " could not be read (" + unreadable.reason + "). It is kept as " +
                           unreadable.keptAs.string() + "; " + app + " starts with its default settings in a new " +
                           file + "."};
    return {title, "The settings file " + file + " was damaged (" + unreadable.reason + "). The " +
                       std::to_string(unreadable.kept) +
                       " settings that could still be read from it are kept in a new " + file + ". " +
                       lostText(unreadable) + " The damaged file is kept as " + unreadable.keptAs.string() + "."};
}

} // namespace zeta::app
