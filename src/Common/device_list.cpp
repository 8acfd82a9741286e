/*
 * Keeps a window's device popup entries under one mutex, together with the names of devices lost
 * without the user's choice. await() puts a lost name at the front of lost_ and sets waiting_.
 * add() and connectedAgain() end the wait by selecting the returning device; choose() and
 * selectItemWithTitle() end it with the user's pick. Each method but the constructor takes the
 * lock itself; the Locked helpers assume it is held.
 */
#include "Common/device_list.h"

#include <algorithm>

namespace zeta::common {

namespace {

// Enough for every device a night's changes may stand in for.
constexpr std::size_t kLostKept = 8;

// Removes every occurrence, not only the first, so await() can put the name back at the front
// without leaving a second copy behind.
void forget(std::vector<std::string>& names, std::string_view name) {
    names.erase(std::remove(names.begin(), names.end(), name), names.end());
}

} // namespace

// Entry 0 is the placeholder with no device; a firstDevice_ of 1 keeps eraseLocked and the
// lost-name checks off it.
DeviceList::DeviceList(std::string placeholder) : firstDevice_(1), selected_(0) {
    entries_.push_back({std::move(placeholder), nullptr});
}

std::vector<std::string> DeviceList::titles() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    result.reserve(entries_.size());
    for (const Entry& entry : entries_)
        result.push_back(entry.title);
    return result;
}

int DeviceList::selectedIndex() const {
    std::lock_guard lock(mutex_);
    return selected_;
}

bool DeviceList::enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void DeviceList::selectItemWithTitle(std::string_view title) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].title == title) {
            chooseLocked(static_cast<int>(i));
            return;
        }
    }
    // No such entry: the selection stays, and nothing is awaited any more.
    waiting_ = false;
    lost_.clear();
}

void DeviceList::chooseLocked(int index) {
    waiting_ = false;
    // Choosing a device entry drops only that device's name, so the other lost names stay and it
    // stands in for them; the placeholder or an out-of-range index forgets them all.
    if (index >= static_cast<int>(firstDevice_) && index < static_cast<int>(entries_.size()))
        forget(lost_, entries_[static_cast<std::size_t>(index)].title);
    else
        lost_.clear();
    selected_ = (index >= 0 && index < static_cast<int>(entries_.size())) ? index : -1;
}

bool DeviceList::eraseLocked(std::string_view title) {
    // Starting at firstDevice_ means the placeholder is never erased; only the first entry with
    // that title is removed.
    for (std::size_t i = firstDevice_; i < entries_.size(); ++i) {
        if (entries_[i].title != title) continue;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
        const int removed = static_cast<int>(i);
        // Keeps selected_ on the same entry: with [placeholder, A, B] and B selected at 2, erasing
        // A moves the selection to 1. Erasing the selected entry leaves nothing selected.
        if (selected_ == removed)
            selected_ = -1;
        else if (selected_ > removed)
            --selected_;
        return true;
    }
    return false;
}

bool DeviceList::add(const std::shared_ptr<INDIGO::Device>& device) {
    if (!device) return false;
    std::lock_guard lock(mutex_);
    // An entry still there is the device announced again, not back from being away.
    const bool back = !eraseLocked(device->name()) && waiting_ &&
                      std::find(lost_.begin(), lost_.end(), device->name()) != lost_.end();
    entries_.push_back({device->name(), device});
    if (!back) return false;
    waiting_ = false;
    forget(lost_, device->name());
    // The new entry is last, after any erase has shifted the others.
    selected_ = static_cast<int>(entries_.size()) - 1;
    return true;
}

void DeviceList::remove(std::string_view title) {
    std::lock_guard lock(mutex_);
    eraseLocked(title);
}

void DeviceList::select(int index) {
    std::lock_guard lock(mutex_);
    // Unlike choose(), leaves the wait and the lost names untouched.
    selected_ = (index >= 0 && index < static_cast<int>(entries_.size())) ? index : -1;
}

void DeviceList::choose(int index) {
    std::lock_guard lock(mutex_);
    chooseLocked(index);
}

bool DeviceList::await(std::string title) {
    std::lock_guard lock(mutex_);
    forget(lost_, title);
    // The last lost first: the device that stood in most lately.
    int listed = -1;
    // lost_ is scanned front to back before the title goes back in, so the most recently lost
    // device that is still listed wins. With lost_ [L1] and S standing in for L1, await("S")
    // selects L1 when it is listed and leaves lost_ as [S].
    for (auto earlier = lost_.begin(); earlier != lost_.end() && listed < 0; ++earlier) {
        for (std::size_t i = firstDevice_; i < entries_.size() && listed < 0; ++i)
            if (entries_[i].title == *earlier) listed = static_cast<int>(i);
    }
    lost_.insert(lost_.begin(), std::move(title));
    // Past kLostKept, the oldest name at the back is dropped.
    if (lost_.size() > kLostKept) lost_.pop_back();
    waiting_ = listed < 0;
    if (waiting_) return false;
    forget(lost_, entries_[static_cast<std::size_t>(listed)].title);
    selected_ = listed;
    return true;
}

bool DeviceList::connectedAgain(const std::shared_ptr<INDIGO::Device>& device) {
    if (!device) return false;
    std::lock_guard lock(mutex_);
    // Only the front name, the device lost last, is taken up here.
    if (!waiting_ || lost_.empty() || lost_.front() != device->name()) return false;
    for (std::size_t i = firstDevice_; i < entries_.size(); ++i) {
        // Compares the device object itself, not its title, so an entry that add() replaced with
        // another object does not match.
        if (entries_[i].device != device) continue;
        waiting_ = false;
        forget(lost_, device->name());
        selected_ = static_cast<int>(i);
        return true;
    }
    return false;
}

std::optional<std::string> DeviceList::awaited() const {
    std::lock_guard lock(mutex_);
    if (!waiting_) return std::nullopt;
    // waiting_ becomes true only in await(), right after it inserts a name, and every path that
    // empties lost_ also clears waiting_, so front() has an element.
    return lost_.front();
}

void DeviceList::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    enabled_ = enabled;
}

std::size_t DeviceList::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::string DeviceList::selectedTitle() const {
    std::lock_guard lock(mutex_);
    // eraseLocked's adjustment keeps selected_ within entries_, so any non-negative index is valid
    // here.
    return selected_ >= 0 ? entries_[static_cast<std::size_t>(selected_)].title : std::string();
}

std::shared_ptr<INDIGO::Device> DeviceList::selectedDevice() const {
    std::lock_guard lock(mutex_);
    return selected_ >= 0 ? entries_[static_cast<std::size_t>(selected_)].device : nullptr;
}

std::shared_ptr<INDIGO::Device> DeviceList::deviceAt(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return index < entries_.size() ? entries_[index].device : nullptr;
}

} // namespace zeta::common
