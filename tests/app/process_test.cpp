// The zeta executable as a user starts it: its command line, and a run with a simulated camera
// that an INDI client sees on Zeta's server port, ended by a termination request.

#include "support/process.h"

#include "platform/constants.h"
#include "support/command.h"
#include "support/eventually.h"
#include "support/free_port.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace test_support;
using ::testing::HasSubstr;

namespace {

// Path to the built executable, taken from the build's binary directory; every test here starts
// this one program.
const std::string kZeta = std::string(ZETA_BINARY_DIR) + "/src/app/zeta";

// Reads the whole file as raw bytes; a file that can't be opened yields an empty string, so
// polling an output file that does not exist yet is harmless.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// True only when a TCP connect to this port on the loopback address succeeds; the socket is closed
// either way, and close-on-exec keeps it out of processes started meanwhile.
bool listening(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool up = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return up;
}

} // namespace

TEST(ZetaProcess, HelpAndVersionAnswerAndExit) {
    const std::string help = commandOutput(kZeta + " --help");
    EXPECT_THAT(help, HasSubstr("Usage: zeta"));
    EXPECT_THAT(help, HasSubstr("--version"));
    EXPECT_THAT(commandOutput(kZeta + " --version"), HasSubstr(APP_NAME() + " " + APP_VERSION()));
}

// An option Zeta does not know ends the start with the usage and an error status, before any
// window; options of the toolkit itself (-platform) still pass.
TEST(ZetaProcess, AnUnknownArgumentPrintsTheUsageAndFails) {
    // HOME points into a fresh temporary directory, so no settings of the person running the tests
    // are read or written.
    TempDir home("zeta-app-arguments");
    const std::vector<std::vector<std::string>> cases = {
        {"-v"}, {"--verbose"}, {"-platform", "offscreen", "-v"}, {"picture.fits"}};
    for (const std::vector<std::string>& arguments : cases) {
        std::vector<std::string> argv{kZeta};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const std::string out = (home.path() / "zeta.out").string();
        // Standard error of the started process lands in the output path plus ".err", which the
        // checks below read.
        Process zeta(argv, {{"HOME", home.path().string()}, {"QT_QPA_PLATFORM", "offscreen"}}, out);
        // wait gives the raw status, so WIFEXITED tells a normal exit from a death by signal
        // before the exit code is read.
        const int status = zeta.wait();
        ASSERT_TRUE(WIFEXITED(status)) << arguments.back();
        EXPECT_EQ(WEXITSTATUS(status), 2) << arguments.back();
        const std::string errors = readFile(out + ".err");
        EXPECT_THAT(errors, HasSubstr("zeta: unknown argument " + arguments.back())) << errors;
        EXPECT_THAT(errors, HasSubstr("Usage: zeta")) << errors;
    }
}

