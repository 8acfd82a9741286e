#pragma once
// The sub-frame the window asked of the camera and the camera has not answered yet. Until it
// answers, the window shows what was asked: a report the camera sent before it took the
// request (its earlier frame, or its answer to an earlier request) would put the old numbers
// back in the boxes, and the next box the user leaves would send them to the camera again.
// The wait ends with a report of the frame asked, a refusal (alert), or a frame the camera
// chose itself (one it was never asked for and did not hold before).
//
// Any thread: reports arrive on the bus queue, requests on the main queue.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace zeta::camera {

class AskedFrame {
public:
    // Left, top, width, height in pixels.
    using Frame = std::array<std::int64_t, 4>;
    // Earlier frames kept as the camera's possible late reports; beyond this the oldest go.
    static constexpr std::size_t kMaxEarlier = 8;

    // The frame was asked while the camera last reported `current`.
    void ask(const Frame& asked, const Frame& current);
    // A settled (not Busy) report of the camera's frame.
    void reported(const Frame& frame, bool alert);
    // The frame to show in place of the camera's report; none when nothing is awaited.
    std::optional<Frame> awaited() const;
    // Another camera, or this one lost: nothing it says now answers.
    void reset();

private:
    mutable std::mutex mutex_;
    std::optional<Frame> asked_;
    std::vector<Frame> earlier_;
};

} // namespace zeta::camera
