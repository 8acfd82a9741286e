#include "app/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>

namespace zeta::app {

namespace {

QAbstractSpinBox* spinBoxOf(QObject* object) {
    for (auto* widget = qobject_cast<QWidget*>(object); widget != nullptr; widget = widget->parentWidget()) {
        if (auto* box = qobject_cast<QAbstractSpinBox*>(widget)) return box;
        if (widget->isWindow()) break;
    }
    return nullptr;
}

} // namespace

WheelGuard::WheelGuard(QObject* parent) : QObject(parent) {
    qApp->installEventFilter(this);
}

WheelGuard::~WheelGuard() {
    qApp->removeEventFilter(this);
}

bool WheelGuard::takesWheel(const QWidget* widget) {
    if (widget == nullptr) return false;
    // A scroll bar is what the wheel is for.
    if (qobject_cast<const QScrollBar*>(widget) != nullptr) return false;
    return qobject_cast<const QComboBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
           qobject_cast<const QAbstractSlider*>(widget) != nullptr;
}

bool WheelGuard::mayTakeWheel(const QWidget* widget) const {
    if (qobject_cast<const QAbstractSpinBox*>(widget) == nullptr || widget != clicked_) return false;
    const QWidget* focus = QApplication::focusWidget();
    return widget->hasFocus() || (focus != nullptr && widget->isAncestorOf(focus));
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        // Each press reaches the widget under the pointer first: the last one decides.
        clicked_ = spinBoxOf(watched);
        return false;
    }
    if (event->type() != QEvent::Polish && event->type() != QEvent::Wheel) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!takesWheel(widget)) return false;
    if (event->type() == QEvent::Polish) {
        // A control that took the focus from the wheel would then take the wheel too.
        if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
        return false;
    }
    if (mayTakeWheel(widget)) return false;
    // Ignored, the wheel goes on to the control's parents: the scroll area around it scrolls.
    event->ignore();
    return true;
}

} // namespace zeta::app
