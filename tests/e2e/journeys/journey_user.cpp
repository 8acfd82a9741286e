/*
 * Drives the Qt application the way a person would: widgets are found by what the screen shows,
 * and they are acted on with synthetic mouse clicks, key events and window-system events. A
 * JourneyUser is scoped to one widget, or to every visible top-level window when unscoped.
 * within() narrows the scope to a titled window, dock or group. Lookups such as box, button,
 * clickRow and tableRow insist on exactly one match and throw JourneyError otherwise. Actions
 * process pending events before returning. waitUntil and idle keep the event loop turning, so the
 * application goes on working while a test waits.
 */
#include "journey_user.h"

#include "app/message_log_window.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDockWidget>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <qpa/qwindowsysteminterface.h> // what the window system reports: focus moved, a close asked for

namespace journey {

namespace {

// What a user reads: no mnemonic marks, no trailing colon or ellipsis, no outer spaces.
QString plain(QString text) {
    // "&&" stands for a literal ampersand in mnemonic text, so it is parked as \x01 while the
    // single '&' marks are removed and then restored. "Save && &Quit" becomes "Save & Quit".
    text.replace("&&", "\x01").remove('&').replace("\x01", "&");
    text = text.trimmed();
    // The tails are tried in order, each at most once. "Save...:" loses ":" and then "...",
    // leaving "Save".
    for (const QString& tail : {QString(":"), QString("…"), QString("...")}) {
        if (text.endsWith(tail)) text.chop(tail.size());
    }
    return text.trimmed();
}

bool same(const QString& shown, const std::string& wanted) {
    // Both sides go through plain(), so a shown "&Host:" matches a wanted "Host". A widget with no
    // shown text never matches.
    return !shown.isEmpty() && plain(shown) == plain(QString::fromStdString(wanted));
}

std::string inQuotes(const std::string& text) {
    return "\"" + text + "\"";
}

// The first visible widget of a layout item, looking into nested layouts.
QWidget* firstWidget(QLayoutItem* item) {
    if (item == nullptr) return nullptr;
    // An item that holds a hidden widget yields nothing. Only nested layouts are searched further,
    // depth first and in layout order.
    if (QWidget* widget = item->widget()) return widget->isVisible() ? widget : nullptr;
    if (QLayout* layout = item->layout()) {
        for (int i = 0; i < layout->count(); ++i) {
            if (QWidget* widget = firstWidget(layout->itemAt(i))) return widget;
        }
    }
    return nullptr;
}

// The box a label stands beside in one layout (or a layout nested in it).
QWidget* besideIn(QLayout* layout, QWidget* label) {
    if (layout == nullptr) return nullptr;
    if (auto* form = qobject_cast<QFormLayout*>(layout)) {
        int row = -1;
        QFormLayout::ItemRole role{};
        form->getWidgetPosition(label, &row, &role);
        // In a form, the label's field is the item in the field role of the same row.
        if (row >= 0 && role == QFormLayout::LabelRole) return firstWidget(form->itemAt(row, QFormLayout::FieldRole));
    }
    // indexOf finds the label only among this layout's own items, not inside nested layouts.
    const int at = layout->indexOf(label);
    if (at >= 0) {
        if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(at, &row, &column, &rows, &columns);
            // In a grid, the box is the item just past the label's span. A label at row 2, column
            // 0, spanning one column gives the cell at (2, 1).
            return firstWidget(grid->itemAtPosition(row, column + columns));
        }
        // In other layouts, the box is the next item. This yields null when that item is a spacer
        // or a hidden widget.
        return firstWidget(layout->itemAt(at + 1));
    }
    for (int i = 0; i < layout->count(); ++i) {
        // Widget items have no layout, so they pass null, which the recursive call rejects at
        // once.
        if (QWidget* found = besideIn(layout->itemAt(i)->layout(), label)) return found;
    }
    return nullptr;
}

QWidget* besideLabel(QLabel* label) {
    // A visible buddy takes precedence over the label's position in any layout.
    if (QWidget* buddy = label->buddy(); buddy != nullptr && buddy->isVisible()) return buddy;
    // Each ancestor's layout is tried, nearest first, and the first that places the label decides.
    for (QWidget* parent = label->parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
        if (QWidget* found = besideIn(parent->layout(), label)) return found;
    }
    return nullptr;
}

template <class Widget>
std::vector<Widget*> visibleIn(const std::vector<QWidget*>& roots) {
    std::vector<Widget*> found;
    for (QWidget* root : roots) {
        // findChildren returns only descendants, so the root itself is added here when it has the
        // wanted type.
        if (auto* self = qobject_cast<Widget*>(root); self != nullptr && self->isVisible()) found.push_back(self);
        for (Widget* child : root->findChildren<Widget*>()) {
            if (child->isVisible()) found.push_back(child);
        }
    }
    // Sorting by address and removing duplicates drops widgets reached from two overlapping roots.
    // The result is in address order, not screen order.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::vector<QWidget*> boxesFor(const std::vector<QWidget*>& roots, const std::string& label) {
    std::vector<QWidget*> boxes;
    for (QLabel* shown : visibleIn<QLabel>(roots)) {
        if (!same(shown->text(), label)) continue;
        if (QWidget* box = besideLabel(shown)) boxes.push_back(box);
    }
    // A widget whose accessible name matches also counts, which finds boxes that have no visible
    // label. The sort below removes a widget found both ways.
    for (QWidget* widget : visibleIn<QWidget>(roots)) {
        if (same(widget->accessibleName(), label)) boxes.push_back(widget);
    }
    std::sort(boxes.begin(), boxes.end());
    boxes.erase(std::unique(boxes.begin(), boxes.end()), boxes.end());
    return boxes;
}

std::vector<QAbstractButton*> buttonsFor(const std::vector<QWidget*>& roots, const std::string& title) {
    std::vector<QAbstractButton*> buttons;
    for (QAbstractButton* button : visibleIn<QAbstractButton>(roots)) {
        // Text and accessible name both count. Each button appears once because visibleIn already
        // removed duplicates.
        if (same(button->text(), title) || same(button->accessibleName(), title)) buttons.push_back(button);
    }
    return buttons;
}

QMainWindow* mainWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // The first QMainWindow among the top-level widgets is taken, whether or not it is shown.
        if (auto* window = qobject_cast<QMainWindow*>(widget)) return window;
    }
    throw JourneyError("the application shows no main window");
}

