// The message log: bounded, one entry per text with its time, every line to the system log.

#include "Common/base_controller.h"
#include "Common/time_format.h"
#include "imaging/video_log.h"
#include "platform/system_log.h"
#include "support/fixture_device.h"
#include "support/recording_controller.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <thread>

using namespace test_support;

namespace {

// Each test gets a new INDIGO with a RecordingController attached, and a system log handler that
// collects every entry in a vector so the test can compare what reached the system log line by
// line.
class MessageLog : public ::testing::Test {
protected:
    void SetUp() override {
        // Writers on several threads can reach this handler at once, so each push takes the mutex;
        // the lambda captures this, which is why TearDown removes the handler before the fixture
        // is destroyed.
        zeta::platform::setSystemLogHandler([this](std::string_view entry) {
            std::lock_guard lock(mutex);
            systemLog.emplace_back(entry);
        });
        indigo = std::make_shared<INDIGO>();
        controller.setIndigo(indigo);
    }
    void TearDown() override {
        // Without this reset the global handler would keep pointing into a fixture that no longer
        // exists.
        zeta::platform::setSystemLogHandler({});
        controller.setIndigo(nullptr);
    }
    // Hands back what was collected and leaves the vector empty, so each call sees only the
    // entries logged since the previous one.
    std::vector<std::string> takeSystemLog() {
        std::lock_guard lock(mutex);
        return std::exchange(systemLog, {});
    }

    std::mutex mutex;
    std::vector<std::string> systemLog;
    RecordingController controller;
    std::shared_ptr<INDIGO> indigo;
};

// An entry less its "HH:mm:ss.SSS " time.
std::string withoutTime(const std::string& entry) {
    // Twelve characters of "HH:mm:ss.SSS" plus the space: "12:23:07.250 note" becomes "note"; an
    // entry shorter than that comes back whole.
    constexpr std::size_t kTime = 13;
    return entry.size() >= kTime ? entry.substr(kTime) : entry;
}

} // namespace

// A window's first choice is logged before the bus starts: that line has its time as well.
TEST_F(MessageLog, EntriesCarryTheTimeOfDayWithMillisecondsBeforeAndAfterTheStart) {
    // Hours 00 to 23, minutes and seconds 00 to 59, exactly three digits of milliseconds, one
    // space, then at least one character of text.
    const std::regex stamped(R"(([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\.[0-9]{3} .+)");
    indigo->message("early");
    indigo->startWithLocalServer(false, false);
    indigo->message("note");
    const auto entries = indigo->messages();
    // The start may log entries of its own between the two, so only the first and last are matched
    // by their text.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_TRUE(entries.front().ends_with(" early")) << entries.front();
    EXPECT_TRUE(entries.back().ends_with(" note")) << entries.back();
    for (const std::string& entry : entries)
        EXPECT_TRUE(std::regex_match(entry, stamped)) << entry;
}

TEST_F(MessageLog, VideoWriterLinesReachTheLogOnceTheClientStarts) {
    // With no client started, the line goes to the system log only and the message log stays
    // empty.
    zeta::imaging::video::logMessage("before the client");
    EXPECT_EQ(takeSystemLog(), std::vector<std::string>{"before the client"});
    EXPECT_TRUE(indigo->messages().empty());

    indigo->startWithLocalServer(false, false);
    zeta::imaging::video::logMessage("SER: frame dropped");
    ASSERT_FALSE(indigo->messages().empty());
    EXPECT_TRUE(indigo->messages().back().ends_with(" SER: frame dropped")) << indigo->messages().back();
    // Clears the sink the started client now holds, so no later video line reaches this test's
    // INDIGO after it is destroyed.
    zeta::imaging::video::setMessageSink({});
}

// With the zone fixed to UTC, the local time of day equals the UTC one and the expected strings do
// not depend on the machine.
TEST(TimeFormat, FormatsTheLocalTimeOfDay) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const auto time =
        std::chrono::system_clock::time_point(std::chrono::milliseconds(1733833387250)); // 12:23:07.250 UTC
    EXPECT_EQ(TimeFormat("HH:mm:ss.SSS").stringFromDate(time), "12:23:07.250");
    EXPECT_EQ(TimeFormat("[HH]").stringFromDate(time), "[12]");
    // An empty pattern gives an empty string, whatever the time.
    EXPECT_EQ(TimeFormat().stringFromDate(time), "");
    // Checks zero padding: hour 3 is written "03" and 5 milliseconds "005".
    const auto early = std::chrono::system_clock::time_point(std::chrono::milliseconds(1733800000005)); // 03:06:40.005
    EXPECT_EQ(TimeFormat("HH:mm:ss.SSS").stringFromDate(early), "03:06:40.005");
}

