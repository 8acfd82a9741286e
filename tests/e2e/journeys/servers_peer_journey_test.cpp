// A user's evening with servers that misbehave: indiserver killed in the middle of the work and
// started again on its port, and a server that takes the connection and never says a word.

#include "app/main_window.h"
#include "journey_app.h"
#include "journey_camera.h"
#include "journey_peer.h"
#include "journey_user.h"
#include "platform/constants.h"
#include "support/temp_dir.h"

#include <QListWidget>
#include <QTreeView>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <unistd.h>

using journey::JourneyApp;
using journey::JourneyPeer;
using journey::JourneyUser;

namespace {

constexpr const char* kCcd = "CCD Simulator";

// The services list's rows, as the preferences show them.
std::vector<std::string> serviceRows(JourneyApp& app) {
    std::vector<std::string> rows;
    auto* list = app.window().findChild<QListWidget*>("servicesTableView");
    if (list == nullptr || !list->isVisible()) return rows;
    for (int i = 0; i < list->count(); ++i)
        rows.push_back(list->item(i)->text().toStdString());
    return rows;
}

bool aRowSays(JourneyApp& app, const std::string& text) {
    for (const std::string& row : serviceRows(app))
        if (row.find(text) != std::string::npos) return true;
    return false;
}

// Whether the property browser lists a device of this name.
bool deviceListed(JourneyApp& app, const std::string& device) {
    auto* tree = app.window().findChild<QTreeView*>("propertiesOutlineView");
    if (tree == nullptr || !tree->isVisible()) return false;
    const QAbstractItemModel* model = tree->model();
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, 0).data().toString().toStdString() == device) return true;
    return false;
}

// Whether the property browser shows the row at this path (device, group) open.
bool rowOpen(JourneyApp& app, const std::string& device, const std::string& group = {}) {
    auto* tree = app.window().findChild<QTreeView*>("propertiesOutlineView");
    if (tree == nullptr || !tree->isVisible()) return false;
    const QAbstractItemModel* model = tree->model();
    for (int d = 0; d < model->rowCount(); ++d) {
        const QModelIndex deviceRow = model->index(d, 0);
        if (deviceRow.data().toString().toStdString() != device) continue;
        if (group.empty()) return tree->isExpanded(deviceRow);
        for (int g = 0; g < model->rowCount(deviceRow); ++g) {
            const QModelIndex groupRow = model->index(g, 0, deviceRow);
            if (groupRow.data().toString().toStdString() == group) return tree->isExpanded(groupRow);
        }
    }
    return false;
}

// The row says the server is lost, when it is tried again, that OK tries it now, and why.
bool aRowSaysLost(JourneyApp& app, const std::string& row) {
    const std::regex lost(R"(.* - lost, trying again in \d+ s; OK tries now \(.+\))");
    for (const std::string& text : serviceRows(app))
        if (text.rfind(row, 0) == 0 && std::regex_match(text, lost)) return true;
    return false;
}

// A run of this many frames in the camera window, waited for to its end.
void captureRun(const JourneyUser& camera, const std::filesystem::path& folder, int frames) {
    const int before = journey::filesIn(folder);
    camera.type("Duration (s)", "0.1");
    camera.type("Frames", std::to_string(frames));
    camera.click("Capture");
    JourneyUser::waitUntil(
        [&] { return journey::filesIn(folder) == before + frames && camera.button("Capture")->isEnabled(); },
        std::to_string(frames) + " more files and the run's end");
}

// A TCP port that takes connections (the system completes them) and never answers.
class SilentServer {
public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 4) != 0)
            throw journey::JourneyError("no silent server");
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(fd_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    int port = 0;

private:
    int fd_ = -1;
};

} // namespace

