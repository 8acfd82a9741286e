#include "app/panel_placement.h"

#include "platform/constants.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <functional>

namespace zeta::app {

namespace {

// How far a panel placed later steps in from the one before, so that none hides another whole.
constexpr int kCascadeStep = 28;
constexpr int kCascadeSteps = 6;
constexpr int kGap = 8;

} // namespace

QMargins decorationOf(const QWidget& window) {
    const QRect inner = window.geometry();
    const QRect outer = window.frameGeometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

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

QRect insideArea(QRect frame, const QRect& area) {
    if (!area.isValid()) return frame;
    frame.setSize(frame.size().boundedTo(area.size()));
    frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() + 1 - frame.width()));
    frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() + 1 - frame.height()));
    return frame;
}

QRect usableAreaFor(const QRect& frame) {
    QRect best;
    long long most = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect shared = screen->availableGeometry().intersected(frame);
        const long long held = static_cast<long long>(shared.width()) * shared.height();
        if (!shared.isEmpty() && held > most) {
            most = held;
            best = screen->availableGeometry();
        }
    }
    if (best.isValid()) return best;
    const QScreen* primary = QGuiApplication::primaryScreen();
    return primary != nullptr ? primary->availableGeometry() : QRect();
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
    // The window's own area, without the window manager's frame: that is the place it takes
    // again exactly, before the frame is known (the frame's corner given then would become the
    // window's own, one title bar higher at every start).
    if (saved && fitsAScreen(*saved)) {
        panel->setGeometry(*saved);
        return;
    }
    const QRect frame = firstPlace(panel);
    panel->setGeometry(frame.marginsRemoved(decorationOf(window_)));
    ++placedCount_;
}

QRect PanelPlacement::firstPlace(const QWidget* panel) const {
    const QScreen* screen = window_.screen() != nullptr ? window_.screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const QWidget* central = window_.centralWidget();
    // The picture itself, not the controls beside it (the image window names its view).
    const QWidget* view = central != nullptr ? central->findChild<QWidget*>("scrollView") : nullptr;
    if (view == nullptr || !view->isVisible()) view = central;
    const QRect image = view != nullptr && window_.isVisible()
                            ? QRect(view->mapToGlobal(QPoint(0, 0)), view->size()).intersected(area)
                            : area;
    const QMargins decoration = decorationOf(window_);
    // A panel taller or wider than the screen is cut down to it.
    const QSize size = panel->size().grownBy(decoration).boundedTo(area.size());
    if (const auto free = freePlace(size, image, panel)) return {*free, size};
    const int step = kCascadeStep * (placedCount_ % kCascadeSteps);
    int x = std::max(image.left(), image.right() + 1 - size.width() - kGap - step);
    int y = image.top() + kGap + step;
    x = std::clamp(x, area.left(), area.right() + 1 - size.width());
    y = std::clamp(y, area.top(), area.bottom() + 1 - size.height());
    return {QPoint(x, y), size};
}

std::optional<QPoint> PanelPlacement::freePlace(const QSize& size, const QRect& image, const QWidget* panel) const {
    std::vector<QRect> taken;
    for (const QPointer<QWidget>& other : panels_) {
        if (other != nullptr && other != panel && other->isVisible()) taken.push_back(other->frameGeometry());
    }
    // Corners beside the panels already open: right-aligned first, then left of or below them.
    std::vector<int> xs{image.right() + 1 - size.width() - kGap};
    std::vector<int> ys{image.top() + kGap};
    for (const QRect& frame : taken) {
        xs.push_back(frame.left() - kGap - size.width());
        ys.push_back(frame.bottom() + 1 + kGap);
    }
    std::sort(xs.begin(), xs.end(), std::greater<>());
    std::sort(ys.begin(), ys.end());
    for (const int y : ys) {
        for (const int x : xs) {
            const QRect place(QPoint(x, y), size);
            if (!image.contains(place)) continue;
            const bool covers = std::any_of(taken.begin(), taken.end(), [&](const QRect& frame) {
                return frame.adjusted(-kGap / 2, -kGap / 2, kGap / 2, kGap / 2).intersects(place);
            });
            if (!covers) return place.topLeft();
        }
    }
    return std::nullopt;
}

void PanelPlacement::save() const {
    for (const QPointer<QWidget>& panel : panels_) {
        if (panel == nullptr || placed_.count(panel.data()) == 0) continue;
        DEFAULTS().setObject(frameText(panel->geometry()), panel->objectName().toStdString() + "Frame");
    }
}

} // namespace zeta::app
