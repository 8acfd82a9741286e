// The settings file in the test's own HOME across starts: one that cannot be read, one cut in
// half, a second Zeta started beside the first, and a window quit while maximized.

#include "app/main_window.h"
#include "app/sole_launch.h"
#include "journey_app.h"
#include "journey_camera.h"
#include "journey_user.h"
#include "platform/constants.h"
#include "platform/user_defaults.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QMessageBox>
#include <cstdlib>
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
    const std::string cutShort = "{\n  \"indigoPortNumber\": 76";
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

namespace {

// The folder a night's frames go to, beside the settings folder of the test.
std::filesystem::path capturesOf(const std::string& config) {
    return std::filesystem::path(config).parent_path() / "captures";
}

// Where the entry of this key ends in a settings file as the store writes it (one per line):
// the next entry's line, or the closing brace.
std::size_t entryEnd(const std::string& text, const std::string& key) {
    const std::size_t at = text.find("\n  \"" + key + "\": ");
    if (at == std::string::npos) return std::string::npos;
    const std::size_t next = text.find("\n  \"", at + 1);
    return next == std::string::npos ? text.rfind('}') : next;
}

} // namespace

// The settings of a night, made through the windows by a Zeta of its own process (the store
// reads its file once per process): the first start of the test below, which runs it.
TEST(JourneySettingsFile, TheSettingsOfANightMadeForTheNextTest) {
    const char* config = std::getenv("ZETA_JOURNEY_CONFIG");
    if (config == nullptr) GTEST_SKIP() << "runs only as the first start of AFileCutInHalf...";
    ::setenv("XDG_CONFIG_HOME", config, 1);
    const auto captures = capturesOf(config);
    std::filesystem::create_directories(captures);
    JourneyApp app("generic", JourneyApp::WindowSize::AsTheApplicationChooses);
    // Within the offscreen screen, whose layout the next start takes back.
    app.window().setGeometry(40, 50, 700, 500);
    const JourneyUser camera = journey::chooseCamera("Simulated Camera");
    JourneyUser::chooseFolderInNextDialog(captures.string());
    camera.click("Folder");
    camera.pick("Output", "SER video");
    // The layout: the Filter Wheel dock closed by its title bar's button.
    JourneyUser::click(app.window()
                           .findChild<QDockWidget*>("Filter Wheel dock")
                           ->findChild<QAbstractButton*>("qt_dockwidget_closebutton"));
    JourneyUser::menu({"Window", "Sequencer"});
    const JourneyUser sequencer = JourneyUser().within("Sequencer");
    sequencer.click("Use row 1");
    sequencer.type("Exposure row 1", "30");
    sequencer.type("Count row 1", "12");
    sequencer.type("Name row 1", "M 31");
    // Quit with the plan still open in its panel.
    JourneyUser::menu({APP_NAME(), "Quit " + APP_NAME()});
}

// A crash of the machine leaves the settings file cut in half: every setting whole in the half
// that is left comes back (the capture folder, the output format, the window's layout, the
// sequencer's plan), and the box says which were lost.
TEST(JourneySettingsFile, AFileCutInHalfKeepsEveryWholeSettingAndTheBoxSaysWhichWereLost) {
    if (std::getenv("ZETA_JOURNEY_CONFIG") != nullptr) GTEST_SKIP() << "the parent's test";
    const std::string config = std::getenv("XDG_CONFIG_HOME");
    const test_support::TempDir output("zeta-journey-night");
    const std::string log = (output.path() / "first-start.txt").string();
    test_support::Process first(
        {"/proc/self/exe", "--gtest_filter=JourneySettingsFile.TheSettingsOfANightMadeForTheNextTest"},
        {{"ZETA_JOURNEY_CONFIG", config}}, log);
    ASSERT_EQ(first.wait(std::chrono::minutes(2)), 0) << "the first start failed; see " << log;

    const auto file = zeta::platform::UserDefaults::standardPath();
    const std::string whole = bytesOf(file);
    const std::string half = whole.substr(0, whole.size() / 2);
    // What the half holds whole, as the user set it.
    for (const char* key : {"captureFolder", "mainWindowState", "outputFormat", "sequencer1", "sequencerCount1"})
        ASSERT_LE(entryEnd(whole, key), half.size()) << key << " is not in the half left:\n" << half;
    // The entry the cut goes through is the first one lost.
    const std::size_t cutLine = half.rfind("\n  \"");
    const std::string cutKey = half.substr(cutLine + 4, half.find('"', cutLine + 4) - cutLine - 4);
    ASSERT_GT(entryEnd(whole, cutKey), half.size());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << half;

    JourneyApp app("generic", JourneyApp::WindowSize::AsTheApplicationChooses);
    const std::string told = JourneyUser::answerAlert("Some settings could not be read", "OK");
    EXPECT_NE(told.find("Lost: \"" + cutKey + "\" and the settings whose names come after it in alphabetical order."),
              std::string::npos)
        << told;
    const auto kept = keptUnreadable();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(bytesOf(kept[0]), half) << "the damaged file is kept as it was";
    EXPECT_NE(told.find(kept[0].string()), std::string::npos) << told;

    const JourneyUser camera = JourneyUser().within("Camera");
    EXPECT_EQ(camera.text("Capture folder"), capturesOf(config).string());
    EXPECT_EQ(camera.text("Output"), "SER video");
    EXPECT_TRUE(app.window().findChild<QDockWidget*>("Filter Wheel dock")->isHidden()) << "the layout";
    JourneyUser::menu({"Window", "Sequencer"});
    const JourneyUser sequencer = JourneyUser().within("Sequencer");
    EXPECT_TRUE(sequencer.button("Use row 1")->isChecked());
    EXPECT_EQ(sequencer.text("Count row 1"), "12");
}