void activate(QWidget* widget) {
    QWidget* window = widget->window();
    // A window that is already active needs no waiting.
    if (QApplication::activeWindow() == window) return;
    window->activateWindow();
    // The window system may call the window active while a popup or dialog that just closed
    // still holds its focus; clicks and keys then reach boxes that never get or lose the
    // keyboard focus. Only the application's own active window is the one the user is in.
    const auto focused = [window] {
        return QGuiApplication::focusWindow() == window->windowHandle();
    };
    // Either the application or the window system reporting this window is enough to end the wait.
    JourneyUser::waitUntil([&] { return QApplication::activeWindow() == window || focused(); },
                           "the window " + inQuotes(window->windowTitle().toStdString()) + " to become active");
    // The window system has it in front already: the application is told so again.
    if (QApplication::activeWindow() != window) QApplication::setActiveWindow(window);
}

} // namespace

std::vector<QWidget*> JourneyUser::roots() const {
    // A scoped user searches only its own widget; an unscoped one searches every visible top-level
    // window.
    if (scope_ != nullptr) return {scope_};
    std::vector<QWidget*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) shown.push_back(widget);
    }
    return shown;
}

JourneyUser JourneyUser::within(const std::string& title) const {
    std::vector<QWidget*> found;
    for (QWidget* widget : visibleIn<QWidget>(roots())) {
        // Only windows and docks show a window title, so a titled child widget elsewhere is not
        // matched by it. Group boxes match by their own title.
        const bool titled = widget->isWindow() || qobject_cast<QDockWidget*>(widget) != nullptr;
        if (titled && same(widget->windowTitle(), title)) found.push_back(widget);
        if (auto* group = qobject_cast<QGroupBox*>(widget); group != nullptr && same(group->title(), title))
            found.push_back(widget);
    }
    // No match and several matches both throw. A window and a group with the same title count as
    // two.
    if (found.size() != 1)
        throw JourneyError((found.empty() ? "no window, dock or group titled " : "more than one place titled ") +
                           inQuotes(title));
    // The new user is scoped to the found widget, so its later lookups search only inside it.
    return JourneyUser(found.front());
}

