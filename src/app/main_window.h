#pragma once
// The application's main window: the image view in the centre, the device windows as docks,
// the other windows and panels reached from the Window menu, and the menus Zeta, View,
// Window and Help. It shows and forwards; the app delegate decides.
//
// Later windows plug in with setCentralView(), addDock() and addWindow(); each gets an entry
// in the Window menu that shows it again after the user has closed it.

#include "app/application_view.h"

#include <QKeySequence>
#include <QMainWindow>
#include <QPointer>
#include <optional>
#include <vector>

class QDockWidget;
class QMenu;
class QSize;

namespace zeta::app {

class MessageLogWindow;
class PanelPlacement;
class PropertyBrowser;
class PreferencesDialog;
class ZTAppDelegate;

class MainWindow final : public QMainWindow, public ApplicationView {
    Q_OBJECT
public:
    explicit MainWindow(ZTAppDelegate& delegate, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The widget in the centre (the image window's view); the window takes it.
    void setCentralView(QWidget* view);
    // A dock (camera, focuser, filter wheel); the window takes the widget. Its controls scroll
    // up and down in the dock; `pinned`, a part of the widget, stays in sight below them.
    // Its Window-menu entry (`menuTitle`, with its mnemonic, else the title) and `shortcut`
    // bring it to the front with the keyboard focus in it.
    QDockWidget* addDock(const QString& title, QWidget* widget, Qt::DockWidgetArea area = Qt::RightDockWidgetArea,
                         QWidget* pinned = nullptr, const QString& menuTitle = {}, const QKeySequence& shortcut = {});
    // A separate window or panel, shown and raised by its Window-menu entry (the title, with
    // its mnemonic) and its shortcut, which works in every window and closes it again while it
    // has the focus, as Escape and Ctrl+W do. The caller keeps it (a top-level widget without
    // a parent is fine); one without a parent is held above this window while it lives. A
    // panel hides while the application is inactive when "hidePanels" was on as its entry
    // showed it. It opens where PanelPlacement says.
    void addWindow(const QString& title, QWidget* window, bool isPanel = false, const QKeySequence& shortcut = {});
    // A panel opened by other means (the image window's buttons) opens where PanelPlacement says.
    void followPanel(QWidget* panel);

    // The size the window opens with when no saved layout fits: it fits a 1366 x 768 screen.
    static QSize defaultSize();
    // Puts the window at its default size with the docks in one tabbed column on the left, the
    // first dock in front, so that the centre has the room.
    void arrangeDefaultLayout();
    // At start, after the docks are in place: the saved geometry and dock layout, or the default
    // when there is none or it no longer fits a screen (or the docks have changed).
    void restoreLayout();
    // On quit: Qt's geometry and dock state, and the frame they were taken at, into the
    // preferences store (synchronised).
    void saveLayout();

    PreferencesDialog* preferencesDialog() const { return preferences_; }
    MessageLogWindow* messageLogWindow() const { return messageLog_; }
    PropertyBrowser* propertyBrowser() const { return propertyBrowser_; }
    QMenu* viewMenu() const { return viewMenu_; }
    QMenu* windowMenu() const { return windowMenu_; }

    // Quit from the menu (or a termination request): quits when the delegate allows it, with
    // the layout saved once, before any window closes.
    void quit();

    // ApplicationView
    bool titleVisible() const override;
    void setTitleVisible(bool visible) override;
    platform::Color backgroundColor() const override;
    void setBackgroundColor(const platform::Color& color) override;
    void beginAlert(const AlertSpec& alert, std::function<void(int button)> done) override;
    bool openURL(const std::string& address) override;
    void setToolTipDelay(int milliseconds) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildMenus();
    // Moves a floated dock (cut down if larger) so that its frame lies whole on the usable
    // area of the screen it is most on.
    void keepWholeOnScreen(QWidget& window) const;
    static void setApplicationShortcut(QAction* action, const QKeySequence& shortcut);

    ZTAppDelegate& delegate_;
    PreferencesDialog* preferences_;
    MessageLogWindow* messageLog_;
    PropertyBrowser* propertyBrowser_;
    QMenu* viewMenu_ = nullptr;
    QMenu* windowMenu_ = nullptr;
    QAction* docksSeparator_ = nullptr;
    std::vector<QDockWidget*> docks_;
    PanelPlacement* placement_;
    std::vector<QPointer<QWidget>> heldPanels_;
    // Started maximized: the size it had before, for when the user leaves the maximized state
    // (a window made maximized has no size of its own to go back to on every window system).
    std::optional<QRect> normalBeforeStart_;
    // Floated docks are shown again above this window once, at its first show.
    bool shownOnce_ = false;
    // Set while Qt closes the windows on quit, after the layout was saved.
    bool quitting_ = false;
};

} // namespace zeta::app
