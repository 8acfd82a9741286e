// A user with the mouse wheel and the keyboard: the wheel scrolls a dock over its popups and
// changes only the control that has the focus; the menus, the windows, a dialog's default
// and a capture run from the keyboard alone; tab stops that show where the focus is and
// follow the rows; the property tree walked with the arrow keys.

#include "app/main_window.h"
#include "journey_app.h"
#include "journey_camera.h"
#include "journey_user.h"
#include "platform/constants.h"
#include "support/temp_dir.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeView>
#include <QWindow>
#include <gtest/gtest.h>
#include <map>
#include <set>

using journey::JourneyApp;
using journey::JourneyUser;
using namespace std::chrono_literals;

namespace {

QDockWidget* dock(JourneyApp& app, const std::string& title) {
    auto* found = app.window().findChild<QDockWidget*>(QString::fromStdString(title) + " dock");
    if (found == nullptr) throw journey::JourneyError("no dock " + title);
    return found;
}

// Tab until the control has the focus, as a keyboard user does; throws when it never comes.
void tabTo(QWidget* control) {
    for (int presses = 0; presses < 80; ++presses) {
        if (QApplication::focusWidget() == control || control->isAncestorOf(QApplication::focusWidget())) return;
        JourneyUser::press("Tab");
    }
    throw journey::JourneyError("Tab never reaches " + control->objectName().toStdString());
}

QWidget* shownWindow(const std::string& title) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle().toStdString() == title) return top;
    return nullptr;
}

} // namespace

TEST(JourneyWheel, OverAControlWithoutTheFocusScrollsTheDockAndChangesNothing) {
    JourneyApp app("generic,nikon", JourneyApp::WindowSize::OnALaptop);
    const JourneyUser camera = journey::chooseCamera("Nikon D800");
    QScrollBar* scroll = dock(app, "Camera")->findChild<QScrollArea*>()->verticalScrollBar();
    // The dock lays out its new rows on the event loop after they are shown.
    JourneyUser::waitUntil([&] { return scroll->maximum() > 0; }, "the camera's settings to need scrolling");
    const std::string chosen = camera.text("Camera");
    const std::size_t selections = JourneyUser::loggedTimes("selected");

    JourneyUser::wheel(camera.box("Camera"), -1);
    EXPECT_GT(scroll->value(), 0);
    // Scrolled down to the popup under the pointer, ten notches over it change nothing.
    QWidget* balance = camera.box("White balance");
    while (balance->visibleRegion().boundingRect() != balance->rect() && scroll->value() < scroll->maximum())
        JourneyUser::wheel(camera.box("Mode"), -1);
    const std::string before = camera.text("White balance");
    const int at = scroll->value();
    JourneyUser::wheel(balance, -10);
    EXPECT_EQ(camera.text("White balance"), before);
    EXPECT_EQ(camera.text("Camera"), chosen);
    EXPECT_GE(scroll->value(), at);
    JourneyUser::idle(300ms); // a choice would be logged and sent by now
    EXPECT_EQ(JourneyUser::loggedTimes("selected"), selections);

    // A panel with no scrolling of its own: nothing moves either.
    JourneyUser::menu({"Window", "Sequencer"});
    const JourneyUser sequencer = JourneyUser().within("Sequencer");
    const std::string exposure = sequencer.text("Exposure row 1");
    JourneyUser::wheel(sequencer.box("Exposure row 1"), 3);
    EXPECT_EQ(sequencer.text("Exposure row 1"), exposure);

    // Tabbed into, the popup still leaves the wheel to the dock: its value goes to the camera.
    QWidget* iso = camera.box("ISO");
    JourneyUser::menu({"Window", "Camera"});
    tabTo(iso);
    const std::string iso0 = camera.text("ISO");
    JourneyUser::wheel(iso, -1);
    EXPECT_EQ(camera.text("ISO"), iso0);
    JourneyUser::idle(300ms);
    EXPECT_EQ(JourneyUser::loggedTimes("selected"), selections);
}