QWidget* JourneyUser::box(const std::string& label) const {
    // Zero boxes and several boxes are both errors, so a label must be unique within the scope.
    const std::vector<QWidget*> boxes = boxesFor(roots(), label);
    if (boxes.empty()) throw JourneyError("no visible box labelled " + inQuotes(label));
    if (boxes.size() > 1) throw JourneyError("more than one box labelled " + inQuotes(label));
    return boxes.front();
}

QAbstractButton* JourneyUser::button(const std::string& title) const {
    const std::vector<QAbstractButton*> buttons = buttonsFor(roots(), title);
    if (buttons.empty()) throw JourneyError("no visible button " + inQuotes(title));
    if (buttons.size() > 1) throw JourneyError("more than one button " + inQuotes(title));
    return buttons.front();
}

bool JourneyUser::sees(const std::string& labelOrTitle) const {
    // Unlike box() and button(), this never throws on a missing widget, so it suits wait
    // conditions.
    return !boxesFor(roots(), labelOrTitle).empty() || !buttonsFor(roots(), labelOrTitle).empty();
}

void JourneyUser::click(const std::string& title) const {
    click(button(title));
}

void JourneyUser::click(QWidget* widget) {
    // Hidden or disabled widgets are refused because a user could not click them either.
    if (!widget->isVisible()) throw JourneyError("cannot click a hidden " + widget->objectName().toStdString());
    if (!widget->isEnabled())
        throw JourneyError("cannot click the disabled " +
                           inQuotes(textOf(widget).empty() ? widget->objectName().toStdString() : textOf(widget)));
    // The window is made active first, so the click lands where the application expects input.
    activate(widget);
    // The click falls on the centre of the widget's own rectangle.
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

void JourneyUser::type(const std::string& label, const std::string& text, Then then) const {
    typeInto(box(label), text, then);
}

void JourneyUser::typeInto(QWidget* box, const std::string& text, Then then) {
    QWidget* target = box;
    // An editable popup is typed into through its text field. A popup with no text field is
    // refused; pick() is the way to choose in it.
    if (auto* combo = qobject_cast<QComboBox*>(box)) {
        if (combo->lineEdit() == nullptr) throw JourneyError("cannot type into a popup without a text field");
        target = combo->lineEdit();
    }
    // The click throws if the target is hidden or disabled, so typing never reaches such a box.
    click(target);
    // A click gives the box the keyboard; keys go where the application sends them.
    QWidget* keys = QApplication::focusWidget();
    // A spin box takes its keys itself (it commits its text when it loses the focus).
    if (qobject_cast<QAbstractSpinBox*>(box) != nullptr) keys = nullptr;
    // When the focus landed outside the box, it is set on the target directly, and the keys go
    // there.
    if (keys == nullptr || (keys != box && !box->isAncestorOf(keys))) {
        target->setFocus(Qt::MouseFocusReason);
        keys = target;
    }
    // Ctrl+A and then Delete clear the old text, so the new text replaces it instead of being
    // appended.
    QTest::keyClick(keys, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(keys, Qt::Key_Delete);
    QTest::keyClicks(keys, QString::fromStdString(text));
    // A spin box takes what was typed on Enter.
    if (qobject_cast<QAbstractSpinBox*>(box) != nullptr || then == Then::Enter) QTest::keyClick(keys, Qt::Key_Return);
    if (then == Then::Tab) QTest::keyClick(keys, Qt::Key_Tab);
    // The resulting signals are handled before the caller reads anything back.
    QCoreApplication::processEvents();
}

void JourneyUser::pick(const std::string& label, const std::string& entry) const {
    auto* combo = qobject_cast<QComboBox*>(box(label));
    if (combo == nullptr) throw JourneyError("the box labelled " + inQuotes(label) + " is no popup");
    pickIn(combo, entry);
}

void JourneyUser::pickIn(QComboBox* combo, const std::string& entry) {
    // Matched without plain(), so the entry must be written exactly as the popup lists it.
    const int index = combo->findText(QString::fromStdString(entry), Qt::MatchExactly);
    if (index < 0) throw JourneyError("the popup has no entry " + inQuotes(entry));
    if (!combo->isEnabled()) throw JourneyError("the popup with " + inQuotes(entry) + " is disabled");
    activate(combo);
    combo->showPopup();
    QAbstractItemView* list = combo->view();
    // Waiting is capped at 5 s, since opening the popup needs no peer or driver.
    waitUntil([list] { return list->isVisible(); }, "the popup to open", std::chrono::seconds(5));
    // The popup ignores a release that comes as fast as the opening click.
    idle(std::chrono::milliseconds(QApplication::doubleClickInterval() + 50));
    // The index uses the popup's displayed column and root, since its model may show a column
    // other than 0 or a subtree.
    const QModelIndex item = combo->model()->index(index, combo->modelColumn(), combo->rootModelIndex());
    list->scrollTo(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
    // The popup closing is taken as the sign that the click chose the entry.
    waitUntil([list] { return !list->isVisible(); }, "the popup to close", std::chrono::seconds(5));
}

void JourneyUser::menu(const std::vector<std::string>& path) {
    if (path.empty()) throw JourneyError("an empty menu path");
    // The search starts at the main window's menu bar.
    QList<QAction*> actions = mainWindow()->menuBar()->actions();
    std::string walked;
    for (std::size_t step = 0; step < path.size(); ++step) {
        // walked names the path taken so far for errors, e.g. "App > Preferences".
        walked += (walked.empty() ? "" : " > ") + path[step];
        auto found = std::find_if(actions.begin(), actions.end(), [&](QAction* action) {
            // Hidden items are skipped, and plain() lets "Preferences…" match "Preferences".
            return action->isVisible() && same(action->text(), path[step]);
        });
        if (found == actions.end()) throw JourneyError("no menu item " + inQuotes(walked));
        QAction* action = *found;
        if (!action->isEnabled()) throw JourneyError("the menu item " + inQuotes(walked) + " is disabled");
        // Only the last item is triggered. The menus on the way are walked through their actions
        // and never opened on screen.
        if (step + 1 == path.size()) {
            action->trigger();
            QCoreApplication::processEvents();
            return;
        }
        if (action->menu() == nullptr) throw JourneyError(inQuotes(walked) + " is no menu");
        actions = action->menu()->actions();
    }
}

void JourneyUser::clickRow(const std::string& text) const {
    std::vector<std::pair<QAbstractItemView*, QModelIndex>> found;
    for (QAbstractItemView* view : visibleIn<QAbstractItemView>(roots())) {
        const QAbstractItemModel* model = view->model();
        // A table's header shares its model: its sections are no rows.
        if (model == nullptr || qobject_cast<QHeaderView*>(view) != nullptr) continue;
        auto* tree = qobject_cast<QTreeView*>(view);
        // A stack drives a depth-first walk from the view's root, and only column 0 is compared.
        std::vector<QModelIndex> parents{view->rootIndex()};
        while (!parents.empty()) {
            const QModelIndex parent = parents.back();
            parents.pop_back();
            for (int row = 0; row < model->rowCount(parent); ++row) {
                const QModelIndex index = model->index(row, 0, parent);
                // Hidden tree rows are skipped, and children are visited only under expanded rows,
                // so only rows a user could reach count.
                if (tree != nullptr && tree->isRowHidden(row, parent)) continue;
                if (same(index.data().toString(), text)) found.emplace_back(view, index);
                if (tree != nullptr && tree->isExpanded(index)) parents.push_back(index);
            }
        }
    }
    if (found.empty()) throw JourneyError("no row " + inQuotes(text) + " in view");
    // Matches are counted across every view in scope, so the text must be unique among them all.
    if (found.size() > 1) throw JourneyError("more than one row " + inQuotes(text));
    auto [view, index] = found.front();
    activate(view);
    view->scrollTo(index);
    // scrollTo first makes the row's visual rectangle valid for the click.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    QCoreApplication::processEvents();
}

namespace {

// A table view paired with a row number; row is -1 until set.
struct TableRow {
    QTableView* view = nullptr;
    int row = -1;
};

// The one row of a table in view that shows this text in one of its cells.
TableRow tableRow(const std::vector<QWidget*>& roots, const std::string& text) {
    std::vector<TableRow> found;
    for (QTableView* view : visibleIn<QTableView>(roots)) {
        const QAbstractItemModel* model = view->model();
        if (model == nullptr) continue;
        // Only top-level rows are searched, and each row is recorded once, at its first matching
        // cell.
        for (int row = 0; row < model->rowCount(); ++row) {
            for (int column = 0; column < model->columnCount(); ++column) {
                if (same(model->index(row, column).data().toString(), text)) {
                    found.push_back({view, row});
                    break;
                }
            }
        }
    }
    if (found.empty()) throw JourneyError("no table row " + inQuotes(text) + " in view");
    if (found.size() > 1) throw JourneyError("more than one table row " + inQuotes(text));
    return found.front();
}

} // namespace

void JourneyUser::tickRow(const std::string& text, bool ticked) const {
    const auto [view, row] = tableRow(roots(), text);
    const QAbstractItemModel* model = view->model();
    QModelIndex check;
    // The first checkable column of the row is the one clicked.
    for (int column = 0; column < model->columnCount() && !check.isValid(); ++column) {
        const QModelIndex index = model->index(row, column);
        if (index.flags().testFlag(Qt::ItemIsUserCheckable)) check = index;
    }
    if (!check.isValid()) throw JourneyError("the row " + inQuotes(text) + " has no checkbox");
    const auto state = [&] {
        return check.data(Qt::CheckStateRole).toInt() == Qt::Checked;
    };
    // A row already in the wanted state is left alone, since a click would toggle it away.
    if (state() == ticked) return;
    activate(view);
    view->scrollTo(check);
    // Where the view draws the box: the click must fall on it to toggle it.
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.rect = view->visualRect(check);
    option.features = QStyleOptionViewItem::HasCheckIndicator;
    // The style gives the indicator's rectangle; a click at the centre of the cell could miss the
    // box.
    const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
    QCoreApplication::processEvents();
    // The state is read again after events are processed, so a click that missed the indicator
    // throws.
    if (state() != ticked) throw JourneyError("the checkbox of " + inQuotes(text) + " did not change");
}

std::string JourneyUser::cellText(const std::string& rowText, const std::string& column) const {
    const auto [view, row] = tableRow(roots(), rowText);
    const QAbstractItemModel* model = view->model();
    for (int at = 0; at < model->columnCount(); ++at) {
        // Headers are compared through plain(), and the first matching column is used.
        if (same(model->headerData(at, Qt::Horizontal).toString(), column))
            return model->index(row, at).data().toString().toStdString();
    }
    throw JourneyError("no column " + inQuotes(column) + " beside the row " + inQuotes(rowText));
}

void JourneyUser::wheel(QWidget* over, int notches) {
    if (!over->isVisible()) throw JourneyError("the pointer cannot rest on a hidden widget");
    activate(over);
    QWidget* window = over->window();
    const QPoint local = over->mapTo(window, over->rect().center());
    // The position is given relative to the window, with its global point mapped from that. Each
    // notch is 120 eighths of a degree, so notches = 2 sends an angle delta of (0, 240); the pixel
    // delta is empty.
    QWindowSystemInterface::handleWheelEvent(window->windowHandle(), local, window->mapToGlobal(local), QPoint(),
                                             QPoint(0, 120 * notches));
    // Flushing delivers the queued wheel event before the event loop runs.
    QWindowSystemInterface::flushWindowSystemEvents();
    QCoreApplication::processEvents();
}

namespace {

// Where the window system sends keys: the focus window. When a window that had it closed,
// the window manager gives it back to the main window.
QWindow* keyboardWindow() {
    QWidget* active = QApplication::activeWindow();
    QWindow* focus = QGuiApplication::focusWindow();
    // The focus window is used only when both it and the active window exist and are visible.
    if (active != nullptr && active->isVisible() && focus != nullptr && focus->isVisible()) return focus;
    QMainWindow* window = mainWindow();
    // Otherwise the main window is activated synchronously, as a window manager would, before keys
    // are sent.
    QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(
        window->windowHandle(), Qt::ActiveWindowFocusReason);
    if (QApplication::activeWindow() != window) throw JourneyError("no window has the keyboard focus");
    return window->windowHandle();
}

// The modifiers are those held before the key: a modifier key's own press comes without it
// and its release with it, as X11 reports them (Qt turns them into the state after).
void sendKey(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    QWindow* window = keyboardWindow();
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::SynchronousDelivery>(window, QEvent::KeyPress, key,
                                                                                        modifiers, text);
    // The press may have closed the window (a menu taking its entry).
    QWindow* releasedIn = QGuiApplication::focusWindow() != nullptr ? QGuiApplication::focusWindow() : window;
    // Only Alt changes the held modifiers: pressing "Alt" sends a press with no modifiers and a
    // release with Alt held.
    const Qt::KeyboardModifiers held = key == Qt::Key_Alt ? modifiers | Qt::AltModifier : modifiers;
    QWindowSystemInterface::handleKeyEvent<QWindowSystemInterface::SynchronousDelivery>(releasedIn, QEvent::KeyRelease,
                                                                                        key, held, text);
    QCoreApplication::processEvents();
}

} // namespace

void JourneyUser::press(const std::string& keys, int times) {
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    // A lone "Alt" is sent as the key itself, with no modifiers held.
    if (keys == "Alt") {
        key = Qt::Key_Alt;
    } else {
        const QKeySequence sequence(QString::fromStdString(keys));
        // Exactly one combination is accepted: "Ctrl+S" passes, while "Ctrl+S, Ctrl+Q" counts two
        // and throws.
        if (sequence.count() != 1) throw JourneyError("no key combination " + inQuotes(keys));
        key = sequence[0].key();
        modifiers = sequence[0].keyboardModifiers();
    }
    // Letters, digits and marks carry their text unless Ctrl turns them into a command.
    QString text;
    // Qt key codes for letters are the uppercase ASCII codes. "A" therefore carries the text "a",
    // while "Shift+A" carries "A" and "Ctrl+A" carries none.
    if (key >= 0x20 && key < 0x7f && !(modifiers & Qt::ControlModifier)) {
        text = QChar(key);
        if (!(modifiers & Qt::ShiftModifier)) text = text.toLower();
    } else if (key == Qt::Key_Return) {
        text = "\r";
    }
    for (int i = 0; i < times; ++i)
        sendKey(key, modifiers, text);
}

void JourneyUser::typeText(const std::string& text) {
    for (const QChar c : QString::fromStdString(text)) {
        // Letters are sent as their uppercase key codes, with Shift only for capitals, and the
        // text is always the character itself. "aB1" sends Key_A with "a", Key_B with Shift and
        // "B", then Key_1 with "1".
        const int key = c.isLetter() ? c.toUpper().unicode() : c.unicode();
        sendKey(key, c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
    }
}

QWidget* JourneyUser::focused() {
    QWidget* focus = QApplication::focusWidget();
    // Throws rather than returning null, so callers can use the result directly.
    if (focus == nullptr) throw JourneyError("nothing has the keyboard focus");
    return focus;
}

void JourneyUser::switchToAnotherApplication() {
    // What the window system reports when the focus goes to another application's window: no
    // window of this one is active. Where the platform reports no application state of its own
    // (X11, and the offscreen platform journeys run on), Qt derives the state from that.
    QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(
        nullptr, Qt::ActiveWindowFocusReason);
    // Waiting is capped at 5 s because the state change needs only the event loop.
    waitUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; },
              "the application to be inactive", std::chrono::seconds(5));
}

void JourneyUser::switchBackTo(QWidget* window) {
    // A window with no native handle cannot receive the activation.
    if (window->windowHandle() == nullptr || !window->isVisible())
        throw JourneyError("cannot click into a hidden window");
    QWindowSystemInterface::handleWindowActivated<QWindowSystemInterface::SynchronousDelivery>(
        window->windowHandle(), Qt::ActiveWindowFocusReason);
    waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; },
              "the application to be active", std::chrono::seconds(5));
}

