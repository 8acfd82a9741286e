// Under Xvfb with openbox, driven by xdotool: what only a real window manager shows. Panels are
// dragged by their title bars with the preferences as they come, and stay where they were put,
// also across starts.

#include "app/main_window.h"
#include "journey_app.h"
#include "journey_user.h"
#include "journey_wm.h"
#include "platform/constants.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>
#include <gtest/gtest.h>
#include <map>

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
    {"Plate Solver", "Plate Solver"}, {"Sequencer", "Sequencer"}, {"PSF", "PSF"},
    {"Drift", "Drift"},               {"Bahtinov", "Bahtinov"},   {"Properties", "Properties"},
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

void quitByKeyboard(JourneyApp& app) {
    wm::key("ctrl+q");
    (void)app;
}

} // namespace

TEST(JourneyWindowManager, EveryPanelMovesByItsTitleBarAndStaysThereWithThePreferencesAsTheyCome) {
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

TEST(JourneyWindowManager, AFloatedCameraDockComesBackAboveTheMainWindowAndStaysAboveIt) {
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
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        JourneyApp app("", JourneyApp::WindowSize::UnderAWindowManager);
        const QRect main = settledFrame(&app.window());
        auto* dock = app.window().findChild<QDockWidget*>("Camera dock");
        ASSERT_TRUE(dock != nullptr && dock->isFloating());
        EXPECT_EQ(settledFrame(dock), left);
        EXPECT_TRUE(wm::above(dock, &app.window()));
        // A click on the main window beside the dock does not bury it.
        wm::click(QPoint(main.right() - 20, main.bottom() - 20));
        JourneyUser::idle(300ms);
        EXPECT_TRUE(wm::above(dock, &app.window()));
        quitByKeyboard(app);
    }
}
