#pragma once
// The entries that can still be read from a damaged settings file. A file cut short by a crash
// of the machine or the disk (or with bytes changed in its middle) still holds whole entries
// before the damage, and after it: each is kept; the settings file says which were lost.
//
// The file is a JSON object as the store writes it: one entry per line, indented by two
// spaces. An entry counts as whole when its name, the colon, its value and the comma or
// closing brace after it are all there: a number cut short ("76" of 7624) reads as a number
// but has no comma after it. After a damaged entry, reading takes up again at the next line
// that starts an entry. Bounded by the text given; nothing is read past its end.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zeta::platform {

struct SalvagedEntries {
    std::size_t kept = 0;
    // The names of the entries that were damaged or cut short, in the file's order.
    std::vector<std::string> lost;
    // Entries may have stood where the file ends or is damaged past reading their names.
    bool moreLost = false;
};

// take(name, value) gets each whole entry, its value as JSON text, and answers whether it read
// the value (an entry it cannot read counts as lost). Text that does not open an object gives
// nothing, all of it lost.
SalvagedEntries salvageEntries(std::string_view text,
                               const std::function<bool(const std::string& name, std::string_view value)>& take);

} // namespace zeta::platform
