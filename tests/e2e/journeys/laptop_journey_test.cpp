// A user on a laptop's screen of 1366 x 768 with the window at the size the application
// chooses: every control of the docks within reach without a sideways scroll, the run's
// buttons and state in sight, panels that open beside the image and stay above the main
// window, and the shortcuts working from a panel.

#include "app/main_window.h"
#include "journey_app.h"
#include "journey_camera.h"
#include "journey_user.h"
#include "platform/constants.h"
#include "support/temp_dir.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

using journey::JourneyApp;
using journey::JourneyUser;

namespace {

QRect globalRect(const QWidget* widget) {
    return {widget->mapToGlobal(QPoint(0, 0)), widget->size()};
}

// Shown whole: no part of the widget is cut by the dock, its scroll area or the screen.
bool wholeInSight(const QWidget* widget) {
    return widget->isVisible() && widget->visibleRegion().boundingRect() == widget->rect();
}

QDockWidget* dock(JourneyApp& app, const std::string& title) {
    auto* found = app.window().findChild<QDockWidget*>(QString::fromStdString(title) + " dock");
    if (found == nullptr) throw journey::JourneyError("no dock " + title);
    return found;
}

} // namespace

TEST(JourneyLaptop, EveryDockControlIsWithinReachAndTheRunStaysInSight) {
    JourneyApp app("generic,nikon", JourneyApp::WindowSize::OnALaptop);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(app.window().frameGeometry()));
    // The camera with the most settings the simulator has.
    journey::chooseCamera("Nikon D800");
    for (const std::string title : {"Camera", "Focuser", "Filter Wheel"}) {
        JourneyUser::menu({"Window", title});
        QDockWidget* shown = dock(app, title);
        JourneyUser::waitUntil([&] { return shown->widget()->isVisible(); }, title + " in front");
        auto* scroll = shown->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible()) << title;
        const QRect across = globalRect(scroll->viewport());
        for (QWidget* control : shown->findChildren<QWidget*>()) {
            if (!control->isVisible() || control->focusPolicy() == Qt::NoFocus || control->focusProxy() != nullptr)
                continue;
            const QRect at = globalRect(control);
            if (!scroll->widget()->isAncestorOf(control)) continue;
            EXPECT_GE(at.left(), across.left()) << title << ": " << control->metaObject()->className();
            EXPECT_LE(at.right(), across.right())
                << title << ": " << control->metaObject()->className() << " " << control->objectName().toStdString();
        }
    }
    JourneyUser::menu({"Window", "Camera"});
    const JourneyUser camera = JourneyUser().within("Camera");
    for (const std::string title : {"Capture", "Stop capture", "Preview", "Preview 1", "Live View", "Folder"})
        EXPECT_TRUE(wholeInSight(camera.button(title))) << title;
    for (const std::string box : {"Frames taken", "Output"})
        EXPECT_TRUE(wholeInSight(camera.box(box))) << box;
}