void JourneyUser::closeWithTitleBar(QWidget* window) {
    if (!window->isVisible()) throw JourneyError("cannot close a hidden window");
    (void)QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::SynchronousDelivery>(window->windowHandle());
    QCoreApplication::processEvents();
}

void JourneyUser::dragByTitleBar(QWidget* window, QPoint offset) {
    if (!window->isVisible()) throw JourneyError("cannot drag a hidden window");
    const QRect moved = window->geometry().translated(offset);
    // The new geometry is reported as if the window manager had moved the window.
    QWindowSystemInterface::handleGeometryChange<QWindowSystemInterface::SynchronousDelivery>(window->windowHandle(),
                                                                                              moved);
    QCoreApplication::processEvents();
    // The geometry is compared with the target, so a window that keeps its place throws.
    if (window->geometry() != moved) throw JourneyError("the window did not follow the drag");
}

void JourneyUser::floatDock(QWidget* window, const std::string& title) {
    // Docks are found by object name, the title plus " dock": "Focuser" looks for "Focuser dock".
    auto* dock = window->findChild<QDockWidget*>(QString::fromStdString(title + " dock"));
    if (dock == nullptr) throw JourneyError("no dock " + inQuotes(title));
    dock->raise();
    // The dock is raised and events run for 100 ms before its title-bar float button is clicked.
    idle(std::chrono::milliseconds(100));
    click(dock->findChild<QAbstractButton*>("qt_dockwidget_floatbutton"));
    if (!dock->isFloating()) throw JourneyError("the dock " + inQuotes(title) + " did not float");
}

