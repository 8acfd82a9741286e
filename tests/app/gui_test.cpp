// The application on its real widgets, offscreen, with a HOME of its own.

#include "Common/device.h"
#include "app/app_style.h"
#include "app/drivers_table.h"
#include "app/message_log_window.h"
#include "app/preferences_dialog.h"
#include "app/services_panel.h"
#include "app_fixture.h"
#include "fake_admin.h"
#include "indigo/indigo_property.h"
#include "platform/constants.h"
#include "support/temp_dir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

using namespace app_test;
using namespace zeta::app;

namespace {

// Only the window's children are searched, and the first visible box is returned; nullptr means no
// alert is open.
QMessageBox* openAlert(QWidget& window) {
    for (QMessageBox* box : window.findChildren<QMessageBox*>()) {
        if (box->isVisible()) return box;
    }
    return nullptr;
}

// A line matches when it ends with the text, whatever comes before it. The size check is needed
// because a shorter line would make the start offset wrap to a huge value, and compare would then
// throw out_of_range.
bool logHas(INDIGO& client, const std::string& text) {
    for (const std::string& line : client.messages()) {
        if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) return true;
    }
    return false;
}

} // namespace

// The three launches share one preferences store. The first launch opens the sheet and the help
// page. The second finds the version marked as initialized and opens nothing. Resetting empties
// the store, so the third launch behaves like a first one again.
TEST(AppLaunch, FirstLaunchOpensHelpAndSheetOnceUntilReset) {
    UrlRecorder recorder;
    {
        Launch launch(std::make_shared<FakeAdmin>());
        auto* sheet = launch.window.preferencesDialog();
        ASSERT_TRUE(waitFor([&] { return sheet->isVisible(); }));
        ASSERT_EQ(recorder.urls.size(), 1u);
        EXPECT_EQ(recorder.urls[0].fragment(), "whats_new");
        EXPECT_TRUE(recorder.urls[0].path().endsWith("/doc/zeta_" + QString::fromStdString(APP_VERSION()) + ".html"));
        EXPECT_TRUE(logHas(*launch.delegate.indigo(), "INDIGO Started..."));
        QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
        EXPECT_FALSE(sheet->isVisible());
    }
    {
        Launch launch(std::make_shared<FakeAdmin>());
        // The main queue has run what the start-up queued; nothing opened.
        waitFor([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_FALSE(launch.window.preferencesDialog()->isVisible());
        EXPECT_EQ(recorder.urls.size(), 1u);

        launch.delegate.resetPrefs();
        QMessageBox* alert = openAlert(launch.window);
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->text(), "Reset preferences?");
        // The Reset button is picked by its text rather than by its position in the box.
        QTest::mouseClick(alert->buttons().value(0)->text() == "Reset" ? alert->buttons().value(0)
                                                                       : alert->buttons().value(1),
                          Qt::LeftButton);
        // The initialized marker is gone as well, which is why the next launch opens the sheet
        // again.
        EXPECT_TRUE(DEFAULTS().keys().empty());
    }
    {
        Launch launch(std::make_shared<FakeAdmin>());
        ASSERT_TRUE(waitFor([&] { return launch.window.preferencesDialog()->isVisible(); }));
        // The second URL comes from that third launch.
        EXPECT_EQ(recorder.urls.size(), 2u);
    }
}

TEST(AppLaunch, BannerAndHelpMenuWithoutAnchor) {
    UrlRecorder recorder;
    DEFAULTS().setBool(true, "initialized_" + APP_VERSION());
    Launch launch(std::make_shared<FakeAdmin>());
    const std::string banner = APP_NAME() + " " + APP_VERSION() + "_" + APP_BUILD() + " INDIGO 2.0_56 OS ";
    bool found = false;
    // This is a substring search rather than logHas, because the banner is followed by
    // operating-system text after "OS ".
    for (const std::string& line : launch.delegate.indigo()->messages())
        found = found || line.find(banner) != std::string::npos;
    EXPECT_TRUE(found);
    launch.delegate.showHelp();
    ASSERT_EQ(recorder.urls.size(), 1u);
    EXPECT_FALSE(recorder.urls[0].hasFragment());
    // The tooltip delay of the start-up is the one tooltips wait.
    EXPECT_EQ(zeta::app::toolTipDelay(), 300);
}

// The store is emptied after the launch so the sheet shows its built-in defaults. Pressing OK with
// nothing changed still writes every key, restarts the local server once and starts one new
// enumeration.
TEST(PreferencesSheet, UnchangedOKStoresTheDefaultsRestartsAndEnumerates) {
    DEFAULTS().setBool(true, "initialized_" + APP_VERSION());
    auto admin = std::make_shared<FakeAdmin>();
    Launch launch(admin, false);
    DEFAULTS().removeAll();
    launch.delegate.preferences();
    auto* sheet = launch.window.preferencesDialog();
    ASSERT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->findChild<QCheckBox*>("avoidAFButton")->isChecked());
    EXPECT_FALSE(sheet->findChild<QCheckBox*>("useMirrorLockupButton")->isChecked());
    EXPECT_EQ(sheet->findChild<QLineEdit*>("indigoPortNumberField")->text(), "0");
    // The empty service name shows the application name as its placeholder.
    EXPECT_EQ(sheet->findChild<QLineEdit*>("indigoServiceNameField")->placeholderText().toStdString(), APP_NAME());
    EXPECT_TRUE(DEFAULTS().keys().empty());

    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_TRUE(waitFor([&] { return admin->restarts == 1 && admin->enumerations == 1; }));
    auto keys = DEFAULTS().keys();
    // Sorted because the order of keys() is not relied on.
    std::sort(keys.begin(), keys.end());
    // No name parts: frames are named by template and number only.
    EXPECT_EQ(keys, (std::vector<std::string>{"aperture", "avoidAF", "backgroundColor", "deleteDownloadedImages",
                                              "enableBLOBTransfer", "focalLength", "graphColor1", "graphColor2",
                                              "hidePanels", "indigoLogLevel", "indigoPortNumber", "indigoServiceName",
                                              "indigoServiceType", "lockCameraGUI", "markerColor", "outputFormat",
                                              "showCrosshair", "useFahrenheit", "useMirrorLockup"}));
    EXPECT_EQ(DEFAULTS().stringForKey("indigoServiceType", ""), "_indigo._tcp");
    EXPECT_EQ(DEFAULTS().colorForKey("markerColor", {}), MARKER_COLOR());
}