TEST(JourneyLaptop, PanelsOpenInsideTheScreenBesideTheImageStayAboveAndComeBackWhereLeft) {
    const std::vector<std::string> panels = {"Message Log",  "Properties", "Sequencer", "Capture Batches",
                                             "Plate Solver", "PSF",        "Drift",     "Bahtinov"};
    const auto panel = [](const std::string& title) -> QWidget* {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->isVisible() && top->windowTitle().toStdString() == title) return top;
        return nullptr;
    };
    QPoint moved;
    {
        JourneyApp app("", JourneyApp::WindowSize::OnALaptop);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect menus = globalRect(app.window().menuBar());
        const QRect docks = dock(app, "Camera")->frameGeometry().translated(app.window().mapToGlobal(QPoint(0, 0)));
        for (const std::string& title : panels) {
            JourneyUser::menu({"Window", title});
            JourneyUser::waitUntil([&] { return panel(title) != nullptr; }, title + " on the screen");
            const QRect frame = panel(title)->frameGeometry();
            EXPECT_TRUE(screen.contains(frame)) << title;
            EXPECT_FALSE(frame.intersects(menus)) << title;
            EXPECT_FALSE(frame.intersects(docks)) << title;
        }
        // Above the main window: the window system keeps a tool window over the window it
        // belongs to, whatever is clicked there.
        for (const std::string title : {"Message Log", "Capture Batches", "Sequencer", "Plate Solver", "PSF"}) {
            QWindow* window = panel(title)->windowHandle();
            EXPECT_EQ(panel(title)->windowType(), Qt::Tool) << title;
            EXPECT_EQ(window->transientParent(), app.window().windowHandle()) << title;
        }
        // Moved by the user, closed and opened again: where it was left.
        QWidget* sequencer = panel("Sequencer");
        moved = sequencer->pos() + QPoint(-40, 30);
        sequencer->move(moved);
        JourneyUser::closeWithTitleBar(sequencer);
        JourneyUser::menu({"Window", "Sequencer"});
        JourneyUser::waitUntil([&] { return panel("Sequencer") != nullptr; }, "the sequencer again");
        EXPECT_EQ(panel("Sequencer")->pos(), moved);
        JourneyUser::menu({APP_NAME(), "Quit " + APP_NAME()});
    }
    JourneyApp again("", JourneyApp::WindowSize::OnALaptop);
    JourneyUser::menu({"Window", "Sequencer"});
    JourneyUser::waitUntil([&] { return panel("Sequencer") != nullptr; }, "the sequencer at the next start");
    EXPECT_EQ(panel("Sequencer")->pos(), moved);
}

TEST(JourneyLaptop, TheShortcutsWorkWhileAPanelHasTheFocus) {
    JourneyApp app("", JourneyApp::WindowSize::OnALaptop);
    JourneyUser::menu({"Window", "Sequencer"});
    QWidget* sequencer = JourneyUser().within("Sequencer").box("Repeat");
    JourneyUser::click(sequencer);
    ASSERT_NE(QGuiApplication::focusWindow(), app.window().windowHandle());
    JourneyUser::press("Ctrl+Shift+L");
    JourneyUser::waitUntil([] { return JourneyUser().sees("Clear"); }, "the message log");
    EXPECT_TRUE(app.quitsAfter([] { JourneyUser::press("Ctrl+Q"); }));
}

// The preferences fit a smaller screen still, 1024 x 600 with a window frame around them; the
// focus panels open over the picture, clear of its controls and of each other.
TEST(JourneyLaptop, PreferencesFitASmallScreenAndTheFocusPanelsCoverNeitherTheImageControlsNorEachOther) {
    JourneyApp app("", JourneyApp::WindowSize::OnALaptop);
    JourneyUser::press("Ctrl+,");
    QWidget* sheet = nullptr;
    JourneyUser::waitUntil(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->windowTitle() == "Preferences") sheet = top;
            return sheet != nullptr;
        },
        "the preferences");
    const QSize least = sheet->minimumSizeHint().expandedTo(sheet->minimumSize());
    // A title bar and borders as window managers draw them.
    EXPECT_LE(least.width(), 1024 - 2 * 4) << least.width() << " x " << least.height();
    EXPECT_LE(least.height(), 600 - 30 - 4) << least.width() << " x " << least.height();
    JourneyUser::press("Escape");

    const QRect controls = globalRect(app.window().findChild<QWidget*>("statisticsScroll"));
    std::vector<QRect> frames;
    for (const std::string title : {"PSF", "Drift", "Bahtinov"}) {
        JourneyUser::menu({"Window", title});
        QWidget* panel = nullptr;
        JourneyUser::waitUntil(
            [&] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->isVisible() && top->windowTitle().toStdString() == title) panel = top;
                return panel != nullptr;
            },
            title + " on the screen");
        const QRect frame = panel->frameGeometry();
        EXPECT_FALSE(frame.intersects(controls)) << title;
        for (const QRect& other : frames)
            EXPECT_FALSE(frame.intersects(other)) << title;
        frames.push_back(frame);
    }
}

