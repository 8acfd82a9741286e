/*
 * Starts one private Xvfb display with openbox on it for the test process, then acts on the
 * application's windows through the X server by running xdotool, and reads what the window manager
 * did with xwininfo and xprop. WindowManagerDisplay::shared() must run before the application
 * connects, since it sets DISPLAY for everything started after it. Each wm helper shells out to a
 * command; runWhileHandlingEvents keeps the Qt event loop running meanwhile, so the application
 * reacts while the pointer moves. Geometry helpers parse the commands' text output and throw
 * JourneyError when it is not what they expect.
 */
#include "journey_wm.h"

#include "journey_user.h"
#include "support/command.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace journey {

namespace {

using namespace std::chrono_literals;

// Reads the whole file as it is now; the polling callers read it again and again while a program
// is still writing it.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls every 20 ms without running the Qt event loop, so it suits waits on outside programs only;
// done is checked once more after the deadline passes before false is returned.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Runs a program of the window system to its end while the application goes on handling what
// the X server tells it: a drag lasts, and the application sees it as it happens.
void runWhileHandlingEvents(const std::vector<std::string>& argv) {
    // Each turn handles pending events for at most 10 ms, then sleeps 2 ms; after 30 s it throws
    // instead of waiting on a hung program.
    test_support::Process program(argv, {});
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (program.running()) {
        if (std::chrono::steady_clock::now() > end) throw JourneyError(argv.at(0) + " did not end");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    // What the last of it caused reaches the application a moment later.
    JourneyUser::idle(100ms);
}

// A decimal native window id, which xdotool, xwininfo and xprop accept; child widgets and windows
// with no native handle yet are refused.
std::string windowId(QWidget* window) {
    if (window == nullptr || !window->isWindow() || window->windowHandle() == nullptr)
        throw JourneyError("not a window of its own");
    return std::to_string(window->winId());
}

// Takes the integer after "name:" in xwininfo's output, e.g. "Width: 800" gives 800; a minus sign
// is allowed because a window may stand partly off the screen.
int field(const std::string& text, const std::string& name) {
    const QRegularExpression pattern(QString::fromStdString(name) + ":\\s*(-?\\d+)");
    const auto match = pattern.match(QString::fromStdString(text));
    if (!match.hasMatch()) throw JourneyError("xwininfo said no " + name + ": " + text);
    return match.captured(1).toInt();
}

QPoint centreOf(QWidget* widget) {
    return widget->mapToGlobal(widget->rect().center());
}

// The first QMainWindow among the top-level widgets; throws when none exists.
QMainWindow* theMainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<QMainWindow*>(widget)) return window;
    }
    throw JourneyError("no main window");
}

// Compares titles as a user reads them: "&Save..." and "Save…" both become "Save". Every '&' is
// removed.
QString plain(QString text) {
    return text.remove('&').remove(QStringLiteral("…")).remove("...").trimmed();
}

} // namespace

// A function-local static, so the display is built on the first call only and torn down at program
// exit.
WindowManagerDisplay& WindowManagerDisplay::shared() {
    static WindowManagerDisplay display;
    return display;
}