TEST(JourneyKeyboard, AltF10AndTheMnemonicsOpenTheMenus) {
    JourneyApp app("", JourneyApp::WindowSize::OnALaptop);
    QMenuBar* bar = app.window().menuBar();
    const auto openMenu = [] {
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    };

    // Alt alone takes the keyboard to the menu bar; Down opens the menu there.
    JourneyUser::press("Alt");
    EXPECT_NE(bar->activeAction(), nullptr);
    JourneyUser::press("Down");
    JourneyUser::waitUntil([&] { return openMenu() != nullptr; }, "Alt and Down to open a menu");
    JourneyUser::press("Escape", 2);

    JourneyUser::press("F10");
    JourneyUser::waitUntil([&] { return openMenu() != nullptr; }, "F10 to open a menu");
    EXPECT_EQ(openMenu()->title().remove('&').toStdString(), APP_NAME());
    JourneyUser::press("Escape", 2);
    JourneyUser::waitUntil([&] { return openMenu() == nullptr; }, "Escape to close it");

    // Every menu and entry of the bar has a letter of its own.
    for (QAction* menu : bar->actions()) {
        std::set<QChar> letters;
        for (QAction* entry : menu->menu()->actions()) {
            if (entry->isSeparator() || !entry->isVisible()) continue;
            const QKeySequence mnemonic = QKeySequence::mnemonic(entry->text());
            ASSERT_FALSE(mnemonic.isEmpty()) << entry->text().toStdString();
            EXPECT_TRUE(letters.insert(QChar(mnemonic[0].key())).second) << entry->text().toStdString();
        }
    }
    // ... and every shortcut one action of its own.
    std::map<QString, QString> shortcuts;
    for (QAction* action : app.window().findChildren<QAction*>()) {
        if (action->shortcut().isEmpty()) continue;
        const auto [at, fresh] = shortcuts.emplace(action->shortcut().toString(), action->text());
        EXPECT_TRUE(fresh) << action->shortcut().toString().toStdString() << " for both " << at->second.toStdString()
                           << " and " << action->text().toStdString();
    }
    JourneyUser::press("Alt+W");
    JourneyUser::waitUntil([&] { return openMenu() == app.window().windowMenu(); }, "Alt+W to open Window");
    JourneyUser::press("M");
    JourneyUser::waitUntil([] { return shownWindow("Message Log") != nullptr; }, "M to open the message log");
}

TEST(JourneyKeyboard, ACaptureRunAndEveryWindowFromTheKeyboardAlone) {
    const test_support::TempDir folder("zeta-journey-keyboard");
    JourneyApp app("generic", JourneyApp::WindowSize::OnALaptop);
    const std::pair<const char*, const char*> windows[] = {{"Ctrl+Shift+L", "Message Log"},
                                                           {"Ctrl+Shift+P", "Properties"},
                                                           {"Ctrl+Shift+E", "Sequencer"},
                                                           {"Ctrl+Shift+B", "Capture Batches"},
                                                           {"Ctrl+Shift+O", "Plate Solver"}};
    for (const auto& window : windows) {
        const char* keys = window.first;
        const char* title = window.second;
        JourneyUser::press(keys);
        JourneyUser::waitUntil([&] { return shownWindow(title) != nullptr; }, std::string(title) + " from " + keys);
    }
    JourneyUser::press("Ctrl+,");
    JourneyUser::waitUntil([] { return shownWindow("Preferences") != nullptr; }, "the preferences from Ctrl+,");
    JourneyUser::press("Escape");
    JourneyUser::waitUntil([] { return shownWindow("Preferences") == nullptr; }, "Escape to close the preferences");
    JourneyUser::press("F1");
    JourneyUser::waitUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
                           "the help's alert");
    JourneyUser::press("Return");
    JourneyUser::waitUntil([] { return QApplication::activeModalWidget() == nullptr; }, "Return to close the alert");

    // Ctrl+1 puts the keyboard in the camera dock, on its camera popup.
    JourneyUser::press("Ctrl+1");
    const JourneyUser camera = JourneyUser().within("Camera");
    QWidget* popup = camera.box("Camera");
    ASSERT_EQ(JourneyUser::focused(), popup);
    // Below the entry without a camera, which is chosen now.
    JourneyUser::waitUntil([&] { return camera.entries("Camera").size() == 2; }, "the simulated camera in the popup");
    JourneyUser::press("Down");
    JourneyUser::waitUntil([&] { return journey::cameraReady(camera); }, "the camera to connect");
    tabTo(camera.box("Frames"));
    JourneyUser::press("Ctrl+A");
    JourneyUser::typeText("2");
    tabTo(camera.button("Folder"));
    JourneyUser::chooseFolderInNextDialog(folder.path().string());
    JourneyUser::press("Space");
    JourneyUser::waitUntil([&] { return camera.text("Capture folder") == folder.path().string(); }, "the folder");
    tabTo(camera.button("Capture"));
    JourneyUser::press("Space");
    JourneyUser::waitUntil([&] { return journey::filesIn(folder.path()) > 0; }, "the run's first frame");
    JourneyUser::waitUntil([&] { return camera.button("Capture")->isEnabled(); }, "the run's end");
    EXPECT_EQ(camera.text("Frames"), "2");
    EXPECT_EQ(journey::filesIn(folder.path()), 2);
}