TEST(JourneyServers, AServerKilledAndStartedAgainIsSaidLostThenConnectedAndItsDeviceComesBackUnasked) {
    JourneyPeer peer({"indi_simulator_ccd"});
    JourneyApp app("");
    peer.addThroughServices();
    JourneyUser::menu({"Window", "Properties"});
    JourneyUser::waitUntil([&] { return deviceListed(app, kCcd); }, "the CCD simulator in the property browser");
    // The user opens the device (and with it the group of its connection) and one more group.
    const JourneyUser browser = JourneyUser().within("Properties");
    browser.clickRow(kCcd);
    JourneyUser::waitUntil([&] { return rowOpen(app, kCcd, "Main Control"); }, "the device open at its connection");
    JourneyUser::waitUntil(
        [&] {
            try {
                browser.clickRow("Simulator Config");
                return true;
            } catch (const journey::JourneyError&) {
                return false; // not defined yet
            }
        },
        "the Simulator Config group listed");
    ASSERT_TRUE(rowOpen(app, kCcd, "Simulator Config"));
    ASSERT_FALSE(rowOpen(app, kCcd, "Options"));

    peer.kill();
    JourneyUser::waitUntil([&] { return !deviceListed(app, kCcd); }, "the CCD simulator to leave with its server");
    JourneyUser::menu({APP_NAME(), "Preferences"});
    const std::string row = "127.0.0.1 (" + std::to_string(peer.port()) + ")";
    JourneyUser::waitUntil([&] { return aRowSaysLost(app, row); }, "the services panel to say the server is lost");
    EXPECT_TRUE(aRowSays(app, "the server closed the connection"));
    EXPECT_TRUE(JourneyUser::logged("127.0.0.1:" + std::to_string(peer.port()) + ": connection closed"));

    peer.startAgain();
    JourneyUser::waitUntil([&] { return aRowSays(app, row + " - connected"); },
                           "the services panel to say the server is connected again");
    EXPECT_TRUE(JourneyUser::logged("127.0.0.1:" + std::to_string(peer.port()) + ": connected again"));
    JourneyUser().within("Preferences").click("Cancel");
    JourneyUser::menu({"Window", "Properties"});
    JourneyUser::waitUntil([&] { return deviceListed(app, kCcd); }, "the CCD simulator back in the property browser");
    // The tree opens as the user left it, and only so.
    JourneyUser::waitUntil(
        [&] {
            return rowOpen(app, kCcd) && rowOpen(app, kCcd, "Main Control") && rowOpen(app, kCcd, "Simulator Config");
        },
        "the groups open again as they were");
    EXPECT_FALSE(rowOpen(app, kCcd, "Options"));
    // Asked for by Zeta, the new server's own driver defined it.
    EXPECT_EQ(peer.server().driverPids().count("indi_simulator_ccd"), 1u);
}

TEST(JourneyServers, AServerKilledAndStartedAgainComesBackWithItsCameraAndTheNextRunWritesItsFiles) {
    const test_support::TempDir folder("zeta-journey-server-again");
    JourneyPeer peer({"indi_simulator_ccd"});
    JourneyApp app("");
    peer.addThroughServices();
    const JourneyUser camera = JourneyUser().within("Camera");
    journey::chooseAstroCamera(camera, kCcd);
    JourneyUser::chooseFolderInNextDialog(folder.path().string());
    camera.click("Folder");
    captureRun(camera, folder.path(), 2);

    peer.kill();
    JourneyUser::waitUntil([&] { return camera.sees("Camera notice"); }, "the camera window to say the camera went");
    JourneyUser::menu({APP_NAME(), "Preferences"});
    const std::string row = "127.0.0.1 (" + std::to_string(peer.port()) + ")";
    JourneyUser::waitUntil([&] { return aRowSaysLost(app, row); }, "the services panel to say the server is lost");
    EXPECT_TRUE(JourneyUser::logged("connection closed"));

    peer.startAgain();
    JourneyUser::waitUntil([&] { return aRowSays(app, row + " - connected"); },
                           "the services panel to say the server is connected again");
    JourneyUser().within("Preferences").click("Cancel");

    // No click in the camera window: the camera is taken up again as it was chosen.
    JourneyUser::waitUntil([&] { return !camera.sees("Camera notice") && camera.enabled("Duration (s)"); },
                           "the CCD simulator back in the camera window");
    EXPECT_EQ(camera.text("Camera"), kCcd);
    captureRun(camera, folder.path(), 2);
    EXPECT_EQ(journey::filesIn(folder.path()), 4);
    // The new server's own driver took the frames.
    EXPECT_EQ(peer.server().driverPids().count("indi_simulator_ccd"), 1u);
    EXPECT_EQ(peer.value("CCD Simulator.CONNECTION.CONNECT"), "On");
}

TEST(JourneyServers, AServerThatTakesTheConnectionAndNeverAnswersIsShownAsSuchAndTheWindowGoesOn) {
    SilentServer silent;
    JourneyApp app;
    JourneyUser::menu({APP_NAME(), "Preferences"});
    const JourneyUser preferences = JourneyUser().within("Preferences");
    const JourneyUser services = preferences.within("Services");
    services.type("Host", "127.0.0.1");
    services.type("Port", std::to_string(silent.port));
    services.click("Add");
    preferences.click("OK");

    // The window answers while the server says nothing: a camera is chosen and connected.
    journey::chooseCamera("Simulated Camera");

    JourneyUser::menu({APP_NAME(), "Preferences"});
    const std::string row = "127.0.0.1 (" + std::to_string(silent.port) + ")";
    JourneyUser::waitUntil([&] { return aRowSays(app, row + " - connected, not answering"); },
                           "the services panel to say the server does not answer");
    preferences.click("Cancel");
}
