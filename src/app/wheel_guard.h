#pragma once
// The mouse wheel scrolls the dock or panel under the pointer; it never changes a popup or a
// slider, whatever has the keyboard focus: one notch over a camera popup must not switch
// cameras, nor one over a cooler box start cooling, and a popup keeps the focus after a choice
// made with the mouse. A spin box takes the wheel only while the user works in it: it was the
// last control clicked and still has the focus (the wheel then reaches it only with the
// pointer over it). Installed once on the application, it follows every window.

#include <QObject>
#include <QPointer>

class QWidget;

namespace zeta::app {

class WheelGuard final : public QObject {
    Q_OBJECT
public:
    // Filters the application's events for as long as the guard lives.
    explicit WheelGuard(QObject* parent = nullptr);
    ~WheelGuard() override;

    // A control whose value the wheel would change.
    static bool takesWheel(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool mayTakeWheel(const QWidget* widget) const;

    // The spin box the user clicked last, none after a click anywhere else.
    QPointer<QWidget> clicked_;
};

} // namespace zeta::app
