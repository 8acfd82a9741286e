#pragma once
// What WheelController shows: the view interface its widget implements (main queue only).

#include <string>
#include <vector>

namespace zeta::focus {

class WheelView {
public:
    virtual ~WheelView() = default;
    // The device popup: titles, selected entry (-1 none), enabled.
    virtual void showWheels(const std::vector<std::string>& titles, int selected, bool enabled) = 0;
    // The filter list: one entry per slot in slot order, the selected entry (-1 none), enabled.
    virtual void showFilters(const std::vector<std::string>& names, int selected, bool enabled) = 0;
    // Why the wheel popup and the filter list are greyed, for their tooltips ("" where they
    // take clicks).
    virtual void showHints(const std::string& /*wheels*/, const std::string& /*filters*/) {}
    // What the window has to say of the wheel ("" for nothing), such as a filter it did not
    // go back to when it came back.
    virtual void showNotice(const std::string& /*text*/) {}
};

} // namespace zeta::focus