std::string JourneyUser::text(const std::string& label) const {
    return textOf(box(label));
}

std::string JourneyUser::textOf(QWidget* widget) {
    // Each kind gives the text a user reads: a spin box's text includes any prefix and suffix, and
    // a popup gives its current entry. Any other widget falls back to its accessible name.
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
    if (auto* field = qobject_cast<QLineEdit*>(widget)) return field->text().toStdString();
    if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText().toStdString();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) return spin->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text().toStdString();
    return widget->accessibleName().toStdString();
}

std::vector<std::string> JourneyUser::entries(const std::string& label) const {
    auto* combo = qobject_cast<QComboBox*>(box(label));
    if (combo == nullptr) throw JourneyError("the box labelled " + inQuotes(label) + " is no popup");
    std::vector<std::string> all;
    // Every item is listed in order, whatever is currently chosen.
    for (int i = 0; i < combo->count(); ++i)
        all.push_back(combo->itemText(i).toStdString());
    return all;
}

bool JourneyUser::enabled(const std::string& label) const {
    return box(label)->isEnabled();
}

void JourneyUser::answerNextDialog(std::function<void(QDialog&)> answer) {
    // Parented to the application, the timer outlives this call; the method returns at once. The
    // answer runs only from the event loop, once a later action opens a modal dialog.
    auto* poll = new QTimer(qApp);
    poll->setInterval(20);
    // After 30 s without a dialog, the timer stops and deletes itself without answering.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, deadline, answer = std::move(answer)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr && dialog->isVisible()) {
            // The timer stops before answering, so the answer runs at most once; deleteLater is
            // used because this runs inside the timer's own slot.
            poll->stop();
            poll->deleteLater();
            answer(*dialog);
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            poll->stop();
            poll->deleteLater();
        }
    });
    poll->start();
}

