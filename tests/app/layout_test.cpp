// The main window as main() builds it, offscreen: the room the image gets at the default size,
// the layout kept from one start to the next, the docks' scrolling, and the panels that hide
// with the application.

#include "Common/indigo_client.h"
#include "app/app_launch.h"
#include "app/panel_hider.h"
#include "app/panel_placement.h"
#include "app_fixture.h"
#include "fake_admin.h"
#include "frames.h"
#include "image_window/clickable_view.h"
#include "image_window/image_controller.h"
#include "image_window/image_window.h"
#include "indigo/indigo_log.h"
#include "platform/constants.h"
#include "support/eventually.h"

#include <QDockWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace app_test;
using test_support::eventually;
using zeta::app::AppLaunch;
using zeta::app::MainWindow;

namespace {

std::unique_ptr<AppLaunch> launchApp() {
    application();
    DEFAULTS().setBool(true, "initialized_" + APP_VERSION()); // no first-launch sheet
    auto app = std::make_unique<AppLaunch>(std::make_shared<FakeAdmin>());
    app->finishLaunching();
    return app;
}

QDockWidget* dock(MainWindow& window, const QString& title) {
    return window.findChild<QDockWidget*>(title + " dock");
}

// Quits from the menu, as a user would, and lets the event loop end.
void quitFromTheMenu(MainWindow& window) {
    QTimer::singleShot(0, &window, [&window] { window.findChild<QAction*>("quitAction")->trigger(); });
    QApplication::exec();
}

} // namespace

TEST(MainWindowLayout, AtTheDefaultSizeAFrameFillsAtLeastHalfTheWidth) {
    DEFAULTS().removeAll();
    auto app = launchApp();
    MainWindow& window = app->window();
    EXPECT_EQ(window.size(), MainWindow::defaultSize());
    EXPECT_LE(window.frameGeometry().width(), 1366);
    EXPECT_LE(window.frameGeometry().height(), 768);
    waitFor([] { return false; }, std::chrono::milliseconds(100));

    app->windows().imageController().setImage(greyFrame(1280, 1024, 8, [](int x, int y) { return (x + y) % 256; }));
    auto* imageWindow = window.findChild<ImageWindow*>("imageWindow");
    ASSERT_NE(imageWindow, nullptr);
    const int drawn = imageWindow->clickableView()->width();
    EXPECT_GE(drawn * 2, window.width()) << "drawn " << drawn << " of " << window.width();
    // The docks share one column, the camera in front.
    for (const QString title : {"Camera", "Focuser", "Filter Wheel"})
        EXPECT_EQ(window.dockWidgetArea(dock(window, title)), Qt::LeftDockWidgetArea) << title.toStdString();
    EXPECT_EQ(window.tabifiedDockWidgets(dock(window, "Camera")).size(), 2);
    DEFAULTS().removeAll();
}

TEST(MainWindowLayout, GeometryAndDocksComeBackAtTheNextStartUnlessTheyNoLongerFit) {
    DEFAULTS().removeAll();
    QRect closed;
    {
        auto app = launchApp();
        MainWindow& window = app->window();
        window.setGeometry(30, 40, 700, 500);
        // Below the image: beside it, a second column of docks as wide as their controls would
        // not fit this small a window.
        window.addDockWidget(Qt::BottomDockWidgetArea, dock(window, "Focuser"));
        dock(window, "Filter Wheel")->setFloating(true);
        quitFromTheMenu(window);
    }
    {
        auto app = launchApp();
        MainWindow& window = app->window();
        EXPECT_EQ(window.geometry(), QRect(30, 40, 700, 500));
        EXPECT_EQ(window.dockWidgetArea(dock(window, "Focuser")), Qt::BottomDockWidgetArea);
        EXPECT_TRUE(dock(window, "Filter Wheel")->isFloating());
        // Closing the window saves as quitting does.
        window.move(20, 20);
        closed = window.frameGeometry();
        QTimer::singleShot(0, &window, [&window] { window.close(); });
        QApplication::exec();
    }
    EXPECT_EQ(DEFAULTS().stringForKey("mainWindowFrame", ""),
              QString("20 20 %1 %2").arg(closed.width()).arg(closed.height()).toStdString());
    DEFAULTS().setObject(std::string("9000 9000 700 500"), "mainWindowFrame");
    DEFAULTS().synchronize();
    {
        auto app = launchApp();
        MainWindow& window = app->window();
        EXPECT_EQ(window.size(), MainWindow::defaultSize());
        EXPECT_EQ(window.dockWidgetArea(dock(window, "Focuser")), Qt::LeftDockWidgetArea);
        EXPECT_FALSE(dock(window, "Filter Wheel")->isFloating());
    }
    // A state Qt cannot read falls back too.
    DEFAULTS().setObject(std::string("20 20 700 500"), "mainWindowFrame");
    DEFAULTS().setObject(zeta::platform::DefaultsData{"not a state"}, "mainWindowState");
    {
        auto app = launchApp();
        EXPECT_EQ(app->window().dockWidgetArea(dock(app->window(), "Focuser")), Qt::LeftDockWidgetArea);
    }
    DEFAULTS().removeAll();
}

