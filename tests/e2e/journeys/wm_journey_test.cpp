// Under Xvfb with openbox, driven by xdotool: what only a real window manager shows. Panels are
// dragged by their title bars with the preferences as they come, and stay where they were put,
// also across starts; the wheel scrolls the docks without touching a device.

#include "app/main_window.h"
#include "journey_app.h"
#include "journey_peer.h"
#include "journey_user.h"
#include "journey_wm.h"
#include "platform/constants.h"
#include "platform/user_defaults.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

// Frames as a user reads them in a failure.
void PrintTo(const QRect& rect, std::ostream* out) {
    *out << rect.x() << "," << rect.y() << " " << rect.width() << "x" << rect.height();
}

using journey::JourneyApp;
using journey::JourneyError;
using journey::JourneyUser;
namespace wm = journey::wm;
using namespace std::chrono_literals;

namespace {

// The panels a user opens from the Window menu: the menu entry and the panel's title.
const std::vector<std::pair<std::string, std::string>> kPanels = {
    {"Plate Solver", "Plate Solver"}, {"Sequencer", "Sequencer"},   {"PSF", "PSF"}, {"Drift", "Drift"},
    {"Bahtinov", "Bahtinov"},         {"Properties", "Properties"},
};

QWidget* shownWindow(const std::string& title) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == QString::fromStdString(title)) return widget;
    }
    return nullptr;
}

// The frame once the window manager has framed the window and it has stopped moving.
QRect settledFrame(QWidget* window) {
    QRect last;
    JourneyUser::waitUntil(
        [&] {
            QRect now;
            try {
                now = wm::frameOf(window);
            } catch (const JourneyError&) {
                return false;
            }
            const bool settled = now == last;
            last = now;
            if (!settled) JourneyUser::idle(100ms);
            return settled;
        },
        "the window manager to frame " + window->windowTitle().toStdString());
    return last;
}

QWidget* openPanel(const std::pair<std::string, std::string>& panel) {
    wm::menu({"Window", panel.first});
    QWidget* window = nullptr;
    JourneyUser::waitUntil([&] { return (window = shownWindow(panel.second)) != nullptr; },
                           "the panel " + panel.second + " to open");
    settledFrame(window);
    return window;
}

