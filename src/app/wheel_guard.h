#pragma once
// The mouse wheel changes a popup, spin box or slider only while that control has the keyboard
// focus (the user clicked or tabbed into it); elsewhere it scrolls the dock or panel around
// the control. A scroll is no choice of the user's: one notch over a camera popup must not
// switch cameras. Installed once on the application, it follows every window.

#include <QObject>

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
};

} // namespace zeta::app
