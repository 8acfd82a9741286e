// Keeps a window that was just placed where it was put while the window manager takes it.
//
// Qt reads a new window's place from the X server when it handles the window's first
// ConfigureNotify, not when the server sent it. When the window manager has reparented the
// window into its frame by then and not yet moved the frame there, Qt keeps the frame's
// passing place (0,0) and no later event corrects it: the window shows where it was put, but
// a drag by its title bar does nothing and the place saved at quit is the corner.
#pragma once

#include <QObject>
#include <QRect>

class QWidget;

namespace zeta::app {

class FloatingPlace : public QObject {
public:
    // Watches the window of `window` (shown, a window of its own) until it is exposed. If Qt
    // then holds another place than the one it has now, and no button is down (a dock dragged
    // out of the main window moves with the pointer), the place is asked for again: the window
    // manager answers with the place the window has, which Qt takes.
    static void keep(QWidget& window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FloatingPlace(QWidget& window, const QRect& asked);

    QWidget& window_;
    const QRect asked_;
};

} // namespace zeta::app
