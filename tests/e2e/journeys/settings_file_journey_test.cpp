// The settings file in the test's own HOME across starts: one that cannot be read, a second
// Zeta started beside the first, and a window quit while maximized.

#include "app/main_window.h"
#include "app/sole_launch.h"
#include "journey_app.h"
#include "journey_user.h"
#include "platform/constants.h"
#include "platform/user_defaults.h"

#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QMessageBox>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

using journey::JourneyApp;
using journey::JourneyUser;

namespace {

std::string bytesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Files beside the settings file whose names say they were unreadable.
std::vector<std::filesystem::path> keptUnreadable() {
    std::vector<std::filesystem::path> kept;
    const auto folder = zeta::platform::UserDefaults::standardPath().parent_path();
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(".unreadable-") != std::string::npos) kept.push_back(entry.path());
    return kept;
}

} // namespace

// First in its process: the store reads the file at the first launch only.
TEST(JourneySettingsFile, AFileCutShortIsKeptBesideTheNewOneAndTheAlertAndTheLogNameBoth) {
    const auto file = zeta::platform::UserDefaults::standardPath();
    std::filesystem::create_directories(file.parent_path());
    const std::string cutShort = "{\n  \"indigoPortNumber\": 7624,\n  \"markerCol";
    std::ofstream(file) << cutShort;
    {
        JourneyApp app("");
        const std::string told = JourneyUser::answerAlert("The settings could not be read", "OK");
        const auto kept = keptUnreadable();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(bytesOf(kept[0]), cutShort) << "kept as it was";
        EXPECT_NE(told.find(file.string()), std::string::npos) << told;
        EXPECT_NE(told.find(kept[0].string()), std::string::npos) << told;
        EXPECT_TRUE(JourneyUser::logged("It is kept as " + kept[0].string()));
        JourneyUser::menu({APP_NAME(), "Quit " + APP_NAME()});
    }
    // The new file is one the next start reads, and the kept one is still there.
    const zeta::platform::UserDefaults next(file);
    EXPECT_FALSE(next.unreadable().has_value());
    EXPECT_FALSE(next.keys().empty());
    EXPECT_EQ(keptUnreadable().size(), 1u);
}

TEST(JourneySettingsFile, ASecondZetaSaysTheFirstIsRunningAndEndsLeavingItsSettingsAlone) {
    const auto file = zeta::platform::UserDefaults::standardPath();
    JourneyApp app("");
    JourneyUser::menu({APP_NAME(), "Preferences"});
    JourneyUser().within("Preferences").click("OK");
    const std::string before = bytesOf(file);
    ASSERT_FALSE(before.empty()) << "OK writes the settings";

    std::string said;
    std::string detail;
    JourneyUser::answerNextDialog([&](QDialog& dialog) {
        if (auto* alert = qobject_cast<QMessageBox*>(&dialog)) {
            said = alert->text().toStdString();
            detail = alert->informativeText().toStdString();
        }
        JourneyUser(&dialog).click("OK");
    });
    EXPECT_EQ(zeta::app::claimSoleLaunch(), nullptr) << "the second one goes on";
    EXPECT_EQ(said, APP_NAME() + " is already running");
    EXPECT_NE(detail.find(file.string()), std::string::npos) << detail;
    EXPECT_EQ(bytesOf(file), before);

    // The first one goes on as it was.
    JourneyUser::menu({APP_NAME(), "Preferences"});
    JourneyUser().within("Preferences").click("OK");
    EXPECT_TRUE(app.window().isVisible());
}

TEST(JourneySettingsFile, QuittingMaximizedKeepsTheLayoutAndTheSizeTheWindowHasWhenItIsNot) {
    QRect normal;
    {
        JourneyApp app("", JourneyApp::WindowSize::AsTheApplicationChooses);
        zeta::app::MainWindow& window = app.window();
        window.setGeometry(40, 50, 700, 500);
        JourneyUser::floatDock(&window, "Filter Wheel");
        normal = window.geometry();
        // As the window manager does on a double click on the title bar.
        window.showMaximized();
        JourneyUser::waitUntil([&] { return window.isMaximized(); }, "the window to be maximized");
        JourneyUser::menu({APP_NAME(), "Quit " + APP_NAME()});
    }
    JourneyApp again("", JourneyApp::WindowSize::AsTheApplicationChooses);
    zeta::app::MainWindow& window = again.window();
    EXPECT_TRUE(window.isMaximized());
    EXPECT_TRUE(window.findChild<QDockWidget*>("Filter Wheel dock")->isFloating()) << "the layout was refused";
    window.showNormal();
    JourneyUser::waitUntil([&] { return !window.isMaximized(); }, "the window to be restored");
    EXPECT_EQ(window.geometry(), normal);
}

// A first start opens the preferences as well: the warning opens after them, in front, where
// the user reads it before anything else.
TEST(JourneySettingsFile, AtAFirstStartTheWarningOpensInFrontOfThePreferences) {
    const auto file = zeta::platform::UserDefaults::standardPath();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "{\n  \"indigoPortNumber\": 76";
    JourneyApp app("", JourneyApp::WindowSize::Roomy, true);
    QMessageBox* alert = nullptr;
    QWidget* preferences = nullptr;
    JourneyUser::waitUntil(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (!top->isVisible()) continue;
                if (auto* box = qobject_cast<QMessageBox*>(top); box && box->text() == "The settings could not be read")
                    alert = box;
                if (top->windowTitle() == "Preferences") preferences = top;
            }
            return alert != nullptr && preferences != nullptr;
        },
        "the warning and the preferences");
    JourneyUser::idle(std::chrono::milliseconds(300));
    EXPECT_EQ(QApplication::activeModalWidget(), alert);
    JourneyUser::answerAlert("The settings could not be read", "OK");
    EXPECT_TRUE(preferences->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), preferences);
}
