#pragma once
// Where the panels and windows of the Window menu open: the first time inside the screen, over
// the picture (clear of the image window's controls and of the panels already open, while it
// has room) beside the docks and below the menu bar (clear of the camera popup and of the menu
// the next click is meant for); from then on where the user left them, in this run and the next
// ("<objectName>Frame" beside the main window's layout: the window's own area, inside the window
// manager's frame, used again while it fits a screen).

#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QMainWindow;
class QWidget;

namespace zeta::app {

// "x y w h" as the layouts are stored; none for anything else.
std::optional<QRect> parseFrame(const std::string& text);
std::string frameText(const QRect& frame);
// True when one screen's usable area holds the frame whole.
bool fitsAScreen(const QRect& frame);
// The frame moved the least, and cut down when larger, to lie whole inside the area.
QRect insideArea(QRect frame, const QRect& area);
// The usable area of the screen that holds the most of the frame (the primary screen's when
// none holds any of it).
QRect usableAreaFor(const QRect& frame);
// What the window system draws around the window (title bar, borders), as it stands now.
QMargins decorationOf(const QWidget& window);

class PanelPlacement final : public QObject {
    Q_OBJECT
public:
    // Places the panels of this main window (which owns the placement).
    explicit PanelPlacement(QMainWindow& window);

    // From now on the panel (a top-level widget with an object name) opens where this says.
    void follow(QWidget* panel);
    // Stores where each panel that was open in this run is now.
    void save() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place(QWidget* panel);
    // The first place of a panel that has none yet: over the image, right-aligned below the
    // menu bar, a step further in for each panel placed before it, inside the screen.
    QRect firstPlace(const QWidget* panel) const;
    // The top-left corner of a frame of this size over the image that covers no other open
    // panel, none when the image has no such room.
    std::optional<QPoint> freePlace(const QSize& size, const QRect& image, const QWidget* panel) const;

    QMainWindow& window_;
    std::vector<QPointer<QWidget>> panels_;
    std::set<const QWidget*> placed_;
    int placedCount_ = 0;
};

} // namespace zeta::app
