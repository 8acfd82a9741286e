/*
 * Installs a one-shot filter on a window's native handle that, at its first real expose, puts the
 * widget back at the top-left corner recorded in keep if Qt's geometry differs and no mouse button
 * is down, then removes and deletes itself.
 */
#include "app/floating_place.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

namespace zeta::app {

void FloatingPlace::keep(QWidget& window) {
    QWindow* handle = window.windowHandle();
    // Nothing is done for a widget without a native window, one held inside another, or one
    // already exposed.
    if (handle == nullptr || !window.isWindow() || handle->isExposed()) return;
    handle->installEventFilter(new FloatingPlace(window, window.geometry()));
}

FloatingPlace::FloatingPlace(QWidget& window, const QRect& asked) : QObject(&window), window_(window), asked_(asked) {}

bool FloatingPlace::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
        watched->removeEventFilter(this);
        if (window_.isWindow() && window_.geometry().topLeft() != asked_.topLeft() &&
            QGuiApplication::mouseButtons() == Qt::NoButton)
            window_.setGeometry(QRect(asked_.topLeft(), window_.size()));
        deleteLater();
    }
    return false;
}

} // namespace zeta::app
