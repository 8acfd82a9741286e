// Helper programs that end badly: how they ended is what the decoder's log line says.

#include "platform/image/helper_process.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

// Each case runs a shell script as the helper: it reads all input, then prints, raises a signal,
// exits with status 3 or sleeps past the two-second deadline, and ending() must give the matching
// text, empty for the one clean finish.
TEST(HelperProcess, SaysHowAHelperEnded) {
    const struct {
        const char* script;
        bool finished;
        std::string ending;
    } cases[] = {
        {"cat > /dev/null; printf ok", true, ""},
        {"cat > /dev/null; kill -FPE $$", false, "ended by SIGFPE"},
        {"cat > /dev/null; kill -SEGV $$", false, "ended by SIGSEGV"},
        {"cat > /dev/null; exit 3", false, "exited with status 3"},
        {"cat > /dev/null; sleep 30", false, "was stopped at its deadline"},
    };
    const auto path = std::filesystem::current_path() / "helper.sh";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        std::ofstream(path) << "#!/bin/sh\n" << c.script << "\n";
        // The script runs through its "#!/bin/sh" line, so the owner needs execute permission.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        // The deadline is fixed when the helper is built, so the sleep 30 case is stopped about
        // two seconds in.
        zeta::platform::HelperProcess helper(zeta::platform::HelperProcess::Clock::now() + std::chrono::seconds(2));
        ASSERT_TRUE(helper.start(path.string()));
        const std::uint8_t input[] = {1, 2, 3};
        ASSERT_TRUE(helper.sendAll(input, sizeof input));
        EXPECT_EQ(helper.finish(), c.finished);
        EXPECT_EQ(helper.ending(), c.ending);
    }
    std::filesystem::remove(path);
}