namespace {

// Where a control is among the rows of its dock: the part that scrolls comes before the part
// pinned below it, and inside a part, rows run down and a row runs left to right.
struct Place {
    int part, top, bottom, left;
};

Place placeIn(QDockWidget* dock, QWidget* control) {
    auto* scroll = dock->findChild<QScrollArea*>();
    const bool scrolls = scroll->widget()->isAncestorOf(control);
    QWidget* part = scrolls ? scroll->widget() : dock->widget();
    const QPoint at = control->mapTo(part, QPoint(0, 0));
    return {scrolls ? 0 : 1, at.y(), at.y() + control->height(), at.x()};
}

bool follows(const Place& before, const Place& after) {
    if (after.part != before.part) return after.part > before.part;
    const bool sameRow = after.top < before.bottom && before.top < after.bottom;
    return sameRow ? after.left > before.left : after.top >= before.bottom;
}

} // namespace

TEST(JourneyKeyboard, EveryTabStopOfTheDocksShowsTheFocusAndTheOrderFollowsTheRows) {
    JourneyApp app("generic,nikon", JourneyApp::WindowSize::OnALaptop);
    journey::chooseCamera("Nikon D800");
    // The lens as focuser: its controls are enabled, and so tab stops.
    JourneyUser::menu({"Window", "Focuser"});
    const JourneyUser focuser = JourneyUser().within("Focuser");
    journey::pickWhenOffered(focuser, "Focuser", "Nikon D800 (focuser)");
    JourneyUser::waitUntil([&] { return focuser.enabled("Steps"); }, "the lens's controls");
    for (const auto& [keys, title] :
         {std::pair{"Ctrl+1", "Camera"}, std::pair{"Ctrl+2", "Focuser"}, std::pair{"Ctrl+3", "Filter Wheel"}}) {
        QDockWidget* shown = dock(app, title);
        JourneyUser::press(keys);
        QWidget* focus = JourneyUser::focused();
        ASSERT_TRUE(shown->isAncestorOf(focus)) << keys << " leaves the focus outside " << title;
        std::vector<QWidget*> stops;
        while (shown->isAncestorOf(focus) && std::find(stops.begin(), stops.end(), focus) == stops.end()) {
            stops.push_back(focus);
            const QImage marked = focus->grab().toImage();
            JourneyUser::press("Tab");
            JourneyUser::idle(20ms);
            // Seen with and without the focus, the control looks different: it shows the mark.
            EXPECT_NE(marked, stops.back()->grab().toImage())
                << title << ": " << stops.back()->metaObject()->className() << " "
                << stops.back()->objectName().toStdString() << " shows no focus";
            focus = JourneyUser::focused();
        }
        EXPECT_GT(stops.size(), title == std::string("Filter Wheel") ? 0u : 5u) << title;
        for (std::size_t i = 1; i < stops.size(); ++i)
            EXPECT_TRUE(follows(placeIn(shown, stops[i - 1]), placeIn(shown, stops[i])))
                << title << ": Tab goes from " << stops[i - 1]->objectName().toStdString() << " to "
                << stops[i]->objectName().toStdString();
    }
}

