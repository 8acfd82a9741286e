#pragma once
// Whether the user has gone to another application. The application turns inactive also while
// the window manager holds the keyboard to move or resize one of its windows (a title-bar drag,
// Alt+drag, the window menu's Move): that is no leave, and a panel that hid then would drop
// out of the user's hands. On X11 the window manager's grab is told apart by the mode of the
// focus events; elsewhere an inactive application is one the user left.

#include <QAbstractNativeEventFilter>
#include <QObject>

namespace zeta::platform {

class ApplicationAway final : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // The one of the running application (made at first use, owned by it).
    static ApplicationAway& of();

    // True while the application is inactive and the window manager holds no grab on it.
    bool away() const { return away_; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void awayChanged(bool away);

private:
    explicit ApplicationAway(QObject* application);
    ~ApplicationAway() override;
    void update();

    bool grabbed_ = false;
    bool away_ = false;
};

} // namespace zeta::platform