namespace {

// Closes the floated dock as the main window is asked to close, as Qt may close the windows on
// quit: in whatever order it holds them.
class DockClosedFirst final : public QObject {
public:
    DockClosedFirst(MainWindow& window, QDockWidget& dock) : dock_(dock) { window.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) dock_.close();
        return QObject::eventFilter(watched, event);
    }

private:
    QDockWidget& dock_;
};

} // namespace

TEST(MainWindowLayout, AFloatedDockIsKeptAsTheUserLastSawItWhicheverWindowQtClosesFirstOnQuit) {
    DEFAULTS().removeAll();
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        auto app = launchApp();
        MainWindow& window = app->window();
        QDockWidget* camera = dock(window, "Camera");
        if (start == 1) {
            // Within the offscreen screen, or the next start takes the default layout.
            window.setGeometry(30, 40, 700, 500);
            camera->setFloating(true);
        }
        ASSERT_TRUE(eventually([&] {
            QCoreApplication::processEvents();
            return camera->isFloating() && camera->isVisible();
        }));
        DockClosedFirst closedFirst(window, *camera);
        quitFromTheMenu(window);
        EXPECT_FALSE(window.isVisible()) << "the quit went through";
    }
    DEFAULTS().removeAll();
}

// A long line in the part of a dock pinned below its controls makes the controls scroll: the
// scroll bar takes room kept for it, and nothing above moves aside.
TEST(MainWindowLayout, TheScrollBarOfADockTakesRoomKeptForItAndMovesNoControl) {
    DEFAULTS().removeAll();
    auto app = launchApp();
    MainWindow& window = app->window();
    auto* controls = new QWidget;
    auto* column = new QVBoxLayout(controls);
    auto* field = new QLineEdit;
    column->addWidget(field);
    auto* tall = new QWidget;
    tall->setMinimumHeight(300);
    column->addWidget(tall);
    auto* pinned = new QWidget;
    auto* line = new QLabel(pinned);
    line->setWordWrap(true);
    (new QVBoxLayout(pinned))->addWidget(line);
    QDockWidget* dock = window.addDock("Test", controls, Qt::LeftDockWidgetArea, pinned);
    dock->setFloating(true);
    dock->resize(300, 420);
    dock->show();
    auto* scroll = dock->findChild<QScrollArea*>("Test scroll");
    ASSERT_NE(scroll, nullptr);
    const auto settled = [] {
        waitFor([] { return false; }, std::chrono::milliseconds(50));
    };
    settled();
    ASSERT_FALSE(scroll->verticalScrollBar()->isVisible());
    const QRect before(field->mapToGlobal(QPoint()), field->size());

    QStringList words;
    for (int i = 0; i < 60; ++i)
        words << "word";
    line->setText(words.join(' '));
    ASSERT_TRUE(waitFor([&] { return scroll->verticalScrollBar()->isVisible(); }));
    settled();
    EXPECT_EQ(QRect(field->mapToGlobal(QPoint()), field->size()), before) << "with the bar";
    line->clear();
    ASSERT_TRUE(waitFor([&] { return !scroll->verticalScrollBar()->isVisible(); }));
    settled();
    EXPECT_EQ(QRect(field->mapToGlobal(QPoint()), field->size()), before) << "without it again";
    DEFAULTS().removeAll();
}

TEST(MainWindowLayout, AFrameLeftPartlyOffTheScreenIsMovedTheLeastToLieWholeOnIt) {
    const QRect screen(0, 0, 1366, 744); // a laptop's, below a panel of 24 pixels
    const struct {
        QRect left, back;
    } cases[] = {
        {{273, 290, 1320, 420}, {46, 290, 1320, 420}}, // its right part beyond the edge
        {{40, 507, 1320, 420}, {40, 324, 1320, 420}},  // its lower part below the bottom
        {{-30, -12, 400, 300}, {0, 0, 400, 300}},      // its title bar above the top
        {{100, 100, 1500, 900}, {0, 0, 1366, 744}},    // larger than the screen: cut down
        {{200, 150, 330, 629}, {200, 115, 330, 629}},  // into the panel's strip at the foot
        {{10, 20, 330, 400}, {10, 20, 330, 400}},      // whole already: left where it is
    };
    for (const auto& [left, back] : cases)
        EXPECT_EQ(zeta::app::insideArea(left, screen), back) << left.x() << "," << left.y();
}