// Wherever the focus is, it is seen: on the control a new window gives it before any key,
// on the main window's first tab stop, in an empty list and in the message log.
TEST(JourneyKeyboard, TheFocusIsSeenWhereverItIsBeforeAnyKeyToo) {
    JourneyApp app("", JourneyApp::WindowSize::OnALaptop);
    // Seen with the focus and again once Tab took it away, the control looks different.
    const auto seen = [](const std::string& where) {
        QWidget* focus = JourneyUser::focused();
        const QImage marked = focus->grab().toImage();
        JourneyUser::press("Tab");
        JourneyUser::idle(20ms);
        ASSERT_NE(JourneyUser::focused(), focus) << where;
        EXPECT_NE(marked, focus->grab().toImage()) << where << ": " << focus->metaObject()->className() << " "
                                                   << focus->objectName().toStdString() << " shows no focus";
    };
    seen("the main window as it opens");
    seen("the main window's first tab stop");
    JourneyUser::menu({"Window", "Sequencer"});
    JourneyUser::waitUntil([] { return shownWindow("Sequencer") != nullptr; }, "the sequencer");
    seen("the sequencer as it opens");
    JourneyUser::press("Escape");

    JourneyUser::press("Ctrl+Shift+L");
    JourneyUser::waitUntil([] { return shownWindow("Message Log") != nullptr; }, "the message log");
    tabTo(shownWindow("Message Log")->findChild<QAbstractItemView*>());
    seen("the message log");

    JourneyUser::press("Ctrl+,");
    JourneyUser::waitUntil([] { return shownWindow("Preferences") != nullptr; }, "the preferences");
    seen("the preferences as they open");
    auto* services = shownWindow("Preferences")->findChild<QAbstractItemView*>("servicesTableView");
    ASSERT_NE(services, nullptr);
    EXPECT_EQ(services->model()->rowCount(), 0);
    tabTo(services);
    seen("the empty services list");
}

TEST(JourneyKeyboard, EnterPressesTheDefaultButtonAndEscapeCancels) {
    JourneyApp app("", JourneyApp::WindowSize::OnALaptop);
    const auto mirrorLockUp = [] {
        return JourneyUser().within("Preferences").button("Use mirror lock-up")->isChecked();
    };
    const auto openPreferences = [] {
        JourneyUser::press("Ctrl+,");
        JourneyUser::waitUntil([] { return shownWindow("Preferences") != nullptr; }, "the preferences");
    };
    const auto tickMirrorLockUp = [] {
        tabTo(JourneyUser().within("Preferences").button("Use mirror lock-up"));
        JourneyUser::press("Space");
    };
    openPreferences();
    ASSERT_FALSE(mirrorLockUp());
    tickMirrorLockUp();
    JourneyUser::press("Escape");
    JourneyUser::waitUntil([] { return shownWindow("Preferences") == nullptr; }, "Escape to cancel");
    openPreferences();
    EXPECT_FALSE(mirrorLockUp());
    tickMirrorLockUp();
    JourneyUser::press("Return");
    JourneyUser::waitUntil([] { return shownWindow("Preferences") == nullptr; }, "Return to press OK");

    // Enter on the reset alert keeps the preferences; only its Reset button wipes them.
    JourneyUser::press("Alt+Z");
    JourneyUser::press("R");
    JourneyUser::waitUntil([] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; },
                           "the reset alert");
    EXPECT_EQ(qobject_cast<QMessageBox*>(QApplication::activeModalWidget())->text().toStdString(),
              "Reset preferences?");
    JourneyUser::press("Return");
    JourneyUser::waitUntil([] { return QApplication::activeModalWidget() == nullptr; }, "the alert to close");
    openPreferences();
    EXPECT_TRUE(mirrorLockUp());
}