// Every kind of edit is made: a checkbox, the port, a driver check and an added server. Cancel
// must write nothing and call nothing, and reopening the sheet reloads everything from the store.
TEST(PreferencesSheet, CancelStoresNothingAndReopeningShowsTheStore) {
    DEFAULTS().setBool(true, "initialized_" + APP_VERSION());
    auto admin = std::make_shared<FakeAdmin>();
    admin->addCatalogueDriver("indigo_focuser_x", false);
    Launch launch(admin, false);
    const auto before = DEFAULTS().keys();
    launch.delegate.preferences();
    auto* sheet = launch.window.preferencesDialog();
    sheet->findChild<QCheckBox*>("useMirrorLockupButton")->setChecked(true);
    sheet->findChild<QLineEdit*>("indigoPortNumberField")->setText("9999");
    auto* drivers = sheet->driversTable();
    ASSERT_EQ(drivers->rowCount(), 1);
    drivers->item(0, 0)->setCheckState(Qt::Checked);
    auto* services = sheet->servicesPanel();
    services->hostnameField()->setText("somewhere");
    QTest::mouseClick(services->addButton(), Qt::LeftButton);
    // The added server only appears in the panel; the empty call list below shows that the admin
    // is not told before OK.
    EXPECT_EQ(services->servicesTableView()->count(), 1);
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);

    EXPECT_EQ(DEFAULTS().keys(), before);
    waitFor([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(admin->takeCalls().empty());
    EXPECT_EQ(admin->restarts, 0);

    launch.delegate.preferences();
    EXPECT_FALSE(sheet->findChild<QCheckBox*>("useMirrorLockupButton")->isChecked());
    EXPECT_EQ(sheet->findChild<QLineEdit*>("indigoPortNumberField")->text(), "0");
    // The table is refilled when the sheet reopens, so the test waits for the row and then pauses
    // before reading its check state.
    ASSERT_TRUE(waitFor([&] { return drivers->rowCount() == 1 && drivers->item(0, 0) != nullptr; }));
    waitFor([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(drivers->item(0, 0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(services->servicesTableView()->count(), 0);
}

TEST(PreferencesSheet, OKAppliesDriversServersAndTheLogLevel) {
    DEFAULTS().setBool(true, "initialized_" + APP_VERSION());
    auto admin = std::make_shared<FakeAdmin>();
    admin->addCatalogueDriver("indigo_focuser_x", false);
    Launch launch(admin, false);
    launch.delegate.preferences();
    auto* sheet = launch.window.preferencesDialog();
    ASSERT_TRUE(waitFor([&] { return sheet->driversTable()->rowCount() == 1; }));
    sheet->driversTable()->item(0, 0)->setCheckState(Qt::Checked);
    auto* services = sheet->servicesPanel();
    services->hostnameField()->setText("127.0.0.1");
    services->portField()->setText("7000");
    QTest::mouseClick(services->addButton(), Qt::LeftButton);
    sheet->findChild<QLineEdit*>("indigoServiceNameField")->clear();
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);

    // The driver is not in failingLoads, so the load that OK triggers marks it loaded.
    EXPECT_TRUE(waitFor([&] { return admin->driver("indigo_focuser_x")->loaded; }));
    const auto calls = admin->takeCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "add 127.0.0.1:7000"), calls.end());
    // A cleared name field is stored as the application name, not as an empty string.
    EXPECT_EQ(DEFAULTS().stringForKey("indigoServiceName", ""), APP_NAME());
}

// A listening local server with clients is set up. For each row, the sheet shows "OK restarts it"
// only when a typed value differs from the settings that server runs with, and OK restarts it only
// in that case.
TEST(PreferencesSheet, OKRestartsAListeningServerOnlyWhenWhatItRunsWithChangesAndSaysSoBefore) {
    DEFAULTS().setBool(true, "initialized_" + APP_VERSION());
    auto admin = std::make_shared<FakeAdmin>();
    Launch launch(admin, false);
    LocalServerState listening;
    listening.phase = LocalServerState::Phase::Listening;
    listening.port = 41069;
    // The settings hold port 0, which is why typing "0" offers no restart even though the server
    // listens on 41069. The comparison is with the settings, not with the live port.
    listening.settings = {0, APP_NAME(), "_indigo._tcp"};
    listening.clients = true;
    admin->setServer(listening);
    auto* sheet = launch.window.preferencesDialog();
    auto* state = sheet->findChild<QLabel*>("serverStateSheet");
    ASSERT_NE(state, nullptr);
    struct Row {
        const char* field; // typed into, or none
        const char* text;
        bool restarts;
    };
    const Row rows[] = {
        {nullptr, nullptr, false},
        {"indigoPortNumberField", "0", false},
        {"indigoPortNumberField", "7777", true},
        {"indigoServiceNameField", "Dome", true},
        {"indigoServiceTypeField", "_indi._tcp", true},
        {"indigoServiceNameField", "", false}, // the name it has
    };
    int restarts = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field != nullptr ? std::string(row.field) + " " + row.text : "nothing");
        // Emptying the store each time makes every untouched field show a default that matches the
        // server's settings.
        DEFAULTS().removeAll();
        launch.delegate.preferences();
        EXPECT_EQ(state->text().contains("OK restarts it"), false);
        if (row.field != nullptr) sheet->findChild<QLineEdit*>(row.field)->setText(row.text);
        EXPECT_EQ(state->text().contains("OK restarts it"), row.restarts) << state->text().toStdString();
        const int enumerations = admin->enumerations;
        QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
        // Each OK starts exactly one enumeration, so this wait shows that the OK was applied
        // whether or not it restarted the server.
        ASSERT_TRUE(waitFor([&] { return admin->enumerations == enumerations + 1; }));
        restarts += row.restarts ? 1 : 0;
        // The count is cumulative. The port 7777, service name Dome and service type rows each add
        // one, so it ends at 3.
        EXPECT_EQ(admin->restarts, restarts);
    }
}