std::string JourneyUser::answerAlert(const std::string& message, const std::string& button) {
    QMessageBox* alert = nullptr;
    waitUntil(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(widget);
                // Only top-level message boxes count, and if several match, the last one listed is
                // kept.
                if (box != nullptr && box->isVisible() && same(box->text(), message)) alert = box;
            }
            return alert != nullptr;
        },
        "an alert saying " + inQuotes(message));
    // Read before the click, because the alert may be gone afterwards.
    const std::string further = alert->informativeText().toStdString();
    // The alert deletes itself once closed.
    const QPointer<QMessageBox> closing(alert);
    JourneyUser(alert).click(button);
    // The QPointer becomes null once the alert is deleted, so both a deleted alert and a hidden
    // one end the wait.
    waitUntil([&] { return closing == nullptr || !closing->isVisible(); }, "the alert to close");
    return further;
}

void JourneyUser::chooseFolderInNextDialog(const std::string& folder) {
    answerNextDialog([folder](QDialog& dialog) {
        // The file name field is found by its object name. A dialog without one is rejected so it
        // does not stay open and block the journey.
        auto* name = dialog.findChild<QLineEdit*>("fileNameEdit");
        if (name == nullptr) {
            dialog.reject();
            return;
        }
        activate(name);
        name->setFocus(Qt::MouseFocusReason);
        // Pasted, as a path is: typed key by key, the panel would follow each folder on the way.
        QGuiApplication::clipboard()->setText(QString::fromStdString(folder));
        // Ctrl+A and then Ctrl+V replace the field's contents with the folder from the clipboard.
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(name, Qt::Key_V, Qt::ControlModifier);
        // Tracks whether the first Return deletes the dialog, so the second Return is sent only to
        // a dialog that still exists.
        QPointer<QDialog> open(&dialog);
        QTest::keyClick(name, Qt::Key_Return);
        // The name field's completion may take the first Return.
        if (open && open->isVisible()) QTest::keyClick(name, Qt::Key_Return);
    });
}

