#pragma once
// Journeys under a real X server with a window manager: an Xvfb display of the test's own
// (1366 x 768) with openbox on it, where windows have frames, title bars and a stacking order
// the window manager keeps. The application is launched on it with
// JourneyApp::WindowSize::UnderAWindowManager and driven by xdotool as a user's mouse and
// keyboard are: the events go through the X server and the window manager, grabs included.
// What the window system shows is read from it too (xwininfo, xprop).

#include <QPoint>
#include <QRect>
#include <QSize>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace test_support {
class Process;
class TempDir;
} // namespace test_support

namespace journey {

class WindowManagerDisplay {
public:
    // The display of this test process, started at first use (Xvfb on a free display number,
    // then openbox once it manages the screen); DISPLAY names it from then on. Both are
    // stopped by pid when the process ends.
    static WindowManagerDisplay& shared();

    ~WindowManagerDisplay();
    WindowManagerDisplay(const WindowManagerDisplay&) = delete;
    WindowManagerDisplay& operator=(const WindowManagerDisplay&) = delete;

    const std::string& name() const { return name_; }

private:
    WindowManagerDisplay();

    std::unique_ptr<test_support::TempDir> folder_;
    std::unique_ptr<test_support::Process> server_;
    std::unique_ptr<test_support::Process> windowManager_;
    std::string name_;
};

// The user's hands, through the X server.
namespace wm {

// The frame the window manager drew around a top-level window (title bar and borders with
// the window), in screen coordinates.
QRect frameOf(QWidget* window);
// The window's own area inside that frame, as the X server has it.
QRect innerOf(QWidget* window);
// The top-level windows the window manager stacks, bottom first (X window ids).
std::vector<unsigned long> stacking();
// True when the window manager keeps the window above the other one.
bool above(QWidget* window, QWidget* other);

// The pointer moved there and the left button clicked.
void click(QPoint global);
void click(QWidget* widget);
// The left button pressed at from, moved in steps to to, and released there.
void drag(QPoint from, QPoint to);
// Drags the window by the middle of its title bar by the offset; returns its frame after.
QRect dragByTitleBar(QWidget* window, QPoint offset);
// The wheel turned over the point: positive notches away from the user (scrolling up).
void wheel(QPoint global, int notches);
// Keys as xdotool names them ("Tab", "shift+Tab", "ctrl+w", "Escape").
void key(const std::string& keys, int times = 1);
// The window's own area resized by the window manager, as a user drags its corner.
void resize(QWidget* window, QSize size);
// The menu item at this path from the main window's menu bar, clicked with the mouse.
void menu(const std::vector<std::string>& path);

} // namespace wm

} // namespace journey
