// The sub-frame the window shows while the camera has not answered what was typed.

#include "camera/asked_frame.h"

#include <gtest/gtest.h>

using zeta::camera::AskedFrame;

namespace {

const AskedFrame::Frame kFull{0, 0, 1280, 1024};
const AskedFrame::Frame kHalf{0, 0, 640, 1024};
const AskedFrame::Frame kQuarter{0, 0, 640, 512};

} // namespace

TEST(AskedFrame, ReportsSentBeforeTheRequestDoNotPutTheOldFrameBack) {
    struct Case {
        const char* what;
        AskedFrame::Frame report;
        bool alert;
        bool stillAwaited;
    };
    const Case cases[] = {
        {"the frame held before", kFull, false, true},
        {"the answer to the earlier request", kHalf, false, true},
        {"the frame asked", kQuarter, false, false},
        {"a refusal of the frame held before", kFull, true, false},
        {"a frame the camera chose itself", AskedFrame::Frame{0, 0, 640, 500}, false, false},
    };
    for (const Case& c : cases) {
        AskedFrame asked;
        asked.ask(kHalf, kFull);
        asked.ask(kQuarter, kFull);
        asked.reported(c.report, c.alert);
        EXPECT_EQ(asked.awaited().has_value(), c.stillAwaited) << c.what;
        if (c.stillAwaited) {
            EXPECT_EQ(asked.awaited(), kQuarter) << c.what;
        }
    }
}

TEST(AskedFrame, NothingIsAwaitedBeforeARequestOrAfterTheCameraChanges) {
    AskedFrame asked;
    asked.reported(kHalf, false);
    EXPECT_FALSE(asked.awaited());
    asked.ask(kHalf, kFull);
    asked.reset();
    EXPECT_FALSE(asked.awaited());
    // The old camera's frames say nothing about the next request.
    asked.ask(kQuarter, kHalf);
    asked.reported(kFull, false);
    EXPECT_FALSE(asked.awaited());
}

TEST(AskedFrame, KeepsOnlyTheLatestEarlierFrames) {
    AskedFrame asked;
    const std::int64_t requests = AskedFrame::kMaxEarlier + 2;
    for (std::int64_t width = 1; width <= requests; ++width)
        asked.ask({0, 0, width, 1024}, kFull);
    // The oldest ones went: a report of one of those is taken as the camera's own choice.
    asked.reported({0, 0, requests - 1, 1024}, false);
    EXPECT_TRUE(asked.awaited());
    asked.reported({0, 0, 1, 1024}, false);
    EXPECT_FALSE(asked.awaited());
}