// Four threads write 2600 lines each, 10,400 in all, plus one more line. The view must reach the
// log's cap, stay scrolled to the newest line and allow no selection. Once full, each new line
// drops the oldest, and Clear empties both the view and the client.
TEST(MessageLogWindow, FollowsABurstFromFourThreads) {
    Launch launch(std::make_shared<FakeAdmin>(), false);
    auto& client = *launch.delegate.indigo();
    auto* log = launch.window.messageLogWindow();
    log->show();
    constexpr int kPerThread = 2600;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread captures its own number t by value; client is shared by reference.
        threads.emplace_back([&client, t] {
            for (int i = 0; i < kPerThread; ++i)
                client.message("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    for (auto& thread : threads)
        thread.join();
    // Sent after every join, so this line is the newest one.
    client.message("the last line");

    auto* view = log->tableView();
    ASSERT_TRUE(waitFor([&] { return view->model()->rowCount() == static_cast<int>(INDIGO::kMaxMessages); }));
    // A pause that lets the view finish scrolling before its geometry is read.
    waitFor([] { return false; }, std::chrono::milliseconds(50));
    const int last = view->model()->rowCount() - 1;
    EXPECT_TRUE(view->model()->index(last, 0).data().toString().endsWith("the last line"));
    const QRect lastRect = view->visualRect(view->model()->index(last, 0));
    // The whole last row must lie inside the viewport, which means the view followed the burst to
    // its end.
    EXPECT_TRUE(view->viewport()->rect().contains(lastRect)) << lastRect.y();
    // Nothing is selectable.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, lastRect.center());
    EXPECT_TRUE(view->selectionModel() == nullptr || !view->selectionModel()->hasSelection());

    // Full: each new line drops the oldest.
    const QString second = view->model()->index(1, 0).data().toString();
    client.message("one more");
    ASSERT_TRUE(waitFor([&] { return view->model()->index(last, 0).data().toString().endsWith("one more"); }));
    EXPECT_EQ(view->model()->index(0, 0).data().toString(), second);

    QTest::mouseClick(log->findChild<QPushButton*>("clearLogButton"), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return view->model()->rowCount() == 0; }));
    // Clear empties the client's store too, not just the view.
    EXPECT_EQ(client.messageCount(), 0u);
}

// Rows cannot be selected, and none may look selected: the row under a click, or the current
// one when the list has the focus, is drawn like every other row.
TEST(MessageLogWindow, NoRowLooksSelected) {
    Launch launch(std::make_shared<FakeAdmin>(), false);
    auto* log = launch.window.messageLogWindow();
    log->show();
    for (const char* line : {"one", "two", "three"})
        launch.delegate.indigo()->message(line);
    auto* view = log->tableView();
    ASSERT_TRUE(waitFor([&] { return view->model()->rowCount() == 3; }));
    log->activateWindow();
    view->setFocus();
    const QRect second = view->visualRect(view->model()->index(1, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, second.center());
    // Processing events lets the click's repaint land before the viewport is grabbed.
    QCoreApplication::processEvents();
    const QImage shown = view->viewport()->grab().toImage();
    // Right of the text, where only the row's background shows; below the rows, the list's.
    const int x = view->viewport()->width() - 4;
    // Sampled near the bottom-right corner, below the three rows, where only the list's own
    // background is painted.
    const QColor base = shown.pixelColor(x, view->viewport()->height() - 4);
    for (int row = 0; row < 3; ++row) {
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        // Each row is checked near its top, its middle and its bottom, so any highlight band would
        // change at least one of these pixels.
        for (const int y : {rect.top() + 1, rect.center().y(), rect.bottom() - 1})
            EXPECT_EQ(shown.pixelColor(x, y), base) << "row " << row << " y " << y;
    }
}

TEST(MessageLogWindow, InvalidUTF8ShowsReplacementCharacters) {
    Launch launch(std::make_shared<FakeAdmin>(), false);
    auto* log = launch.window.messageLogWindow();
    // The bytes 0xff and 0xfe can never occur in valid UTF-8, so both must be shown as the
    // replacement character.
    launch.delegate.indigo()->message("bad \xff\xfe bytes");
    auto* model = log->tableView()->model();
    ASSERT_TRUE(waitFor([&] { return model->rowCount() == 1; }));
    const QString shown = model->index(0, 0).data().toString();
    EXPECT_TRUE(shown.contains(QChar(0xFFFD)));
    EXPECT_TRUE(shown.endsWith("bytes"));
}

TEST(MessageLogWindow, AnUnwritableSaveShowsAnAlertAndKeepsTheLog) {
    Launch launch(std::make_shared<FakeAdmin>(), false);
    auto* log = launch.window.messageLogWindow();
    log->show();
    launch.delegate.indigo()->message("keep me");
    test_support::TempDir folder;
    // The folders "no/such" do not exist inside the fresh temporary folder, so the save fails.
    log->saveLogTo(QString::fromStdString((folder.path() / "no" / "such" / "log.txt").string()));
    QMessageBox* alert = log->findChild<QMessageBox*>("saveLogAlert");
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->isVisible());
    // The failed save leaves the one logged line in place.
    EXPECT_EQ(launch.delegate.indigo()->messageCount(), 1u);
    alert->accept();
}

// While the camera window reports a capture or a preview, both close and quit are refused with an
// alert that names the way out. Once neither is running, quitting ends the event loop, and so does
// closing the window.
TEST(CloseAndQuit, RefusedWhileTheCameraIsBusy) {
    Launch launch(std::make_shared<FakeAdmin>(), false);
    launch.delegate.cameraWindow().captureInProgress = true;
    EXPECT_FALSE(launch.window.close());
    EXPECT_TRUE(launch.window.isVisible());
    EXPECT_TRUE(logHas(*launch.delegate.indigo(), "Can't close the window, some device operation is in progress! A "
                                                  "capture run is under way: Stop in the camera window ends it."));
    // Said on the window too, not only in the log.
    QMessageBox* closing = openAlert(launch.window);
    ASSERT_NE(closing, nullptr);
    EXPECT_EQ(closing->text(), "Can't close the window");
    const QString running = "Some device operation is in progress! A capture run is under way: Stop in the camera "
                            "window ends it.";
    EXPECT_EQ(closing->informativeText(), running);
    // The box's first button dismisses it.
    QTest::mouseClick(closing->buttons().value(0), Qt::LeftButton);
    EXPECT_FALSE(closing->isVisible());

    launch.window.quit();
    QMessageBox* alert = openAlert(launch.window);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text().toStdString(), "Can't quit " + APP_NAME());
    EXPECT_EQ(alert->informativeText(), running);
    // The quit alert offers only one button, so there is no way to force the quit.
    ASSERT_EQ(alert->buttons().size(), 1);
    QTest::mouseClick(alert->buttons().value(0), Qt::LeftButton);

    // A preview is named with the same way out.
    launch.delegate.cameraWindow().captureInProgress = false;
    launch.delegate.cameraWindow().previewInProgress = true;
    launch.window.quit();
    alert = openAlert(launch.window);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->informativeText(), "Some device operation is in progress! Preview or live view is running: Stop "
                                        "in the camera window ends it.");
    QTest::mouseClick(alert->buttons().value(0), Qt::LeftButton);

    // Once the capture has ended, both work: quitting ends the event loop.
    launch.delegate.cameraWindow().captureInProgress = false;
    launch.delegate.cameraWindow().previewInProgress = true;
    // A preview alone is still enough to block quitting.
    EXPECT_FALSE(launch.delegate.canQuit());
    launch.delegate.cameraWindow().previewInProgress = false;
    // The quit is queued so that it runs inside the loop that exec starts; an exit requested
    // before exec runs would not end that later loop.
    QTimer::singleShot(0, &launch.window, [&] { launch.window.quit(); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(launch.window.isVisible());
    // The window is shown again so that closing it can be checked to end a second exec.
    launch.window.show();
    QTimer::singleShot(0, &launch.window, [&] { launch.window.close(); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(launch.window.isVisible());
}

// The central view is set, a dock is added, and a tool window is registered. The Window menu must
// list them by title, and triggering an entry must show the dock or the tool window again, even
// after it was closed. toggleTitle blanks the title and then restores the application name.
TEST(MainWindow, PlacesForLaterWindows) {
    Launch launch(std::make_shared<FakeAdmin>(), false);
    auto* central = new QWidget;
    launch.window.setCentralView(central);
    EXPECT_EQ(launch.window.centralWidget(), central);
    auto* dock = launch.window.addDock("Focuser", new QWidget);
    auto* panel = new QWidget(&launch.window, Qt::Tool);
    launch.window.addWindow("Sequencer", panel);
    dock->close();
    EXPECT_FALSE(dock->isVisible());
    QStringList titles;
    for (QAction* action : launch.window.windowMenu()->actions())
        titles << action->text().remove('&'); // as read, without the mnemonic
    EXPECT_TRUE(titles.contains("Focuser"));
    EXPECT_TRUE(titles.contains("Message Log"));
    for (QAction* action : launch.window.windowMenu()->actions()) {
        const QString title = action->text().remove('&');
        if (title == "Focuser" || title == "Sequencer") action->trigger();
    }
    EXPECT_TRUE(dock->isVisible());
    EXPECT_TRUE(panel->isVisible());

    launch.delegate.toggleTitle();
    // Trimmed, so a title made only of spaces counts as blank.
    EXPECT_TRUE(launch.window.windowTitle().trimmed().isEmpty());
    launch.delegate.toggleTitle();
    EXPECT_EQ(launch.window.windowTitle().toStdString(), APP_NAME());
}

namespace {

// A window controller whose device attaches while the controllers are initialised, before the
// client attaches (as the application's own device does).
class EarlyDeviceController final : public BaseController {
public:
    // The property exists only if initialize ran.
    ~EarlyDeviceController() override {
        if (property_ != nullptr) indigo_release_property(property_);
    }
    // Builds a one-item switch property and names the device. It stores this in private_data
    // because the enumerate callback must be a captureless lambda so it can convert to a function
    // pointer, and it finds its controller only through the device. It then attaches the device.
    void initialize() override {
        property_ = indigo_init_switch_property(nullptr, "Early Device", "EARLY", "Main", "Early", INDIGO_OK_STATE,
                                                INDIGO_RW_PERM, INDIGO_ONE_OF_MANY_RULE, 1);
        indigo_init_switch_item(&property_->items[0], "ON", "On", true);
        // snprintf stops at the buffer size and always ends the name with a terminator.
        std::snprintf(device_.name, sizeof device_.name, "%s", "Early Device");
        device_.private_data = this;
        device_.enumerate_properties = [](indigo_device* device, indigo_client*, indigo_property*) {
            auto* self = static_cast<EarlyDeviceController*>(device->private_data);
            return indigo_define_property(device, self->property_, nullptr);
        };
        indigo_attach_device(&device_);
    }

private:
    // Value-initialized, so every field the attach does not set starts as zero or null.
    indigo_device device_{};
    indigo_property* property_ = nullptr;
};

} // namespace

// early is declared outside the block, so it is destroyed only after the launch is. It is
// registered before launching finishes, so its device attaches before the client does, and the
// client must still list it.
TEST(AppLaunch, DevicesAttachedBeforeTheClientAreSeenFromTheStart) {
    DEFAULTS().setBool(true, "initialized_" + APP_VERSION());
    EarlyDeviceController early;
    {
        Launch launch(std::make_shared<FakeAdmin>(), false);
        launch.delegate.addWindowController(&early);
        launch.delegate.applicationDidFinishLaunching();
        INDIGO& client = *launch.delegate.indigo();
        EXPECT_TRUE(waitFor([&] { return client.device("Early Device") != nullptr; }));
        launch.terminated = false;
    }
}

// Output format, aperture, focal length and several switches are changed, but nothing is stored
// before OK. OK stores them all, and reopening the sheet shows the stored values.
TEST(PreferencesSheet, TheSettingsOtherWindowsReadHaveControlsAppliedOnOK) {
    DEFAULTS().setBool(true, "initialized_" + APP_VERSION());
    auto admin = std::make_shared<FakeAdmin>();
    Launch launch(admin, false);
    DEFAULTS().removeAll();
    launch.delegate.preferences();
    auto* sheet = launch.window.preferencesDialog();
    auto* format = sheet->findChild<QComboBox*>("outputFormatPopup");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->currentText(), "Numbered files");
    format->setCurrentIndex(format->findText("SER video"));
    sheet->findChild<QDoubleSpinBox*>("apertureField")->setValue(200);
    sheet->findChild<QDoubleSpinBox*>("focalLengthField")->setValue(1000);
    for (const char* name : {"useFahrenheitButton", "showCrosshairButton", "enableBLOBTransferButton"})
        sheet->findChild<QCheckBox*>(name)->setChecked(true);
    sheet->findChild<QCheckBox*>("hidePanelsButton")->setChecked(false);
    // Nothing is stored before OK.
    EXPECT_TRUE(DEFAULTS().keys().empty());

    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    // The popup shows "SER video" but stores "SER".
    EXPECT_EQ(DEFAULTS().stringForKey("outputFormat", ""), "SER");
    EXPECT_EQ(DEFAULTS().doubleForKey("aperture", 0), 200);
    EXPECT_EQ(DEFAULTS().doubleForKey("focalLength", 0), 1000);
    EXPECT_TRUE(DEFAULTS().boolForKey("useFahrenheit", false));
    EXPECT_TRUE(DEFAULTS().boolForKey("showCrosshair", false));
    EXPECT_TRUE(DEFAULTS().boolForKey("enableBLOBTransfer", false));
    // The default passed is true, so this check passes only if false was actually stored.
    EXPECT_FALSE(DEFAULTS().boolForKey("hidePanels", true));

    // Showing the sheet again shows what was stored.
    launch.delegate.preferences();
    EXPECT_EQ(format->currentText(), "SER video");
    EXPECT_EQ(sheet->findChild<QDoubleSpinBox*>("apertureField")->value(), 200);
    EXPECT_FALSE(sheet->findChild<QCheckBox*>("hidePanelsButton")->isChecked());
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
}

// A port that is not a whole number from 0 to 65535 keeps the sheet open with the reason and
// stores nothing. A valid port stored on OK is kept.
TEST(PreferencesSheet, APortThatIsNotANumberIsRefusedWithItsReasonAndNothingIsApplied) {
    DEFAULTS().setBool(true, "initialized_" + APP_VERSION());
    auto admin = std::make_shared<FakeAdmin>();
    Launch launch(admin, false);
    DEFAULTS().removeAll();
    launch.delegate.preferences();
    auto* sheet = launch.window.preferencesDialog();
    auto* port = sheet->findChild<QLineEdit*>("indigoPortNumberField");
    // "99999" is above the range and "-1" is below it; "abc" is not a number at all.
    for (const char* typed : {"abc", "99999", "-1"}) {
        port->setText(typed);
        QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
        EXPECT_TRUE(sheet->isVisible()) << typed;
        EXPECT_TRUE(sheet->errorLabel()->isVisible()) << typed;
        EXPECT_TRUE(sheet->errorLabel()->text().contains("0 to 65535")) << typed;
        EXPECT_TRUE(DEFAULTS().keys().empty()) << typed;
    }
    waitFor([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(admin->restarts, 0);
    // Typed right again, the reason goes before OK.
    port->clear();
    // Typed with key events, because the test checks that the error goes away as the user types,
    // before OK is pressed.
    QTest::keyClicks(port, "7625");
    EXPECT_FALSE(sheet->errorLabel()->isVisible());

    port->setText("7625");
    QTest::mouseClick(sheet->okButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(DEFAULTS().integerForKey("indigoPortNumber", 0), 7625);
}

// A bad port or an empty host leaves the list unchanged and shows the reason under the fields,
// without moving the fields or the buttons. An empty port defaults to 7624, and a host too long
// for one line wraps.
TEST(ServicesPanel, AServerThatIsNotOneIsRefusedWhereItIsTyped) {
    DEFAULTS().setBool(true, "initialized_" + APP_VERSION());
    Launch launch(std::make_shared<FakeAdmin>(), false);
    launch.delegate.preferences();
    auto* services = launch.window.preferencesDialog()->servicesPanel();
    // The refusal comes and goes without moving the fields or buttons under the pointer.
    const auto places = [&] {
        std::vector<QPoint> at;
        for (QWidget* control : std::initializer_list<QWidget*>{services->hostnameField(), services->portField(),
                                                                services->addButton(), services->removeButton()})
            at.push_back(control->mapToGlobal(QPoint()));
        return at;
    };
    // Lets the layout settle before the first positions are taken.
    QApplication::processEvents();
    const std::vector<QPoint> before = places();
    struct Case {
        const char* host;
        const char* port;
        const char* reason;
    };
    // The panel's port range starts at 1, unlike the sheet's own port field, which accepts 0.
    for (const Case c : {Case{"somewhere", "99999", "1 to 65535"}, Case{"somewhere", "abc", "1 to 65535"},
                         Case{"", "7624", "host name"}}) {
        services->hostnameField()->clear();
        services->portField()->clear();
        QTest::keyClicks(services->hostnameField(), c.host);
        QTest::keyClicks(services->portField(), c.port);
        QTest::mouseClick(services->addButton(), Qt::LeftButton);
        EXPECT_EQ(services->servicesTableView()->count(), 0) << c.port;
        EXPECT_TRUE(services->entryErrorLabel()->isVisible()) << c.port;
        EXPECT_TRUE(services->entryErrorLabel()->text().contains(c.reason)) << c.port;
        QApplication::processEvents();
        EXPECT_EQ(places(), before) << c.port;
    }
    // The host field is empty from the last case. Typing only a host leaves the port blank, which
    // gives the row "somewhere (7624)".
    services->portField()->clear();
    QTest::keyClicks(services->hostnameField(), "somewhere");
    QTest::mouseClick(services->addButton(), Qt::LeftButton);
    ASSERT_EQ(services->servicesTableView()->count(), 1);
    EXPECT_EQ(services->servicesTableView()->item(0)->text(), "somewhere (7624)");
    EXPECT_FALSE(services->entryErrorLabel()->isVisible());
    QApplication::processEvents();
    EXPECT_EQ(places(), before);

    // A row longer than the list is wide goes on below, whole, instead of being cut at its edge.
    services->hostnameField()->clear();
    QTest::keyClicks(services->hostnameField(), "the-observatory-computer-under-the-dome-roof.example.org");
    QTest::mouseClick(services->addButton(), Qt::LeftButton);
    QListWidget* list = services->servicesTableView();
    ASSERT_EQ(list->count(), 2);
    QApplication::processEvents();
    const QRect shortRow = list->visualItemRect(list->item(0)), longRow = list->visualItemRect(list->item(1));
    // A taller row that still ends inside the viewport shows the long host was wrapped rather than
    // cut.
    EXPECT_GT(longRow.height(), shortRow.height());
    EXPECT_LE(longRow.right(), list->viewport()->rect().right());
}

// Save… opens in the home folder, and then where the log was last saved: not in the folder the
// last dialog of another window chose (a capture folder).
TEST(MessageLogWindow, SaveOpensWhereTheLogWasLastSavedElseAtHome) {
    Launch launch(std::make_shared<FakeAdmin>(), false);
    auto* log = launch.window.messageLogWindow();
    log->show();
    test_support::TempDir elsewhere;
    const auto savingIn = [&] {
        // saveLog returns with its dialog still showing, so the dialog can be found here, read and
        // rejected.
        log->saveLog();
        QFileDialog* dialog = nullptr;
        for (QFileDialog* open : log->findChildren<QFileDialog*>("saveLogDialog"))
            if (open->isVisible()) dialog = open;
        // Returning text instead of failing lets the comparison below report a missing dialog with
        // a readable value.
        if (dialog == nullptr) return QString("no dialog");
        const QString folder = dialog->directory().absolutePath();
        dialog->reject();
        return folder;
    };
    EXPECT_EQ(savingIn(), QDir::homePath());
    log->saveLogTo(QString::fromStdString((elsewhere.path() / "night.txt").string()));
    EXPECT_EQ(savingIn(), QString::fromStdString(elsewhere.path().string()));
}

// The window is 400 pixels wide and the line has 41 words, so the line cannot fit. The row must
// still be as wide as its text, with a horizontal scroll bar and no elision.
TEST(MessageLog, ALongLineIsShownWholeNotCut) {
    DEFAULTS().setBool(true, "initialized_" + APP_VERSION());
    Launch launch(std::make_shared<FakeAdmin>());
    auto* log = launch.window.messageLogWindow();
    log->resize(400, 300);
    log->show();
    std::string tail;
    for (int i = 0; i < 40; ++i)
        tail += " word" + std::to_string(i);
    launch.delegate.indigo()->message("long" + tail);
    auto* view = log->findChild<QListView*>("messagesTableView");
    const auto rowWith = [&](const QString& text) {
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            if (view->model()->data(index).toString().endsWith(text)) return index;
        }
        return QModelIndex();
    };
    ASSERT_TRUE(waitFor([&] { return rowWith(" word39").isValid(); }));
    // A pause so the row geometry reflects the final layout.
    waitFor([] { return false; }, std::chrono::milliseconds(200));
    const QModelIndex row = rowWith(" word39");
    // Measured in the view's own font, so the width compares with the row's rectangle.
    const int needed = view->fontMetrics().horizontalAdvance(row.data().toString());
    // The row holds the whole text and the view scrolls to its end; nothing is elided.
    EXPECT_GE(view->visualRect(row).width(), needed);
    EXPECT_GT(view->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(view->textElideMode(), Qt::ElideNone);
}
