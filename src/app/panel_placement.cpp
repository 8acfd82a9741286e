#include "app/panel_placement.h"

#include "platform/constants.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <algorithm>

namespace zeta::app {

namespace {

// How far a panel placed later steps in from the one before, so that none hides another whole.
constexpr int kCascadeStep = 28;
constexpr int kCascadeSteps = 6;
constexpr int kGap = 8;

// What the window system adds around the main window (title bar, borders): a panel gets the same.
QMargins decorationOf(const QWidget& window) {
    const QRect inner = window.geometry();
    const QRect outer = window.frameGeometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

} // namespace

std::optional<QRect> parseFrame(const std::string& text) {
    const QStringList parts = QString::fromStdString(text).split(' ', Qt::SkipEmptyParts);
    if (parts.size() != 4) return std::nullopt;
    int numbers[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toInt(&ok);
        if (!ok) return std::nullopt;
    }
    const QRect frame(numbers[0], numbers[1], numbers[2], numbers[3]);
    if (frame.width() <= 0 || frame.height() <= 0) return std::nullopt;
    return frame;
}

std::string frameText(const QRect& frame) {
    return QString("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()).toStdString();
}

bool fitsAScreen(const QRect& frame) {
    // A screen that went, or became smaller, would leave the window out of reach or cut.
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().contains(frame)) return true;
    }
    return false;
}

PanelPlacement::PanelPlacement(QMainWindow& window) : QObject(&window), window_(window) {}

void PanelPlacement::follow(QWidget* panel) {
    if (panel == nullptr || panel->objectName().isEmpty()) return;
    panels_.emplace_back(panel);
    panel->installEventFilter(this);
}

bool PanelPlacement::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Show) {
        auto* panel = static_cast<QWidget*>(watched);
        // Once placed, the panel keeps the place it has when it is closed and opened again.
        if (panel->isWindow() && placed_.insert(panel).second) place(panel);
    }
    return QObject::eventFilter(watched, event);
}

void PanelPlacement::place(QWidget* panel) {
    // Where the user left it at the end of the last run: its frame's corner and its size.
    const auto saved = parseFrame(DEFAULTS().stringForKey(panel->objectName().toStdString() + "Frame", ""));
    if (saved && fitsAScreen(*saved)) {
        panel->resize(saved->size());
        panel->move(saved->topLeft());
        return;
    }
    const QRect frame = firstPlace(panel);
    const QMargins decoration = decorationOf(window_);
    panel->resize(frame.size().shrunkBy(decoration));
    panel->move(frame.topLeft());
    ++placedCount_;
}

QRect PanelPlacement::firstPlace(const QWidget* panel) const {
    const QScreen* screen = window_.screen() != nullptr ? window_.screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const QWidget* central = window_.centralWidget();
    const QRect image = central != nullptr && window_.isVisible()
                            ? QRect(central->mapToGlobal(QPoint(0, 0)), central->size()).intersected(area)
                            : area;
    const QMargins decoration = decorationOf(window_);
    // A panel taller or wider than the screen is cut down to it.
    const QSize size = panel->size().grownBy(decoration).boundedTo(area.size());
    const int step = kCascadeStep * (placedCount_ % kCascadeSteps);
    int x = std::max(image.left(), image.right() + 1 - size.width() - kGap - step);
    int y = image.top() + kGap + step;
    x = std::clamp(x, area.left(), area.right() + 1 - size.width());
    y = std::clamp(y, area.top(), area.bottom() + 1 - size.height());
    return {QPoint(x, y), size};
}

void PanelPlacement::save() const {
    for (const QPointer<QWidget>& panel : panels_) {
        if (panel == nullptr || placed_.count(panel.data()) == 0) continue;
        DEFAULTS().setObject(frameText(QRect(panel->pos(), panel->size())),
                             panel->objectName().toStdString() + "Frame");
    }
}

} // namespace zeta::app
