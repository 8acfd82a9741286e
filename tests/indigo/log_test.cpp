// The bus's log: level gating and the hand-off to the handler.

#include "indigo/indigo_log.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Filled by the handler that SetUp installs and cleared before each case, so a check sees only the
// lines of its own calls.
std::vector<std::string> lines;

class Log : public testing::Test {
protected:
    void SetUp() override {
        lines.clear();
        indigo_log_message_handler = [](const char* message) {
            lines.emplace_back(message);
        };
    }
    void TearDown() override {
        indigo_log_message_handler = nullptr;
        // Leaves no handler set and the level at ERROR, so a later test, such as the one writing
        // to standard error, starts from that state.
        indigo_set_log_level(INDIGO_LOG_ERROR);
    }
};

TEST_F(Log, EachLevelLetsThroughItsOwnAndLowerKinds) {
    struct Case {
        indigo_log_levels level;
        const char* expected; // e = error, i = info, d = debug, b = bus trace, t = trace
    };
    // PLAIN lets through what ERROR does, errors only; each higher level adds one kind, so DEBUG
    // yields "eid".
    const Case cases[] = {
        {INDIGO_LOG_PLAIN, "e"},   {INDIGO_LOG_ERROR, "e"},        {INDIGO_LOG_INFO, "ei"},
        {INDIGO_LOG_DEBUG, "eid"}, {INDIGO_LOG_TRACE_BUS, "eidb"}, {INDIGO_LOG_TRACE, "eidbt"},
    };
    for (const Case& c : cases) {
        lines.clear();
        indigo_set_log_level(c.level);
        EXPECT_EQ(indigo_get_log_level(), c.level);
        indigo_error("e");
        indigo_log("i");
        indigo_debug("d");
        indigo_trace_bus("b");
        indigo_trace("t");
        std::string seen;
        // Joining the lines in arrival order checks both which kinds passed and in what order.
        for (const std::string& line : lines)
            seen += line;
        EXPECT_EQ(seen, c.expected) << "level " << c.level;
    }
}

TEST_F(Log, LinesAreFormattedWhateverTheirLength) {
    indigo_set_log_level(INDIGO_LOG_INFO);
    indigo_log("%s attached", "Camera \xC2\xB0");
    // 5000 characters: the line must arrive whole, not cut to some fixed length.
    const std::string longText(5000, 'x');
    indigo_log("%s|", longText.c_str());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Camera \xC2\xB0 attached");
    EXPECT_EQ(lines[1], longText + "|");
}

TEST(LogWithoutHandler, StandardErrorLinesCarryTheTagOnce) {
    indigo_set_log_level(INDIGO_LOG_INFO);
    std::FILE* captured = std::tmpfile();
    ASSERT_NE(captured, nullptr);
    // Flushed before and after the redirection, so buffered output lands in the right file.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(::fileno(captured), STDERR_FILENO);
    indigo_log("indigo: server: listening on port %d", 7624);
    indigo_log("%s attached", "Camera");
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    indigo_set_log_level(INDIGO_LOG_ERROR);

    std::rewind(captured);
    std::vector<std::string> written;
    char line[256];
    while (std::fgets(line, sizeof line, captured))
        written.emplace_back(line);
    std::fclose(captured);
    ASSERT_EQ(written.size(), 2u);
    // "HH:MM:SS.mmm " before the text.
    EXPECT_EQ(written[0].substr(13), "indigo: server: listening on port 7624\n");
    // The first message already begins with the tag and gets none added, while the second gets it
    // once; 13 skips a 12-character timestamp and its space.
    EXPECT_EQ(written[1].substr(13), "indigo: Camera attached\n");
}

} // namespace
