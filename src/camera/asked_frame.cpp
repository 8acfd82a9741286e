#include "camera/asked_frame.h"

#include <algorithm>

namespace zeta::camera {

void AskedFrame::ask(const Frame& asked, const Frame& current) {
    std::lock_guard lock(mutex_);
    // What the camera held before, and every frame asked but not yet answered, may still come
    // in a report sent before this request reached it.
    for (const Frame& frame : {current, asked_.value_or(current)})
        if (std::find(earlier_.begin(), earlier_.end(), frame) == earlier_.end()) earlier_.push_back(frame);
    if (earlier_.size() > kMaxEarlier) earlier_.erase(earlier_.begin(), earlier_.end() - kMaxEarlier);
    asked_ = asked;
}

void AskedFrame::reported(const Frame& frame, bool alert) {
    std::lock_guard lock(mutex_);
    if (!asked_) return;
    const bool late = std::find(earlier_.begin(), earlier_.end(), frame) != earlier_.end();
    if (!alert && frame != *asked_ && late) return;
    asked_.reset();
    earlier_.clear();
}

std::optional<AskedFrame::Frame> AskedFrame::awaited() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

void AskedFrame::reset() {
    std::lock_guard lock(mutex_);
    asked_.reset();
    earlier_.clear();
}

} // namespace zeta::camera