TEST_F(MessageLog, LinesGoToTheSystemLogOneByOneAndVerbatim) {
    struct Case {
        const char* text;
        std::vector<std::string> systemEntries;
    };
    // A text is cut at each line break for the system log, so a trailing break leaves an empty
    // last entry; percent signs pass through unchanged, and an empty text still gives one empty
    // entry.
    const Case cases[] = {
        {"one line", {"one line"}},
        {"first\nsecond", {"first", "second"}},
        {"ends in a break\n", {"ends in a break", ""}},
        {"100% done, %s %d %n", {"100% done, %s %d %n"}},
        {"", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        indigo->message(c.text);
        EXPECT_EQ(takeSystemLog(), c.systemEntries);
        EXPECT_EQ(withoutTime(indigo->messages().back()), c.text) << "one entry holding the whole text";
        EXPECT_EQ(controller.messages().back(), c.text) << "the delegates get the whole text";
    }
    // One log entry per call, however many lines its text had: five calls, five entries.
    EXPECT_EQ(indigo->messageCount(), std::size(cases));
}

TEST_F(MessageLog, HoldsAtMost10001EntriesDroppingTheOldest) {
    zeta::platform::setSystemLogHandler([](std::string_view) {});
    for (int i = 1; i <= 10001; ++i)
        indigo->message(std::to_string(i));
    // At exactly 10001 entries nothing is dropped yet.
    EXPECT_EQ(indigo->messageCount(), 10001u);
    EXPECT_EQ(withoutTime(indigo->messages().front()), "1");
    // The 10002nd entry pushes out "1", so the front becomes "2" while the size stays 10001.
    indigo->message("10002");
    const auto log = indigo->messages();
    ASSERT_EQ(log.size(), 10001u);
    EXPECT_EQ(withoutTime(log.front()), "2");
    EXPECT_EQ(withoutTime(log.back()), "10002");
}

TEST_F(MessageLog, ClearingEmptiesTheLogAndTellsTheDelegates) {
    indigo->message("a");
    indigo->message("b");
    takeSystemLog();
    indigo->clearMessages();
    EXPECT_EQ(indigo->messageCount(), 0u);
    EXPECT_EQ(controller.messages().back(), "Log cleared...");
    EXPECT_TRUE(takeSystemLog().empty()) << "the notice is not written to the system log";
    // The "Log cleared..." notice went to the delegates only, so after one new message the log
    // holds just that message.
    indigo->message("c");
    ASSERT_EQ(indigo->messageCount(), 1u);
    EXPECT_EQ(withoutTime(indigo->messages().front()), "c");
}

TEST_F(MessageLog, WritersOnManyThreadsLoseNoLine) {
    zeta::platform::setSystemLogHandler([](std::string_view) {});
    // Four threads writing 1500 lines each must leave 6000 entries.
    constexpr int kThreads = 4;
    constexpr int kLines = 1500;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                indigo->message("t" + std::to_string(t) + " " + std::to_string(i));
        });
    // A reader in the manner of the log window, on the log's own queue.
    std::size_t seen = 0;
    // Fifty reads made while the writers run; seen keeps the largest size observed, which can
    // never exceed the final count.
    for (int i = 0; i < 50; ++i)
        indigo->messageSyncQueue().sync([&] { seen = std::max(seen, indigo->messagesOnQueue().size()); });
    for (auto& writer : writers)
        writer.join();

    const auto log = indigo->messages();
    ASSERT_EQ(log.size(), std::size_t(kThreads * kLines));
    std::set<std::string> texts;
    for (const std::string& entry : log)
        texts.insert(withoutTime(entry));
    // No two entries share a text, so with 6000 entries every written line is there exactly once.
    EXPECT_EQ(texts.size(), log.size());
    // Each thread's lines are stored in the order it logged them.
    std::vector<int> next(kThreads, 0);
    for (const std::string& entry : log) {
        const std::string text = withoutTime(entry);
        // The second character is the thread's digit in "t0 " to "t3 ", which holds only while
        // there are fewer than ten threads.
        const int thread = text[1] - '0';
        EXPECT_EQ(text, "t" + std::to_string(thread) + " " + std::to_string(next[thread]));
        next[thread]++;
    }
    // The delegates got every line as well.
    EXPECT_EQ(controller.messages().size(), log.size());
    EXPECT_LE(seen, log.size());
}