std::string settingsFile() {
    std::ifstream in(zeta::platform::UserDefaults::standardPath(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Opens the popup with a click and clicks its entry, as a hand on the mouse does.
void chooseByMouse(QComboBox* popup, const std::string& entry) {
    const int index = popup->findText(QString::fromStdString(entry));
    if (index < 0) throw JourneyError("the popup offers no " + entry);
    wm::click(popup);
    QAbstractItemView* list = popup->view();
    JourneyUser::waitUntil([list] { return list->isVisible(); }, "the popup's list to open");
    const QModelIndex row = list->model()->index(index, popup->modelColumn(), popup->rootModelIndex());
    list->scrollTo(row);
    JourneyUser::idle(200ms);
    wm::click(list->viewport()->mapToGlobal(list->visualRect(row).center()));
    JourneyUser::waitUntil([list] { return !list->isVisible(); }, "the popup's list to close");
}

// Ctrl+Q through the X server, with the event loop running as in main(): Qt closes every
// window as the application quits.
void quitByKeyboard(JourneyApp& app) {
    if (!app.quitsAfter([] { wm::key("ctrl+q"); })) throw JourneyError("Ctrl+Q did not quit");
}

} // namespace

TEST(JourneyWindowManager, EveryPanelAndThePreferencesSheetStayWhereTheirTitleBarsLeaveThemWithTheSettingsAsTheyCome) {
    JourneyApp app("", JourneyApp::WindowSize::UnderAWindowManager);
    const QPoint offset(-90, 60);
    for (const auto& panel : kPanels) {
        SCOPED_TRACE(panel.second);
        QWidget* window = openPanel(panel);
        const QRect before = settledFrame(window);
        wm::dragByTitleBar(window, offset);
        JourneyUser::idle(500ms);
        ASSERT_TRUE(window->isVisible()) << "the panel hid during the move";
        const QRect after = settledFrame(window);
        // The window manager may pull a frame a few pixels toward an edge near it.
        EXPECT_LE((after.topLeft() - (before.topLeft() + offset)).manhattanLength(), 24)
            << "from " << before.x() << "," << before.y() << " to " << after.x() << "," << after.y();
        EXPECT_EQ(after.size(), before.size());
    }
    // The preferences sheet too, which then opens again where it was left, each time.
    wm::key("ctrl+comma");
    QWidget* sheet = nullptr;
    JourneyUser::waitUntil([&] { return (sheet = shownWindow("Preferences")) != nullptr; }, "the preferences");
    settledFrame(sheet);
    wm::dragByTitleBar(sheet, offset);
    const QRect left = settledFrame(sheet);
    for (int again = 1; again <= 2; ++again) {
        wm::key("Escape");
        JourneyUser::waitUntil([&] { return !sheet->isVisible(); }, "the preferences to close");
        wm::key("ctrl+comma");
        JourneyUser::waitUntil([&] { return sheet->isVisible(); }, "the preferences again");
        EXPECT_EQ(settledFrame(sheet), left) << "opened again, time " << again;
    }
    wm::key("Escape");
}

TEST(JourneyWindowManager, PanelsComeBackWhereTheyWereLeftAboveTheMainWindowAtEveryStart) {
    std::map<std::string, QRect> left;
    {
        JourneyApp app("", JourneyApp::WindowSize::UnderAWindowManager);
        int step = 0;
        for (const auto& panel : kPanels) {
            QWidget* window = openPanel(panel);
            // Each somewhere else, all inside the screen (a frame past its edge is placed anew).
            const QRect frame = settledFrame(window);
            const QRect screen = QGuiApplication::primaryScreen()->geometry();
            const int dx = std::max(screen.left() - frame.left(), -60 - 20 * step);
            const int dy = std::min(screen.bottom() - frame.bottom(), 40 + 15 * step);
            wm::dragByTitleBar(window, QPoint(dx, dy));
            left[panel.second] = settledFrame(window);
            ++step;
        }
        quitByKeyboard(app);
    }
    for (int start = 1; start <= 5; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        JourneyApp app("", JourneyApp::WindowSize::UnderAWindowManager);
        settledFrame(&app.window());
        for (const auto& panel : kPanels) {
            SCOPED_TRACE(panel.second);
            QWidget* window = openPanel(panel);
            const QRect frame = settledFrame(window);
            EXPECT_EQ(frame, left[panel.second])
                << "at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
            EXPECT_TRUE(wm::above(window, &app.window()));
        }
        quitByKeyboard(app);
    }
}

// Quit by Ctrl+Q, which has Qt close the floated dock's window (perhaps before the main window),
// the dock comes back at every start where it was left, above the main window.
TEST(JourneyWindowManager, AFloatedCameraDockComesBackAboveTheMainWindowAtEveryStartAndStaysAboveIt) {
    QRect left;
    {
        JourneyApp app("", JourneyApp::WindowSize::UnderAWindowManager);
        settledFrame(&app.window());
        auto* dock = app.window().findChild<QDockWidget*>("Camera dock");
        ASSERT_NE(dock, nullptr);
        wm::click(dock->findChild<QAbstractButton*>("qt_dockwidget_floatbutton"));
        JourneyUser::waitUntil([&] { return dock->isFloating(); }, "the Camera dock to float");
        settledFrame(dock);
        wm::dragByTitleBar(dock, QPoint(40, 30));
        left = settledFrame(dock);
        quitByKeyboard(app);
    }
    for (int start = 1; start <= 5; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        JourneyApp app("", JourneyApp::WindowSize::UnderAWindowManager);
        const QRect main = settledFrame(&app.window());
        auto* dock = app.window().findChild<QDockWidget*>("Camera dock");
        ASSERT_TRUE(dock != nullptr && dock->isFloating());
        JourneyUser::waitUntil([&] { return dock->isVisible(); }, "the Camera dock on the screen");
        EXPECT_EQ(settledFrame(dock), left);
        EXPECT_TRUE(wm::above(dock, &app.window()));
        if (start == 1) {
            // A click on the main window beside the dock does not bury it.
            wm::click(QPoint(main.right() - 20, main.bottom() - 20));
            JourneyUser::idle(300ms);
            EXPECT_TRUE(wm::above(dock, &app.window()));
        }
        quitByKeyboard(app);
    }
}

TEST(JourneyWindowManager, TheWheelOverEveryControlOfTheCameraDockScrollsItAndChangesNothing) {
    constexpr const char* kCcd = "CCD Simulator";
    journey::JourneyPeer peer({"indi_simulator_ccd"});
    JourneyApp app("generic", JourneyApp::WindowSize::UnderAWindowManager);
    settledFrame(&app.window());
    peer.addThroughServices();
    const JourneyUser camera = JourneyUser().within("Camera");
    auto* popup = qobject_cast<QComboBox*>(camera.box("Camera"));
    ASSERT_NE(popup, nullptr);
    JourneyUser::waitUntil([&] { return popup->findText(kCcd) >= 0; }, "the CCD in the camera popup");
    chooseByMouse(popup, kCcd);
    JourneyUser::waitUntil([&] { return camera.sees("Cooler (°C)") && camera.sees("Gain"); }, "the CCD's own rows");
    const auto device = [&] {
        std::string values;
        for (const char* item :
             {"CONNECTION.CONNECT", "CCD_TEMPERATURE.CCD_TEMPERATURE_VALUE", "CCD_BINNING.HOR_BIN", "CCD_GAIN.GAIN",
              "CCD_OFFSET.OFFSET", "CCD_FRAME_TYPE.FRAME_LIGHT", "CCD_FRAME.WIDTH", "CCD_EXPOSURE._STATE"})
            values += std::string(item) + "=" + peer.value(std::string(kCcd) + "." + item) + "\n";
        return values;
    };
    // What choosing the camera stored and sent has settled: a second apart, nothing moved (a
    // loaded machine may take longer than a second to set the camera up).
    std::string settings = settingsFile();
    std::string held = device();
    for (int second = 0; second < 20; ++second) {
        JourneyUser::idle(1s);
        const std::string nowSettings = settingsFile(), nowHeld = device();
        if (nowSettings == settings && nowHeld == held) break;
        settings = nowSettings;
        held = nowHeld;
    }
    const std::size_t selections = JourneyUser::loggedTimes("selected");

    QScrollArea* scroll = app.window().findChild<QDockWidget*>("Camera dock")->findChild<QScrollArea*>();
    // A window low enough that the dock scrolls, as on a small screen.
    wm::resize(&app.window(), QSize(1200, 480));
    JourneyUser::waitUntil([&] { return scroll->verticalScrollBar()->maximum() > 100; }, "the dock to need scrolling");
    QWidget* view = scroll->viewport();
    std::vector<QWidget*> controls;
    for (QWidget* control : scroll->widget()->findChildren<QWidget*>()) {
        if (control->isVisible() && control->focusPolicy() != Qt::NoFocus && control->focusProxy() == nullptr)
            controls.push_back(control);
    }
    ASSERT_GT(controls.size(), 10u);
    const auto overEach = [&](int notches, bool down) {
        std::vector<QWidget*> order = controls;
        std::stable_sort(order.begin(), order.end(), [&](QWidget* a, QWidget* b) {
            const int ya = a->mapTo(scroll->widget(), QPoint()).y(), yb = b->mapTo(scroll->widget(), QPoint()).y();
            return down ? ya < yb : ya > yb;
        });
        int reached = 0;
        for (QWidget* control : order) {
            const QRect shown(view->mapToGlobal(QPoint()), view->size());
            const QPoint centre = control->mapToGlobal(control->rect().center());
            if (!shown.contains(centre)) continue;
            wm::wheel(centre, notches);
            ++reached;
        }
        return reached;
    };
    const int scrolledDown = overEach(-2, true);
    const int atBottom = scroll->verticalScrollBar()->value();
    const int scrolledUp = overEach(2, false);
    EXPECT_GT(scrolledDown + scrolledUp, static_cast<int>(controls.size()));
    EXPECT_GT(atBottom, 0) << "the dock scrolled down";
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0) << "and back up";

    JourneyUser::idle(1s); // a change would be sent and stored by now
    EXPECT_EQ(popup->currentText().toStdString(), kCcd);
    EXPECT_EQ(JourneyUser::loggedTimes("selected"), selections);
    EXPECT_EQ(device(), held);
    EXPECT_EQ(settingsFile(), settings);
}

// A wide floated dock left with its right part beyond the screen's edge, or its lower part
// below the bottom, comes back at the next start whole on the screen, floating above the main
// window.
TEST(JourneyWindowManager, AWideFloatedDockLeftPartlyOffTheScreenComesBackWholeOnIt) {
    // The display of journey_wm.h, where nothing takes a part of the screen.
    const QRect screen(0, 0, 1366, 768);
    const QSize wide(1320, 398);
    // Where the user drags its title bar at each start, as the frame's corner.
    const std::vector<QPoint> leftAt = {{273, 290}, {40, screen.bottom() + 1 - wide.height() + 137}};
    for (std::size_t start = 0; start <= leftAt.size(); ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        JourneyApp app("", JourneyApp::WindowSize::UnderAWindowManager);
        settledFrame(&app.window());
        auto* dock = app.window().findChild<QDockWidget*>("Camera dock");
        ASSERT_NE(dock, nullptr);
        if (start == 0) {
            wm::click(dock->findChild<QAbstractButton*>("qt_dockwidget_floatbutton"));
            JourneyUser::waitUntil([&] { return dock->isFloating(); }, "the Camera dock to float");
            settledFrame(dock);
            wm::resize(dock, wide);
        } else {
            JourneyUser::waitUntil([&] { return dock->isFloating() && dock->isVisible(); }, "the Camera dock");
            const QRect frame = settledFrame(dock);
            EXPECT_TRUE(screen.contains(frame))
                << "at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
            EXPECT_TRUE(wm::above(dock, &app.window()));
        }
        if (start < leftAt.size()) {
            // The dock's own title bar, above its controls.
            const QRect frame = settledFrame(dock);
            const QPoint title = dock->mapToGlobal(QPoint(dock->width() / 2, 8));
            wm::drag(title, title + leftAt[start] - frame.topLeft());
            ASSERT_FALSE(screen.contains(settledFrame(dock))) << "the dock was left partly off the screen";
        }
        quitByKeyboard(app);
    }
}

// Capture Batches and the Message Log stay above the main window as the panels do, through a
// click on them, on the main window and the Load dialog, and close by Escape, Ctrl+W and their
// own shortcut.
TEST(JourneyWindowManager, CaptureBatchesAndTheLogStayAboveAndCloseByThePanelsKeys) {
    JourneyApp app("", JourneyApp::WindowSize::UnderAWindowManager);
    const QRect main = settledFrame(&app.window());
    const std::pair<std::string, std::string> windows[] = {{"Capture Batches", "ctrl+shift+b"},
                                                           {"Message Log", "ctrl+shift+l"}};
    for (const auto& [title, shortcut] : windows) {
        SCOPED_TRACE(title);
        QWidget* window = openPanel({title, title});
        EXPECT_TRUE(wm::above(window, &app.window()));
        wm::click(window);
        JourneyUser::idle(300ms);
        EXPECT_TRUE(wm::above(window, &app.window())) << "after a click on it";
        const QRect frame = settledFrame(window);
        // A click on the main window where the window does not cover it.
        wm::click(QPoint(frame.left() > main.left() + 40 ? main.left() + 20 : main.right() - 20, main.bottom() - 20));
        JourneyUser::idle(300ms);
        EXPECT_TRUE(wm::above(window, &app.window())) << "after a click on the main window";
        if (title == "Capture Batches") {
            bool aboveWithTheDialog = false;
            JourneyUser::answerNextDialog([&](QDialog& dialog) {
                settledFrame(&dialog);
                aboveWithTheDialog = wm::above(window, &app.window());
                wm::key("Escape");
            });
            wm::click(JourneyUser(window).button("Load"));
            JourneyUser::waitUntil([] { return QApplication::activeModalWidget() == nullptr; }, "the dialog to close");
            EXPECT_TRUE(aboveWithTheDialog) << "with its Load dialog open";
        }
        for (const std::string& keys : {std::string("Escape"), std::string("ctrl+w"), shortcut}) {
            SCOPED_TRACE(keys);
            wm::click(window);
            wm::key(keys);
            JourneyUser::waitUntil([&] { return !window->isVisible(); }, title + " to close");
            wm::key(shortcut);
            JourneyUser::waitUntil([&] { return window->isVisible(); }, title + " from its shortcut");
            settledFrame(window);
        }
    }
}