WindowManagerDisplay::WindowManagerDisplay() : folder_(std::make_unique<test_support::TempDir>("xvfb-display")) {
    // Xvfb picks a free display number and writes it out once it listens. Without -noreset it
    // resets when its last client leaves and drops whoever is still connecting: our own probe
    // ending while openbox connects left openbox with "Failed to open the display".
    const auto number = folder_->path() / "display";
    // The third argument names the file the program's output goes to; with -displayfd 1 that file
    // receives the display number.
    server_ = std::make_unique<test_support::Process>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-noreset", "-screen", "0", "1366x768x24", "-nolisten",
                                 "tcp"},
        std::vector<std::pair<std::string, std::string>>{}, number.string());
    // The number is complete only once its newline has been written.
    if (!waitFor([&] { return readFile(number).find('\n') != std::string::npos; }, 30s))
        throw JourneyError("Xvfb did not start");
    std::string digits = readFile(number);
    // E.g. "99\n" becomes "99", and the display is named ":99".
    digits.erase(digits.find('\n'));
    name_ = ":" + digits;
    ::setenv("DISPLAY", name_.c_str(), 1);
    // Its output kept (openbox writes its messages to standard output), so that a start that
    // fails says why.
    const auto managerOutput = folder_->path() / "openbox";
    windowManager_ = std::make_unique<test_support::Process>(std::vector<std::string>{"openbox", "--sm-disable"},
                                                             std::vector<std::pair<std::string, std::string>>{},
                                                             managerOutput.string());
    // openbox manages the screen once it has named itself on the root window.
    std::string root;
    if (!waitFor(
            [&] {
                // Standard error is kept in root so that a failure message shows what xprop said.
                root = test_support::commandOutput("xprop -root _NET_SUPPORTING_WM_CHECK 2>&1");
                return root.find("window id") != std::string::npos;
            },
            30s)) {
        // A zero-time wait returns -1 while openbox still runs, otherwise a wait status decoded
        // below.
        const int status = windowManager_->wait(std::chrono::milliseconds(0));
        const std::string state = status == -1          ? "still running"
                                  : WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                                        : "ended with status " + std::to_string(WEXITSTATUS(status));
        throw JourneyError("openbox did not start on " + name_ + " (" + state + "); the root window: " + root +
                           "; what it wrote: " + readFile(managerOutput) + readFile(managerOutput.string() + ".err"));
    }
}

// openbox is stopped before the X server it is connected to, and both before the folder holding
// their output is removed.
WindowManagerDisplay::~WindowManagerDisplay() {
    windowManager_.reset();
    server_.reset();
}