TEST(JourneyKeyboard, ThePropertyTreeOpensWithNothingChosenAndTheArrowsLeaveAGroup) {
    JourneyApp app("generic", JourneyApp::WindowSize::OnALaptop);
    journey::chooseCamera("Simulated Camera");
    JourneyUser::press("Ctrl+Shift+P");
    JourneyUser::waitUntil([] { return shownWindow("Properties") != nullptr; }, "the properties");
    auto* tree = shownWindow("Properties")->findChild<QTreeView*>();
    auto* header = shownWindow("Properties")->findChild<QLabel*>("propertyNameLabel");
    JourneyUser::waitUntil([&] { return tree->model()->rowCount() > 0; }, "the devices in the tree");
    tabTo(tree);
    EXPECT_EQ(header->text().toStdString(), "");
    EXPECT_TRUE(tree->selectionModel()->selectedIndexes().isEmpty());

    // A click on the camera opens it at its connection; Down walks on through the group and
    // past its end into the next one.
    const JourneyUser properties = JourneyUser().within("Properties");
    properties.clickRow("Simulated Camera");
    const auto groupOf = [&] {
        QModelIndex at = tree->currentIndex();
        while (at.parent().isValid() && at.parent().parent().isValid())
            at = at.parent();
        return at;
    };
    const QModelIndex firstGroup = groupOf();
    std::string chosen = header->text().toStdString();
    for (int presses = 0; presses < 40 && groupOf() == firstGroup; ++presses) {
        chosen = header->text().toStdString();
        JourneyUser::press("Up");
    }
    ASSERT_NE(groupOf(), firstGroup) << "Up stays in " << firstGroup.data().toString().toStdString();
    // On the other group's row nothing new is chosen; Right opens it, and on its first
    // property that property is.
    EXPECT_EQ(header->text().toStdString(), chosen);
    JourneyUser::press("Right");
    JourneyUser::press("Down");
    EXPECT_NE(header->text().toStdString(), chosen);
    EXPECT_FALSE(tree->selectionModel()->selectedIndexes().isEmpty());
    // ... and Down goes back.
    for (int presses = 0; presses < 60 && groupOf() != firstGroup; ++presses)
        JourneyUser::press("Down");
    EXPECT_EQ(groupOf(), firstGroup);
}

// Preferences by keys alone: Tab runs through the drivers table, never round it (the arrows
// move in it), reaches the services' fields, then Cancel and OK as they stand; reopened, the
// sheet starts again at its first control.
TEST(JourneyKeyboard, PreferencesTabPassesTheDriversTableAndTheSheetReopensAtItsFirstControl) {
    JourneyApp app("", JourneyApp::WindowSize::OnALaptop);
    const auto openPreferences = [] {
        JourneyUser::press("Ctrl+,");
        JourneyUser::waitUntil([] { return shownWindow("Preferences") != nullptr; }, "the preferences");
    };
    openPreferences();
    const JourneyUser preferences = JourneyUser().within("Preferences");
    QWidget* first = preferences.button("Use mirror lock-up");
    EXPECT_EQ(JourneyUser::focused(), first);
    auto* drivers = shownWindow("Preferences")->findChild<QAbstractItemView*>("driversTableView");
    ASSERT_NE(drivers, nullptr);
    ASSERT_GT(drivers->model()->rowCount(), 2);
    tabTo(drivers);
    JourneyUser::press("Down", 2);
    EXPECT_EQ(JourneyUser::focused(), drivers);
    EXPECT_EQ(drivers->currentIndex().row(), 2) << "the arrows move in the table";
    JourneyUser::press("Tab");
    EXPECT_FALSE(drivers->isAncestorOf(JourneyUser::focused()) || JourneyUser::focused() == drivers);
    JourneyUser::press("Shift+Tab");
    EXPECT_EQ(JourneyUser::focused(), drivers);
    JourneyUser::press("Shift+Tab");
    EXPECT_NE(JourneyUser::focused(), drivers) << "Shift+Tab leaves the table too";

    QWidget* host = preferences.box("Host");
    tabTo(host);
    tabTo(preferences.button("Add"));
    JourneyUser::press("Tab");
    EXPECT_EQ(JourneyUser::focused(), preferences.button("Cancel"));
    JourneyUser::press("Tab");
    EXPECT_EQ(JourneyUser::focused(), preferences.button("OK"));

    // Left from the table by Escape, the sheet comes back at its first control.
    tabTo(drivers);
    JourneyUser::press("Escape");
    JourneyUser::waitUntil([] { return shownWindow("Preferences") == nullptr; }, "Escape to cancel");
    openPreferences();
    EXPECT_EQ(JourneyUser::focused(), first);
}

