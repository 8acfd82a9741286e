/*
 * Drives the application's widgets with QTest mouse and key events, as a user would, and runs the
 * event loop so each action takes effect. Before clicking or typing, each helper makes the
 * target's window the active one. waitFor() polls a condition while processing events, and the
 * other helpers use it to wait for popups to open and close. answerFolderPanel() arms a
 * self-deleting timer that fills in the next modal file panel. IndiCcdServer runs indiserver as a
 * child process for the lifetime of the object.
 */
#include "app/screenshot_input.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QTabBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

namespace zeta::app::screenshots {

namespace {

// Removes mnemonic ampersands and a trailing "..." or "…", so a label such as "&Preferences…"
// matches the title "Preferences".
QString plain(QString text) {
    text.remove('&');
    for (const QString& tail : {QString("..."), QString("…")}) {
        if (text.endsWith(tail)) text.chop(tail.size());
    }
    return text.trimmed();
}

// Returns at once when the window is already active; otherwise it waits up to 2 s and carries on
// even if activation did not happen.
void activate(QWidget* widget) {
    QWidget* window = widget->window();
    if (QApplication::activeWindow() == window) return;
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window, 2000);
}

} // namespace

// The condition is checked before any waiting, so it returns true at once when the condition
// already holds. Passing a condition that never holds turns this into a delay that keeps events
// flowing.
bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

void click(QAbstractButton* button) {
    activate(button);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// An editable combo box takes keys through its line edit. Ctrl+A followed by Delete empties the
// box before typing. The final Tab moves focus away, so anything the widget does when editing ends
// takes place.
void typeInto(QWidget* box, const QString& text) {
    QWidget* target = box;
    if (auto* combo = qobject_cast<QComboBox*>(box); combo != nullptr && combo->lineEdit() != nullptr)
        target = combo->lineEdit();
    activate(target);
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    target->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(target, Qt::Key_Delete);
    QTest::keyClicks(target, text);
    QTest::keyClick(target, Qt::Key_Tab);
}

// Only visible tab bars are searched, and the first matching title wins. Events are processed
// afterwards so the chosen page is shown before returning.
bool clickTab(QMainWindow& window, const QString& title) {
    for (QTabBar* tabs : window.findChildren<QTabBar*>()) {
        if (!tabs->isVisible()) continue;
        for (int i = 0; i < tabs->count(); ++i) {
            if (plain(tabs->tabText(i)) != title) continue;
            activate(tabs);
            QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
            QCoreApplication::processEvents();
            return true;
        }
    }
    return false;
}

bool pick(QComboBox* popup, const QString& entry) {
    const int index = popup->findText(entry);
    if (index < 0 || !popup->isEnabled()) return false;
    activate(popup);
    popup->showPopup();
    QAbstractItemView* list = popup->view();
    if (!waitFor([list] { return list->isVisible(); }, 5000)) return false;
    // The popup ignores a release that comes as fast as the opening click.
    waitFor([] { return false; }, QApplication::doubleClickInterval() + 50);
    // The entry's index is built in the popup's model column and root, so it matches the row the
    // view displays.
    const QModelIndex item = popup->model()->index(index, popup->modelColumn(), popup->rootModelIndex());
    list->scrollTo(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
    return waitFor([list] { return !list->isVisible(); }, 5000);
}

// The action is triggered directly instead of opening the menu. Disabled items are skipped.
bool chooseMenu(QMainWindow& window, const QString& menu, const QString& item) {
    for (QAction* top : window.menuBar()->actions()) {
        if (plain(top->text()) != menu || top->menu() == nullptr) continue;
        for (QAction* action : top->menu()->actions()) {
            if (plain(action->text()) != item || !action->isEnabled()) continue;
            action->trigger();
            return true;
        }
    }
    return false;
}

// Every 20 ms the timer looks for a modal dialog with a child line edit named "fileNameEdit". The
// copy of the started timer captured by the lambda keeps measuring, so the search gives up after
// 30 s. The timer stops and deletes itself whether or not a panel was found.
void answerFolderPanel(const QString& folder) {
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    QElapsedTimer age;
    age.start();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, age, folder] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        auto* name = dialog != nullptr ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
        if (name == nullptr && age.elapsed() < 30000) return;
        poll->stop();
        poll->deleteLater();
        if (name == nullptr) return;
        activate(name);
        name->setFocus(Qt::MouseFocusReason);
        // Pasted, as a path is: typed key by key, the panel follows each folder on the way and
        // its completion can end on another (once the root folder, which took the frames).
        QGuiApplication::clipboard()->setText(folder);
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
        // QPointer becomes null if the first Return deletes the dialog. A second Return is pressed
        // only when the panel is still open after the first.
        QPointer<QDialog> open(dialog);
        QTest::keyClick(name, Qt::Key_Return);
        if (open && open->isVisible()) QTest::keyClick(name, Qt::Key_Return);
    });
    poll->start();
}

// Listening on port 0 lets the system pick a free port, which is read and released for indiserver.
// Each early return leaves port_ at 0. Standard output is discarded and standard error is
// forwarded.
IndiCcdServer::IndiCcdServer() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return;
    const int port = probe.serverPort();
    probe.close();
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->setStandardOutputFile(QProcess::nullDevice());
    const QString socket = QDir::temp().filePath(QString("zeta-screenshots-indi-%1").arg(port));
    process_->start("indiserver", {"-p", QString::number(port), "-u", socket, "indi_simulator_ccd"});
    if (!process_->waitForStarted(5000)) return;
    // The server counts as up once a connection succeeds. Each attempt waits up to 200 ms, for at
    // most 10 s in all.
    const bool listening = waitFor(
        [port] {
            QTcpSocket probeClient;
            probeClient.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
            return probeClient.waitForConnected(200);
        },
        10000);
    if (listening) port_ = port;
}

// Asks the process to end, and kills it if it has not finished within 5 s.
IndiCcdServer::~IndiCcdServer() {
    if (process_ == nullptr) return;
    if (process_->state() != QProcess::NotRunning) {
        process_->terminate();
        if (!process_->waitForFinished(5000)) {
            process_->kill();
            process_->waitForFinished(5000);
        }
    }
}

} // namespace zeta::app::screenshots