namespace wm {

QRect innerOf(QWidget* window) {
    // Coordinates of the client area alone, without the frame openbox draws.
    const std::string info = test_support::commandOutput("xwininfo -id " + windowId(window) + " 2>&1");
    return {field(info, "Absolute upper-left X"), field(info, "Absolute upper-left Y"), field(info, "Width"),
            field(info, "Height")};
}

// _NET_FRAME_EXTENTS lists left, right, top, bottom, while QMargins takes left, top, right,
// bottom, hence captures 1, 3, 2, 4. E.g. extents 1, 1, 25, 1 around an inner 800x600 at (100,200)
// give a frame of 802x626 at (99,175).
QRect frameOf(QWidget* window) {
    const QRect inner = innerOf(window);
    const std::string extents =
        test_support::commandOutput("xprop -id " + windowId(window) + " _NET_FRAME_EXTENTS 2>&1");
    const QRegularExpression pattern("=\\s*(\\d+),\\s*(\\d+),\\s*(\\d+),\\s*(\\d+)");
    const auto match = pattern.match(QString::fromStdString(extents));
    if (!match.hasMatch()) throw JourneyError("the window manager drew no frame: " + extents);
    return inner.marginsAdded(QMargins(match.captured(1).toInt(), match.captured(3).toInt(), match.captured(2).toInt(),
                                       match.captured(4).toInt()));
}

// Collects every hexadecimal id in the order xprop prints them; an absent property gives an empty
// list.
std::vector<unsigned long> stacking() {
    const QString list =
        QString::fromStdString(test_support::commandOutput("xprop -root _NET_CLIENT_LIST_STACKING 2>&1"));
    std::vector<unsigned long> ids;
    const QRegularExpression id("0x[0-9a-fA-F]+");
    for (auto it = id.globalMatch(list); it.hasNext();)
        ids.push_back(it.next().captured(0).toULong(nullptr, 16));
    return ids;
}

// A later position in the bottom-first list means higher in the stack; a window missing from the
// list throws rather than giving a false answer.
bool above(QWidget* window, QWidget* other) {
    const auto ids = stacking();
    const auto one = std::find(ids.begin(), ids.end(), window->winId());
    const auto two = std::find(ids.begin(), ids.end(), other->winId());
    if (one == ids.end() || two == ids.end()) throw JourneyError("a window the window manager does not stack");
    return one > two;
}

// The short sleep lets the pointer's arrival be handled before the button goes down.
void click(QPoint global) {
    runWhileHandlingEvents({"xdotool", "mousemove", std::to_string(global.x()), std::to_string(global.y()), "sleep",
                            "0.05", "click", "1"});
}

void click(QWidget* widget) {
    if (!widget->isVisible()) throw JourneyError("cannot click a hidden widget");
    click(centreOf(widget));
}

// Ten intermediate moves, e.g. from (100,100) to (200,150): (110,105) after the first step and
// exactly (200,150) after the tenth; the pauses give openbox time to start and end the move.
void drag(QPoint from, QPoint to) {
    std::vector<std::string> argv{
        "xdotool", "mousemove", std::to_string(from.x()), std::to_string(from.y()), "sleep", "0.1", "mousedown", "1"};
    // In steps, as a hand moves: the window manager starts a move past a few pixels.
    constexpr int kSteps = 10;
    for (int step = 1; step <= kSteps; ++step) {
        const QPoint point = from + (to - from) * step / kSteps;
        for (const std::string& arg : {std::string("sleep"), std::string("0.05"), std::string("mousemove"),
                                       std::to_string(point.x()), std::to_string(point.y())})
            argv.push_back(arg);
    }
    for (const std::string& arg : {"sleep", "0.2", "mouseup", "1"})
        argv.push_back(arg);
    runWhileHandlingEvents(argv);
}

QRect dragByTitleBar(QWidget* window, QPoint offset) {
    const QRect frame = frameOf(window);
    const QRect inner = innerOf(window);
    // Halfway down the title bar: e.g. frame top 175 and inner top 200 give y 187.
    const QPoint title(frame.center().x(), (frame.top() + inner.top()) / 2);
    drag(title, title + offset);
    return frameOf(window);
}

// X buttons 4 and 5 are the wheel away from and towards the user; zero notches runs nothing.
void wheel(QPoint global, int notches) {
    if (notches == 0) return;
    runWhileHandlingEvents({"xdotool", "mousemove", std::to_string(global.x()), std::to_string(global.y()), "sleep",
                            "0.05", "click", "--repeat", std::to_string(std::abs(notches)), "--delay", "30",
                            notches > 0 ? "4" : "5"});
}

// --clearmodifiers releases modifiers still held, so "ctrl+w" is not mixed with a leftover Shift.
void key(const std::string& keys, int times) {
    runWhileHandlingEvents(
        {"xdotool", "key", "--delay", "40", "--repeat", std::to_string(times), "--clearmodifiers", keys});
}

void resize(QWidget* window, QSize size) {
    // --sync waits for the X window to change; Qt's own idea of the size is then awaited
    // separately.
    runWhileHandlingEvents({"xdotool", "windowsize", "--sync", windowId(window), std::to_string(size.width()),
                            std::to_string(size.height())});
    JourneyUser::waitUntil([&] { return window->size() == size; }, "the window to take its new size");
}

// The first item is placed by the menu bar's geometry and each later one by the menu opened before
// it; bar holds a QMenu only when step is above zero. Each item but the last must open a submenu,
// awaited before going on; the last is clicked and not awaited.
void menu(const std::vector<std::string>& path) {
    if (path.empty()) throw JourneyError("an empty menu path");
    QMainWindow* window = theMainWindow();
    QWidget* bar = window->menuBar();
    QList<QAction*> actions = window->menuBar()->actions();
    for (std::size_t step = 0; step < path.size(); ++step) {
        const auto found = std::find_if(actions.begin(), actions.end(), [&](QAction* action) {
            return action->isVisible() && plain(action->text()) == plain(QString::fromStdString(path[step]));
        });
        if (found == actions.end()) throw JourneyError("no menu item \"" + path[step] + "\"");
        QAction* action = *found;
        const QRect place =
            step == 0 ? window->menuBar()->actionGeometry(action) : static_cast<QMenu*>(bar)->actionGeometry(action);
        click(bar->mapToGlobal(place.center()));
        if (step + 1 == path.size()) return;
        QMenu* opened = action->menu();
        if (opened == nullptr) throw JourneyError("\"" + path[step] + "\" is no menu");
        JourneyUser::waitUntil([opened] { return opened->isVisible(); }, "the menu \"" + path[step] + "\" to open");
        bar = opened;
        actions = opened->actions();
    }
}

} // namespace wm

} // namespace journey