// A property's value edited, refused, reset and sent with the keys alone: Return on the
// property enters its value, Tab goes on past the rows to Reset and Set, Return in the value
// sends it and Escape puts the device's back.
TEST(JourneyKeyboard, APropertyIsEditedSetAndResetByKeysAlone) {
    JourneyApp app("generic", JourneyApp::WindowSize::OnALaptop);
    journey::chooseCamera("Simulated Camera");
    JourneyUser::press("Ctrl+Shift+P");
    JourneyUser::waitUntil([] { return shownWindow("Properties") != nullptr; }, "the properties");
    QWidget* panel = shownWindow("Properties");
    auto* tree = panel->findChild<QTreeView*>();
    auto* header = panel->findChild<QLabel*>("propertyNameLabel");
    JourneyUser::waitUntil([&] { return tree->model()->rowCount() > 0; }, "the devices in the tree");
    tabTo(tree);
    // Down to the camera, then on through its groups (Right opens each) to the exposure.
    for (int presses = 0; presses < 10 && tree->currentIndex().data().toString() != "Simulated Camera"; ++presses)
        JourneyUser::press("Down");
    for (int presses = 0; presses < 200 && header->text().indexOf("Start exposure") < 0; ++presses) {
        JourneyUser::press("Right");
        JourneyUser::press("Down");
    }
    ASSERT_GE(header->text().indexOf("Start exposure"), 0) << header->text().toStdString();

    const JourneyUser properties = JourneyUser().within("Properties");
    QWidget* value = properties.box("Start exposure");
    JourneyUser::press("Return");
    EXPECT_EQ(JourneyUser::focused(), value);
    JourneyUser::typeText("abc");
    tabTo(properties.button("Set"));
    JourneyUser::press("Space");
    const QLabel* why = panel->findChild<QLabel*>("setErrorLabel");
    EXPECT_TRUE(why->isVisible());
    EXPECT_EQ(properties.text("Start exposure"), "abc");
    // The refusal puts the keys back where the value is mended; Tab goes on to Reset, before
    // Set, and the camera's value is back.
    EXPECT_EQ(JourneyUser::focused(), value);
    JourneyUser::press("Tab");
    EXPECT_EQ(JourneyUser::focused(), properties.button("Reset"));
    JourneyUser::press("Space");
    EXPECT_EQ(properties.text("Start exposure"), "0");

    // F2 enters it too. Escape puts the camera's value back, the keys staying in it; Return
    // sends it as Set does, and the exposure brings a frame.
    tabTo(tree);
    JourneyUser::press("F2");
    EXPECT_EQ(JourneyUser::focused(), properties.box("Start exposure"));
    JourneyUser::typeText("7");
    JourneyUser::press("Escape");
    EXPECT_EQ(properties.text("Start exposure"), "0");
    EXPECT_EQ(JourneyUser::focused(), properties.box("Start exposure"));
    ASSERT_NE(shownWindow("Properties"), nullptr);
    JourneyUser::press("Ctrl+A");
    JourneyUser::typeText("0.01");
    JourneyUser::press("Return");
    JourneyUser::waitUntil([] { return JourneyUser().text("Size") != "--"; }, "the frame the exposure took");
    // The camera's answer shows in the row (in the colour of a value not typed), and the keys
    // are still there: with nothing typed, Escape closes the panel as anywhere in it.
    const auto answered = [&] {
        const QWidget* field = properties.box("Start exposure");
        return properties.text("Start exposure") == "0.01" &&
               field->palette().color(QPalette::Text) == field->window()->palette().color(QPalette::Text);
    };
    JourneyUser::waitUntil(answered, "the camera's answer in the row");
    EXPECT_EQ(JourneyUser::focused(), properties.box("Start exposure"));
    JourneyUser::press("Escape");
    JourneyUser::waitUntil([] { return shownWindow("Properties") == nullptr; }, "Escape to close the panel");
}

// Escape, Ctrl+W or its own shortcut closes a panel, and a panel opens with its first control
// ready for keys.
TEST(JourneyKeyboard, EscapeOrCtrlWClosesAPanelThatOpensWithTheFocusOnItsFirstControl) {
    JourneyApp app("", JourneyApp::WindowSize::OnALaptop);
    for (const char* keys : {"Escape", "Ctrl+W", "Ctrl+Shift+E"}) {
        SCOPED_TRACE(keys);
        JourneyUser::press("Ctrl+Shift+E");
        JourneyUser::waitUntil([] { return shownWindow("Sequencer") != nullptr; }, "the sequencer");
        QWidget* panel = shownWindow("Sequencer");
        EXPECT_TRUE(panel->isAncestorOf(JourneyUser::focused()));
        JourneyUser::press(keys);
        JourneyUser::waitUntil([] { return shownWindow("Sequencer") == nullptr; }, "the sequencer to close");
    }
}