namespace {

QWidget* shownWindow(const std::string& title) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle().toStdString() == title) return top;
    return nullptr;
}

QPoint place(const QWidget* widget) {
    return widget->mapToGlobal(QPoint(0, 0));
}

// Where each control a user may click or type into stands (and the sensor line, which wraps).
std::map<const QWidget*, QRect> placesIn(const QWidget* window) {
    std::map<const QWidget*, QRect> at;
    for (const QWidget* control : window->findChildren<QWidget*>()) {
        if (!control->isVisible()) continue;
        if (control->focusPolicy() != Qt::NoFocus || control->objectName() == "ccdField")
            at[control] = QRect(place(control), control->size());
    }
    return at;
}

// The controls that moved or changed size since `before`, by name, for a failure's message.
std::string moved(const std::map<const QWidget*, QRect>& before, const std::map<const QWidget*, QRect>& now) {
    std::string names;
    for (const auto& [control, at] : before) {
        const auto found = now.find(control);
        if (found != now.end() && found->second == at) continue;
        names += " " + control->objectName().toStdString() + "(" + control->metaObject()->className() + ")";
    }
    return names;
}

} // namespace

// A line that comes and goes (a run's end, the first steps, a refusal, why a file is not shown)
// moves no button under the pointer: each stays where it was before
// the line came. The words beside the lines stay whole, and what is said goes when it no longer
// stands.
TEST(JourneyLaptop, NoButtonMovesWhenALineAboveOrBelowItComesOrGoes) {
    const test_support::TempDir folder("zeta-journey-still");
    const std::string simulated = "Simulated Camera";
    JourneyApp app("generic", JourneyApp::WindowSize::OnALaptop);

    // The first steps go when a camera is chosen, and come back with "No camera".
    const JourneyUser camera = JourneyUser().within("Camera");
    ASSERT_TRUE(camera.sees("First steps"));
    QWidget* popup = camera.box("Camera");
    const QPoint cameraPopup = place(popup);
    journey::chooseCamera(simulated);
    JourneyUser::idle(std::chrono::milliseconds(100));
    EXPECT_FALSE(camera.sees("First steps"));
    EXPECT_EQ(place(popup), cameraPopup);

    JourneyUser::chooseFolderInNextDialog(folder.path().string());
    camera.click("Folder");
    JourneyUser::waitUntil([&] { return camera.text("Capture folder") == folder.path().string(); }, "the folder");

    // The menu bar's end says how the server stands in whole words.
    auto* server = qobject_cast<QLabel*>(JourneyUser().box("Server state"));
    ASSERT_NE(server, nullptr);
    JourneyUser::waitUntil([&] { return server->text().startsWith("Server: port "); }, "the server's port");
    JourneyUser::idle(std::chrono::milliseconds(100));
    EXPECT_GE(server->contentsRect().width(), server->fontMetrics().horizontalAdvance(server->text()))
        << server->text().toStdString() << " in " << server->width() << " pixels";

    // A typed value refused, then mended: the camera window's controls, its popups and its
    // sensor line keep their places and sizes.
    const QWidget* dock = app.window().findChild<QDockWidget*>("Camera dock");
    ASSERT_NE(dock, nullptr);
    const auto still = placesIn(dock);
    camera.type("Interval (s)", "1e9");
    camera.click("Capture");
    JourneyUser::waitUntil([&] { return camera.sees("Input problem"); }, "the refusal");
    JourneyUser::idle(std::chrono::milliseconds(100));
    EXPECT_EQ(moved(still, placesIn(dock)), "") << "with the refusal";
    camera.type("Interval (s)", "0");
    JourneyUser::waitUntil([&] { return !camera.sees("Input problem"); }, "the refusal to go");
    JourneyUser::idle(std::chrono::milliseconds(100));
    EXPECT_EQ(moved(still, placesIn(dock)), "") << "after the refusal";

    // The sequencer refuses an exposure on a camera off Bulb, in three lines below its buttons:
    // the panel keeps its size (at the foot of the screen the window manager would lift a panel
    // that grew, Execute with it).
    JourneyUser::menu({"Window", "Sequencer"});
    const JourneyUser sequencer = JourneyUser().within("Sequencer");
    sequencer.click("Use row 1");
    sequencer.type("Exposure row 1", "2");
    sequencer.type("Count row 1", "2");
    QWidget* panel = sequencer.button("Execute")->window();
    const QRect panelFrame = panel->frameGeometry();
    const QPoint execute = place(sequencer.button("Execute"));
    sequencer.click("Execute");
    JourneyUser::waitUntil([&] { return sequencer.text("Sequence status text").find("Bulb") != std::string::npos; },
                           "the refusal");
    JourneyUser::idle(std::chrono::milliseconds(100));
    EXPECT_EQ(place(sequencer.button("Execute")), execute);
    EXPECT_EQ(panel->frameGeometry(), panelFrame);
    JourneyUser::press("Escape");

    // The run's buttons stay as the first picture comes and as the run's end is said.
    const std::vector<std::string> runButtons = {"Capture", "Folder", "Preview", "Preview 1", "Stop capture"};
    std::vector<QPoint> before;
    for (const std::string& title : runButtons)
        before.push_back(place(camera.button(title)));
    const auto unmoved = [&](const std::string& when) {
        for (std::size_t i = 0; i < runButtons.size(); ++i)
            EXPECT_EQ(place(camera.button(runButtons[i])), before[i]) << runButtons[i] << " " << when;
    };
    camera.click("Preview 1");
    JourneyUser::waitUntil([] { return JourneyUser().text("Size") != "--"; }, "the first picture");
    JourneyUser::waitUntil([&] { return camera.button("Capture")->isEnabled(); }, "the preview's end");
    JourneyUser::idle(std::chrono::milliseconds(100));
    unmoved("after the first picture");
    camera.type("Frames", "2");
    camera.click("Capture");
    JourneyUser::waitUntil([&] { return camera.sees("Run end") && camera.button("Capture")->isEnabled(); },
                           "the run's end");
    JourneyUser::idle(std::chrono::milliseconds(100));
    unmoved("with the run's end");

    // The browser says why a video is not shown; the sentence goes with a frame shown, and with
    // a later run's files.
    JourneyUser::menu({"Window", "Capture Batches"});
    const JourneyUser batches = JourneyUser().within("Capture Batches");
    const QPoint load = place(batches.button("Load"));
    const auto video = folder.path() / "clip.avi";
    std::ofstream(video) << "not a frame";
    const auto notShown = [&] {
        JourneyUser::chooseFolderInNextDialog(video.string());
        batches.click("Load");
        JourneyUser::waitUntil([&] { return batches.sees("Load notice"); }, "the browser to say why");
        JourneyUser::idle(std::chrono::milliseconds(100));
        EXPECT_EQ(place(batches.button("Load")), load);
    };
    notShown();
    std::filesystem::path frame;
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        names += " " + entry.path().filename().string();
        if (entry.path() != video) frame = entry.path();
    }
    ASSERT_FALSE(frame.empty()) << "the run wrote no picture:" << names;
    JourneyUser::chooseFolderInNextDialog(frame.string());
    batches.click("Load");
    JourneyUser::waitUntil([&] { return !batches.sees("Load notice"); }, "the sentence to go");
    JourneyUser::idle(std::chrono::milliseconds(100));
    EXPECT_EQ(place(batches.button("Load")), load);
    notShown();
    const int written = journey::filesIn(folder.path());
    camera.type("Frames", "1");
    camera.click("Capture");
    JourneyUser::waitUntil(
        [&] { return journey::filesIn(folder.path()) > written && camera.button("Capture")->isEnabled(); },
        "the next run's end", std::chrono::seconds(60));
    JourneyUser::waitUntil([&] { return !batches.sees("Load notice"); }, "the sentence to go with the next run");

    // The property browser refuses letters for a number above its buttons, which stay.
    JourneyUser::menu({"Window", "Properties"});
    const JourneyUser properties = JourneyUser().within("Properties");
    for (const std::string& row : {simulated, std::string("Camera"), std::string("Start exposure")})
        properties.clickRow(row);
    std::vector<QPoint> browserButtons;
    for (const char* title : {"Save", "Reset", "Set"})
        browserButtons.push_back(place(properties.button(title)));
    const auto browserUnmoved = [&](const std::string& when) {
        int i = 0;
        for (const char* title : {"Save", "Reset", "Set"})
            EXPECT_EQ(place(properties.button(title)), browserButtons[static_cast<std::size_t>(i++)])
                << title << " " << when;
    };
    properties.type("Start exposure", "abc", JourneyUser::Then::Enter);
    JourneyUser::waitUntil([&] { return app.window().findChild<QWidget*>("setErrorLabel")->isVisible(); },
                           "the browser's refusal");
    browserUnmoved("with the refusal");
    properties.click("Reset");
    browserUnmoved("after it");
    JourneyUser::press("Escape");

    // The preferences open where they were left; the services' refusal leaves the fields and
    // buttons where they were.
    const auto openPreferences = [] {
        JourneyUser::press("Ctrl+,");
        JourneyUser::waitUntil([] { return shownWindow("Preferences") != nullptr; }, "the preferences");
        return shownWindow("Preferences");
    };
    QWidget* sheet = openPreferences();
    const QPoint left = sheet->pos() + QPoint(-40, 30);
    JourneyUser::dragByTitleBar(sheet, QPoint(-40, 30));
    const JourneyUser services = JourneyUser(sheet).within("Services");
    std::vector<QPoint> serviceControls;
    const auto serviceControlsNow = [&] {
        return std::vector<QPoint>{place(services.box("Host")), place(services.box("Port")),
                                   place(services.button("Add")), place(services.button("Remove"))};
    };
    serviceControls = serviceControlsNow();
    services.type("Port", "7624");
    services.click("Add");
    QWidget* hostAskedFor = sheet->findChild<QWidget*>("serviceEntryError");
    ASSERT_NE(hostAskedFor, nullptr);
    JourneyUser::waitUntil([&] { return hostAskedFor->isVisible(); }, "the host asked for");
    EXPECT_EQ(JourneyUser::textOf(hostAskedFor), "Enter the server's host name.");
    JourneyUser::idle(std::chrono::milliseconds(100));
    EXPECT_EQ(serviceControlsNow(), serviceControls);
    JourneyUser::press("Escape");
    JourneyUser::waitUntil([] { return shownWindow("Preferences") == nullptr; }, "the preferences to close");
    for (int again = 0; again < 2; ++again)
        EXPECT_EQ(openPreferences()->pos(), left) << "opened again";
    JourneyUser::press("Escape");

    // The log is saved where the user keeps logs, not in the capture folder another dialog went to.
    JourneyUser::menu({"Window", "Message Log"});
    QString offered;
    JourneyUser::answerNextDialog([&](QDialog& dialog) {
        if (auto* files = qobject_cast<QFileDialog*>(&dialog)) offered = files->directory().absolutePath();
        dialog.reject();
    });
    JourneyUser().within("Message Log").click("Save");
    JourneyUser::waitUntil([&] { return !offered.isEmpty(); }, "the log's save dialog");
    EXPECT_EQ(offered, QDir::homePath());

    camera.pick("Camera", "No camera");
    JourneyUser::waitUntil([&] { return camera.sees("First steps"); }, "the first steps again");
    JourneyUser::idle(std::chrono::milliseconds(100));
    EXPECT_EQ(place(popup), cameraPopup);
}
