#pragma once
// A ring around the list, table, tree or picture that has the keyboard focus. The style marks
// the control that has it, but such a view shows the focus only on its current row, if at all:
// an empty list, a log whose rows cannot be chosen and the picture would show nothing. The
// ring lies over the view's edge, takes no click and moves nothing; it goes with the focus, and
// while no window of the application has it. Installed once on the application, it follows
// every window (a popup's list excepted: its current entry shows where the keys are).

#include <QObject>
#include <QPointer>

class QWidget;

namespace zeta::app {

class FocusRing final : public QObject {
    Q_OBJECT
public:
    explicit FocusRing(QObject* parent = nullptr);
    ~FocusRing() override;

    // The ring shown now, over the view that has the focus; none when no view has it.
    QWidget* shown() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void focusChanged(QWidget* now);
    void fit();

    // As a widget: its events still come while it is destroyed, once the view's own part is gone.
    QPointer<QWidget> view_;
    QPointer<QWidget> ring_;
};

} // namespace zeta::app
