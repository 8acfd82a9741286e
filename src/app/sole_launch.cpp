/*
 * Decides at start whether this process may run. It makes an instance lock at the standard
 * settings path with its extension changed to .lock. It returns the lock when it holds it or when
 * the lock cannot be taken at all. When another process holds it, it logs why, shows an alert and
 * returns null.
 */
#include "app/sole_launch.h"

#include "platform/constants.h"
#include "platform/system_log.h"
#include "platform/user_defaults.h"

#include <QMessageBox>

namespace zeta::app {

std::unique_ptr<platform::InstanceLock> claimSoleLaunch() {
    auto settings = platform::UserDefaults::standardPath();
    // auto makes a copy of the path, so replace_extension leaves standardPath() itself, read again
    // for the alert, with its own extension.
    auto lock = std::make_unique<platform::InstanceLock>(settings.replace_extension(".lock"));
    if (lock->held()) return lock;
    if (!lock->heldElsewhere()) {
        platform::systemLog(APP_NAME() + ": cannot lock " + lock->file().string() + " (" + lock->failure() +
                            "); starting without it");
        return lock;
    }
    const std::string message = APP_NAME() + " is already running";
    const std::string detail = "Only one " + APP_NAME() + " runs at a time for a user: the one running keeps its " +
                               "settings in " + platform::UserDefaults::standardPath().string() +
                               ". This one ends without changing them.";
    platform::systemLog(message + ". " + detail);
    QMessageBox alert(QMessageBox::Warning, QString::fromStdString(APP_NAME()), QString::fromStdString(message),
                      QMessageBox::Ok);
    alert.setObjectName("alreadyRunningAlert");
    alert.setInformativeText(QString::fromStdString(detail));
    alert.exec();
    return nullptr;
}

} // namespace zeta::app