TEST(ZetaProcess, SimulatedCameraOnItsServerAndACleanQuit) {
    TempDir home("zeta-app-process");
    // The settings file is written before launch so the server listens on this free port; for port
    // 5432 it reads {"indigoPortNumber": 5432, "initialized_<version>": true}, the flag the window
    // tests set to skip the first-launch sheet.
    const int port = freePort();
    std::filesystem::create_directories(home.path() / "config" / "Zeta");
    std::ofstream(home.path() / "config" / "Zeta" / "org.zeta.Zeta.json")
        << "{\"indigoPortNumber\": " << port << ", \"initialized_" << APP_VERSION() << "\": true}";
    const std::string out = (home.path() / "zeta.out").string();
    // The XDG directories also point into the temporary home, so the settings written above are
    // the ones Zeta finds.
    Process zeta({kZeta},
                 {{"HOME", home.path().string()},
                  {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                  {"XDG_DATA_HOME", (home.path() / "data").string()},
                  {"QT_QPA_PLATFORM", "offscreen"},
                  {"ZETA_SIMULATED_CAMERAS", "generic"}},
                 out);

    // Polling stops when the port answers or when Zeta has died, so a failed start ends the wait
    // at once and the next assertion shows its standard error.
    ASSERT_TRUE(eventually([&] { return listening(port) || !zeta.running(); }));
    ASSERT_TRUE(zeta.running()) << readFile(out + ".err");
    const std::string listingPath = (home.path() / "getprop.txt").string();
    std::string text;
    // The camera's properties can appear after the port opens, so each attempt runs a fresh
    // indi_getprop with a one-second timeout and rereads its listing.
    ASSERT_TRUE(eventually([&] {
        Process getprop(
            {"indi_getprop", "-h", "127.0.0.1", "-p", std::to_string(port), "-t", "1", "Simulated Camera.CONNECTION.*"},
            {{"HOME", home.path().string()}}, listingPath);
        getprop.wait();
        text = readFile(listingPath);
        return text.find("Simulated Camera.CONNECTION.") != std::string::npos;
    })) << text;
    // Whatever Zeta started (driver processes, decoder helpers) ends with it.
    const std::vector<pid_t> children = test_support::childrenOf(zeta.pid());

    // SIGTERM must end the process with exit code 0, not a death by the signal.
    zeta.signal(SIGTERM);
    const int status = zeta.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Asked to end as the Quit menu asks: the windows' layout is kept for the next start.
    EXPECT_THAT(readFile(home.path() / "config" / "Zeta" / "org.zeta.Zeta.json"), HasSubstr("\"mainWindowState\""));
    // The server port must be closed once the process has exited.
    EXPECT_FALSE(listening(port));
    // kill with signal 0 sends nothing and only reports whether the pid still exists; a nonzero
    // result means that child is gone.
    for (const pid_t child : children)
        EXPECT_NE(::kill(child, 0), 0) << child;
    EXPECT_THAT(readFile(out + ".err"), HasSubstr("INDIGO Started..."));
    EXPECT_THAT(readFile(out + ".err"),
                HasSubstr(APP_NAME() + " " + APP_VERSION() + "_" + APP_BUILD() + " INDIGO 2.0_56 OS "));
}

TEST(ZetaProcess, ASecondZetaOfTheUserSaysTheFirstRunsAndACrashedOneLeavesNoLockBehind) {
    TempDir home("zeta-app-sole");
    const int port = freePort();
    const auto settings = home.path() / "config" / "Zeta" / "org.zeta.Zeta.json";
    std::filesystem::create_directories(settings.parent_path());
    // The same port-and-initialized settings as above, so all three processes contend for one
    // user's configuration.
    std::ofstream(settings) << "{\"indigoPortNumber\": " << port << ", \"initialized_" << APP_VERSION() << "\": true}";
    const std::vector<std::pair<std::string, std::string>> env = {
        {"HOME", home.path().string()},
        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
        {"XDG_DATA_HOME", (home.path() / "data").string()},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"ZETA_SIMULATED_CAMERAS", ""}};
    // Each process gets its own output base, so the three standard error files stay apart.
    const auto out = [&](const char* name) {
        return (home.path() / name).string();
    };

    // Held by pointer so the first process can be killed, reaped and destroyed before the third
    // one starts.
    auto first = std::make_unique<Process>(std::vector<std::string>{kZeta}, env, out("first"));
    ASSERT_TRUE(eventually([&] { return listening(port) || !first->running(); }));
    ASSERT_TRUE(first->running()) << readFile(out("first") + ".err");
    // Snapshot of the settings, compared after the second process to show it wrote nothing.
    const std::string before = readFile(settings);

    {
        // Its alert waits for a click that no one gives here; what it says on standard error
        // and what it leaves alone are what count.
        Process second({kZeta}, env, out("second"));
        // The second process stays open on its alert, so its standard error is polled, and it is
        // then killed rather than waited on.
        EXPECT_TRUE(eventually(
            [&] { return readFile(out("second") + ".err").find("Zeta is already running") != std::string::npos; }));
        // The message names the settings path of the running instance.
        EXPECT_THAT(readFile(out("second") + ".err"), HasSubstr(settings.string()));
        EXPECT_THAT(readFile(out("second") + ".err"), ::testing::Not(HasSubstr("INDIGO Started")));
        second.signal(SIGKILL);
        second.wait();
    }
    EXPECT_EQ(readFile(settings), before);

    // A crash: the system drops the lock with the process.
    first->signal(SIGKILL);
    // Reaping the killed process before resetting ensures it is really gone when the third one
    // starts.
    first->wait();
    first.reset();
    // Same environment and port: the third one comes up only if the crash released the lock.
    Process third({kZeta}, env, out("third"));
    EXPECT_TRUE(eventually([&] { return listening(port) || !third.running(); }));
    EXPECT_TRUE(third.running()) << readFile(out("third") + ".err");
    EXPECT_THAT(readFile(out("third") + ".err"), ::testing::Not(HasSubstr("already running")));
    third.signal(SIGKILL);
    third.wait();
}
