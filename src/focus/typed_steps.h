#pragma once
// A number of focuser steps as typed into one of the focuser window's boxes (Steps, Backlash,
// Initial step, Final step): the whole number it holds within the box's limits, or why the box
// cannot take it (a number beyond them too). Blanks around the text are ignored.

#include <optional>
#include <string>
#include <string_view>

namespace zeta::focus {

struct TypedSteps {
    std::optional<int> value;
    std::string problem; // set when value is not, for the user
};

// box: the box's label, as the reason names it.
TypedSteps typedSteps(std::string_view box, std::string_view text, int min, int max);

} // namespace zeta::focus