std::vector<std::string> JourneyUser::logLines() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Only the application's message log window is read; other top-level windows are skipped.
        auto* log = dynamic_cast<zeta::app::MessageLogWindow*>(widget);
        if (log == nullptr) continue;
        const QAbstractItemModel* model = log->tableView()->model();
        std::vector<std::string> lines;
        for (int row = 0; row < model->rowCount(); ++row)
            lines.push_back(model->data(model->index(row, 0)).toString().toStdString());
        return lines;
    }
    throw JourneyError("the application has no message log");
}

bool JourneyUser::logged(const std::string& text) {
    return loggedTimes(text) > 0;
}

std::size_t JourneyUser::loggedTimes(const std::string& text) {
    const std::vector<std::string> lines = logLines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

void JourneyUser::waitUntil(const std::function<bool()>& condition, const std::string& what,
                            std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // A condition walks the windows or copies the whole log: asked at every turn of the event
    // loop, a waiting test took the processor from the application it waits for.
    constexpr auto kAskEvery = std::chrono::milliseconds(25);
    // The condition is asked before any idling, so a condition already true returns at once. An
    // exception thrown by the condition escapes the wait.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) throw JourneyError("waited in vain for " + what);
        // Each pause runs the event loop for 25 ms, so the application keeps handling events
        // between checks.
        idle(kAskEvery);
    }
}

void JourneyUser::idle(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    do {
        // Each turn processes events for up to 10 ms and then sleeps 2 ms. The do-while runs at
        // least one turn even for a zero time.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    } while (std::chrono::steady_clock::now() < end);
}

} // namespace journey