TEST(MainWindowLayout, QuitMaximizedTheFrameKeptIsTheNormalWindowsBesideTheMaximizedState) {
    DEFAULTS().removeAll();
    QRect normalFrame;
    {
        auto app = launchApp();
        MainWindow& window = app->window();
        window.setGeometry(30, 40, 700, 500);
        normalFrame = window.frameGeometry();
        window.showMaximized();
        ASSERT_TRUE(eventually([&] {
            QCoreApplication::processEvents();
            return window.isMaximized();
        }));
        quitFromTheMenu(window);
    }
    EXPECT_EQ(DEFAULTS().stringForKey("mainWindowFrame", ""), QString("%1 %2 %3 %4")
                                                                  .arg(normalFrame.x())
                                                                  .arg(normalFrame.y())
                                                                  .arg(normalFrame.width())
                                                                  .arg(normalFrame.height())
                                                                  .toStdString());
    EXPECT_TRUE(DEFAULTS().boolForKey("mainWindowMaximized", false));
    DEFAULTS().removeAll();
}

TEST(AppLaunchEnd, OnceTerminatedNoLineOfTheBusReachesTheControllersThatAreAboutToGo) {
    DEFAULTS().removeAll();
    auto app = launchApp();
    const std::shared_ptr<INDIGO> client = app->delegate().indigo();
    ASSERT_EQ(INDIGO::instance(), client.get());
    app->terminate();
    EXPECT_EQ(INDIGO::instance(), nullptr);
    const std::size_t lines = client->messageCount();
    indigo_error("a line of a server thread as the application ends");
    EXPECT_EQ(client->messageCount(), lines);
    app.reset();
    DEFAULTS().removeAll();
}

TEST(Panels, HideWhileTheApplicationIsInactiveWhenHidePanelsIsOn) {
    application();
    struct Case {
        std::optional<bool> hidePanels;
        bool hides;
    };
    for (const Case c : {Case{std::nullopt, true}, Case{true, true}, Case{false, false}}) {
        DEFAULTS().removeAll();
        if (c.hidePanels) DEFAULTS().setBool(*c.hidePanels, "hidePanels");
        QWidget panel(nullptr, Qt::Tool);
        auto* hider = new zeta::app::PanelHider(&panel);
        hider->orderFront();
        ASSERT_TRUE(panel.isVisible());
        hider->applicationStateChanged(Qt::ApplicationInactive);
        EXPECT_EQ(panel.isVisible(), !c.hides);
        hider->applicationStateChanged(Qt::ApplicationActive);
        EXPECT_TRUE(panel.isVisible());
        // A panel the user closed stays closed when the application comes back.
        panel.hide();
        hider->applicationStateChanged(Qt::ApplicationInactive);
        hider->applicationStateChanged(Qt::ApplicationActive);
        EXPECT_FALSE(panel.isVisible());
    }
    DEFAULTS().removeAll();
}

TEST(Panels, WindowMenuEntriesOpenThePanelsThroughTheirPanelAction) {
    DEFAULTS().removeAll();
    auto app = launchApp();
    MainWindow& window = app->window();
    QWidget* browser = window.findChild<QWidget*>("propertyBrowser");
    ASSERT_NE(browser, nullptr);
    for (QAction* action : window.windowMenu()->actions()) {
        const QString title = action->text().remove('&'); // as read, without the mnemonic
        if (title == "Properties" || title == "Sequencer") action->trigger();
    }
    ASSERT_TRUE(browser->isVisible());
    QWidget* sequencer = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->windowTitle() == "Sequencer" && top->isVisible()) sequencer = top;
    ASSERT_NE(sequencer, nullptr);
    for (QWidget* panel : {browser, sequencer}) {
        auto* hider = panel->findChild<zeta::app::PanelHider*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(hider, nullptr) << panel->windowTitle().toStdString();
        hider->applicationStateChanged(Qt::ApplicationInactive);
        EXPECT_FALSE(panel->isVisible());
        hider->applicationStateChanged(Qt::ApplicationActive);
        EXPECT_TRUE(panel->isVisible());
        panel->hide();
    }
    DEFAULTS().removeAll();
}
