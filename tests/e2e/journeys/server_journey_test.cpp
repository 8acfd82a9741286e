// Zeta's own server as its user meets it: however fast OK is pressed in the preferences, the
// server ends up listening on the port they give; and a port another program holds is said in
// the preferences and in the main window until it is free, when the server takes it.

#include "journey_app.h"
#include "journey_peer.h"
#include "journey_user.h"
#include "platform/constants.h"
#include "support/free_port.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using journey::JourneyApp;
using journey::JourneyUser;
using journey::valueOn;

namespace {

void pressOKWithPort(int port) {
    JourneyUser::menu({APP_NAME(), "Preferences"});
    JourneyUser().within("INDIGO server").type("Port", std::to_string(port));
    JourneyUser().within("Preferences").click("OK");
}

// The few words at the end of the main window's menu bar.
std::string mainWindowSays() {
    return JourneyUser().text("Server state");
}

} // namespace

TEST(JourneyServer, FiftyOKsInARowWithAClientAskingLeaveTheServerListeningOnItsPort) {
    JourneyApp app;
    const int port = test_support::freePort();
    pressOKWithPort(port);
    const std::string listening = "Server: port " + std::to_string(port);
    JourneyUser::waitUntil([&] { return mainWindowSays() == listening; }, "the server on port " + std::to_string(port));

    // An INDI client asking all along: each of its runs is a process started beside the server.
    std::atomic<bool> asking{true};
    std::thread client([&] {
        while (asking)
            valueOn(port, "Simulated Camera.CONNECTION.CONNECT");
    });
    for (int i = 0; i < 50; ++i) {
        JourneyUser::menu({APP_NAME(), "Preferences"});
        JourneyUser().within("Preferences").click("OK");
    }
    asking = false;
    client.join();

    JourneyUser::waitUntil([&] { return mainWindowSays() == listening; }, "the server back on its port");
    EXPECT_EQ(valueOn(port, "Simulated Camera.CONNECTION.CONNECT"), "Off");
    EXPECT_EQ(JourneyUser::loggedTimes("cannot listen"), 0u);
}

TEST(JourneyServer, APortAnotherProgramHoldsIsSaidWhereThePortIsChosenUntilItIsFree) {
    // indiserver holds the port the user then chooses.
    auto other = std::make_unique<journey::JourneyPeer>(std::vector<std::string>{"indi_simulator_focus"});
    const int port = other->port();
    JourneyApp app;
    pressOKWithPort(port);
    const std::string held = "Server not listening: port " + std::to_string(port) + " in use";
    JourneyUser::waitUntil([&] { return mainWindowSays() == held; }, "the main window to say the port is held");

    JourneyUser::menu({APP_NAME(), "Preferences"});
    const JourneyUser server = JourneyUser().within("INDIGO server");
    EXPECT_EQ(server.text("Server state"), APP_NAME() + "'s server is not listening: another program holds port " +
                                               std::to_string(port) + ". Choose another port and press OK.");
    EXPECT_EQ(server.text("Port"), std::to_string(port));
    // The other program's server is untouched.
    EXPECT_EQ(other->value("Focuser Simulator.CONNECTION.DISCONNECT"), "On");

    // Freed while the user reads it: the sheet says so without an OK.
    other.reset();
    const std::string listening = APP_NAME() + "'s server is listening on port " + std::to_string(port) + ".";
    JourneyUser::waitUntil([&] { return server.text("Server state") == listening; },
                           "the sheet to say the server listens once the port is free");
    JourneyUser().within("Preferences").click("Cancel");
    EXPECT_EQ(mainWindowSays(), "Server: port " + std::to_string(port));
    EXPECT_EQ(valueOn(port, "Simulated Camera.CONNECTION.CONNECT"), "Off");
}
