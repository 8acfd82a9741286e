#include "app/main_window.h"

#include "app/app_style.h"
#include "app/floating_place.h"
#include "app/message_log_window.h"
#include "app/panel_hider.h"
#include "app/panel_placement.h"
#include "app/preferences_dialog.h"
#include "app/property_browser.h"
#include "app/server_state_label.h"
#include "app/zt_app_delegate.h"
#include "image_window/focus_panel_widgets.h"
#include "platform/constants.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDockWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <optional>
#include <variant>

namespace zeta::app {

namespace {

// Bumped when the docks change in a way an older saved state would not fit.
constexpr int kLayoutVersion = 1;
constexpr int kDefaultDockWidth = 330;

// A popup as wide as its longest entry (a camera's name, a white balance) would widen the dock
// past a laptop screen: in a dock it takes the row's width, and its list still shows entries whole.
void fitPopupsToDock(QWidget* widget) {
    for (QComboBox* popup : widget->findChildren<QComboBox*>())
        popup->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
}

// The first control a Tab in the widget would reach.
void focusFirstControl(QWidget* within) {
    for (QWidget* next = within->nextInFocusChain(); next != within; next = next->nextInFocusChain()) {
        if (!within->isAncestorOf(next)) continue;
        if (next->isVisible() && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus) != 0) {
            // Put there from the keyboard: the control shows the focus mark as after a Tab.
            within->window()->setAttribute(Qt::WA_KeyboardFocusChange);
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

// A dock's scroll area: it scrolls down, never sideways. It is never narrower than the
// controls it holds, so the dock takes their width instead of hiding some behind a scroll bar.
class DockScrollArea final : public QScrollArea {
public:
    explicit DockScrollArea(QWidget* widget) {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // No tab stop of its own (it would show no mark): Tab goes to the controls, and the
        // area scrolls to show the one that has the focus.
        setFocusPolicy(Qt::NoFocus);
        setWidget(widget);
        fitPopupsToDock(widget);
        widget->installEventFilter(this);
        // The bar's room is kept while it is hidden: the controls narrowed as it came (a long
        // line in the part pinned below made the dock scroll) and moved under the pointer.
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this,
                [this](int min, int max) { keepBarRoom(max > min); });
        keepBarRoom(false);
    }

    QSize minimumSizeHint() const override {
        const QSize least = QScrollArea::minimumSizeHint();
        if (widget() == nullptr) return least;
        const int bar = verticalScrollBar()->sizeHint().width();
        return {std::max(least.width(), widget()->minimumSizeHint().width() + bar + 2 * frameWidth()), least.height()};
    }

private:
    void keepBarRoom(bool barShown) {
        setViewportMargins(0, 0, barShown ? 0 : verticalScrollBar()->sizeHint().width(), 0);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The controls changed what they need (a camera with wider popups, a row shown).
        if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

// A window's own shortcut closes it again while it has the focus, as Escape does; anywhere
// else, and from the menu, its entry brings it to the front.
class ClosedByOwnShortcut final : public QObject {
public:
    ClosedByOwnShortcut(QAction* entry, QWidget* window) : QObject(entry), window_(window) {
        entry->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Shortcut && window_ != nullptr && window_->isVisible() &&
            window_->isActiveWindow()) {
            window_->close();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<QWidget> window_;
};

} // namespace

MainWindow::MainWindow(ZTAppDelegate& delegate, QWidget* parent)
    : QMainWindow(parent), delegate_(delegate),
      preferences_(new PreferencesDialog(delegate.driversController(), delegate.servicesController(),
                                         delegate.serverStateController(), this)),
      messageLog_(new MessageLogWindow(delegate.messagesController(), this)),
      propertyBrowser_(new PropertyBrowser(delegate.indigo(), delegate.propertiesController(), this)),
      placement_(new PanelPlacement(*this)) {
    setObjectName("mainWindow");
    setWindowTitle(QString::fromStdString(APP_NAME()));
    setDockNestingEnabled(true);
    // The image window's place until it is plugged in.
    auto* empty = new QWidget(this);
    empty->setObjectName("emptyCentralView");
    setCentralWidget(empty);
    setAutoFillBackground(true);
    resize(defaultSize());

    connect(preferences_, &PreferencesDialog::okClicked, this, [this] { delegate_.preferencesOK(); });
    connect(preferences_, &PreferencesDialog::cancelClicked, this, [this] { delegate_.preferencesCancel(); });
    buildMenus();
    // At the menu bar's end: always there, so nothing moves when it changes.
    menuBar()->setCornerWidget(
        new ServerStateLabel(delegate.serverStateController(), ServerStateLabel::Place::Window, menuBar()));

    delegate_.setWindow(this);
    delegate_.setPreferencePanel(preferences_);
}

MainWindow::~MainWindow() {
    // The panels this window holds above itself belong to their callers, who delete them.
    for (const QPointer<QWidget>& panel : heldPanels_) {
        if (panel != nullptr) panel->setParent(nullptr);
    }
    delegate_.setWindow(nullptr);
    delegate_.setPreferencePanel(nullptr);
}

void MainWindow::buildMenus() {
    // Every menu and entry has a mnemonic (Alt+letter), F10 opens the first menu, and the
    // shortcuts work in every window of the application, the panels too.
    QMenu* app = menuBar()->addMenu("&" + QString::fromStdString(APP_NAME()));
    QAction* prefs = app->addAction(tr("&Preferences..."), this, [this] { delegate_.preferences(); });
    prefs->setObjectName("preferencesAction");
    prefs->setMenuRole(QAction::PreferencesRole);
    setApplicationShortcut(prefs, QKeySequence(tr("Ctrl+,")));
    app->addAction(tr("&Reset preferences..."), this, [this] { delegate_.resetPrefs(); })
        ->setObjectName("resetPrefsAction");
    app->addSeparator();
    QAction* quitAction =
        app->addAction(tr("&Quit %1").arg(QString::fromStdString(APP_NAME())), this, [this] { quit(); });
    quitAction->setObjectName("quitAction");
    quitAction->setMenuRole(QAction::QuitRole);
    setApplicationShortcut(quitAction, QKeySequence(tr("Ctrl+Q")));

    viewMenu_ = menuBar()->addMenu(tr("&View"));
    viewMenu_->setObjectName("viewMenu");
    viewMenu_->addAction(tr("Toggle &Title"), this, [this] { delegate_.toggleTitle(); })
        ->setObjectName("toggleTitleAction");

    windowMenu_ = menuBar()->addMenu(tr("&Window"));
    windowMenu_->setObjectName("windowMenu");
    docksSeparator_ = windowMenu_->addSeparator();
    addWindow(tr("&Message Log"), messageLog_, false, QKeySequence(tr("Ctrl+Shift+L")));
    QAction* properties =
        windowMenu_->addAction(tr("P&roperties"), propertyBrowser_, [browser = propertyBrowser_] { browser->panel(); });
    properties->setObjectName("propertiesPanelAction");
    setApplicationShortcut(properties, QKeySequence(tr("Ctrl+Shift+P")));
    new ClosedByOwnShortcut(properties, propertyBrowser_);
    if (propertyBrowser_->windowTitle().isEmpty()) propertyBrowser_->setWindowTitle(tr("Properties"));
    placement_->follow(propertyBrowser_);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    QAction* helpAction =
        help->addAction(tr("%1 &Help").arg(QString::fromStdString(APP_NAME())), this, [this] { delegate_.showHelp(); });
    helpAction->setObjectName("showHelpAction");
    setApplicationShortcut(helpAction, QKeySequence(Qt::Key_F1));

    // The menu-bar key of the desktop's other applications opens the first menu here too.
    auto* openMenus = new QAction(this);
    openMenus->setObjectName("openMenusAction");
    connect(openMenus, &QAction::triggered, this, [this] {
        const QList<QAction*> menus = menuBar()->actions();
        if (!menus.isEmpty()) menuBar()->setActiveAction(menus.first());
    });
    setApplicationShortcut(openMenus, QKeySequence(Qt::Key_F10));
    addAction(openMenus);
}

void MainWindow::setApplicationShortcut(QAction* action, const QKeySequence& shortcut) {
    if (shortcut.isEmpty()) return;
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::ApplicationShortcut);
}

void MainWindow::setCentralView(QWidget* view) {
    if (view == nullptr) return;
    setCentralWidget(view);
}

QDockWidget* MainWindow::addDock(const QString& title, QWidget* widget, Qt::DockWidgetArea area, QWidget* pinned,
                                 const QString& menuTitle, const QKeySequence& shortcut) {
    auto* dock = new QDockWidget(title, this);
    dock->setObjectName(title + " dock");
    // A dock lower than its controls scrolls rather than taking the image's room.
    auto* scroll = new DockScrollArea(widget);
    scroll->setObjectName(title + " scroll");
    if (pinned == nullptr) {
        dock->setWidget(scroll);
    } else {
        if (QLayout* held = pinned->parentWidget() ? pinned->parentWidget()->layout() : nullptr)
            held->removeWidget(pinned);
        fitPopupsToDock(pinned);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        const QMargins margins = widget->layout() ? widget->layout()->contentsMargins() : QMargins();
        column->setContentsMargins(0, 0, 0, margins.bottom());
        column->addWidget(scroll, 1);
        auto* below = new QHBoxLayout;
        below->setContentsMargins(margins.left(), 0, margins.right(), 0);
        below->addWidget(pinned);
        column->addLayout(below);
        dock->setWidget(content);
    }
    addDockWidget(area, dock);
    docks_.push_back(dock);
    connect(dock, &QDockWidget::topLevelChanged, dock, [dock](bool floating) {
        if (floating) FloatingPlace::keep(*dock);
    });
    // Docks come first in the menu. Their entry brings the dock to the front (shown again
    // after it was closed, or raised from behind another dock's tab) with the keyboard focus
    // on its first control.
    auto* show = new QAction(menuTitle.isEmpty() ? title : menuTitle, windowMenu_);
    show->setObjectName(title + " dockAction");
    connect(show, &QAction::triggered, dock, [dock] {
        dock->show();
        dock->raise();
        dock->activateWindow();
        focusFirstControl(dock);
    });
    setApplicationShortcut(show, shortcut);
    windowMenu_->insertAction(docksSeparator_, show);
    return dock;
}

void MainWindow::addWindow(const QString& title, QWidget* window, bool isPanel, const QKeySequence& shortcut) {
    if (window == nullptr) return;
    if (window->windowTitle().isEmpty()) window->setWindowTitle(QString(title).remove('&'));
    if (window->parentWidget() == nullptr) {
        // The window system keeps a tool window above the window it belongs to: a click on the
        // image must not bury the panel or window (and send the next click meant for it to the
        // image).
        window->setParent(this, Qt::Tool);
        heldPanels_.emplace_back(window);
    }
    placement_->follow(window);
    QAction* entry = nullptr;
    // Panels (tool windows) open through their panel: action, which makes them hide while the
    // application is inactive when "hidePanels" says so; the focus panels keep their own rule.
    if (auto* focusPanel = qobject_cast<FocusPanel*>(window)) {
        entry = windowMenu_->addAction(title, window, [focusPanel] {
            focusPanel->setHidesOnDeactivate(DEFAULTS().boolForKey("hidePanels", true));
            focusPanel->orderFront();
        });
    } else if (isPanel) {
        auto* hider = new PanelHider(window);
        entry = windowMenu_->addAction(title, window, [hider] { hider->orderFront(); });
    } else {
        // Not hidden with the application, but closed by the keys that close a panel.
        closeWithPanelKeys(window);
        entry = windowMenu_->addAction(title, window, [window] {
            window->show();
            window->raise();
            window->activateWindow();
        });
    }
    setApplicationShortcut(entry, shortcut);
    if (!shortcut.isEmpty()) new ClosedByOwnShortcut(entry, window);
}

void MainWindow::followPanel(QWidget* panel) {
    placement_->follow(panel);
}

QSize MainWindow::defaultSize() {
    // Room for a window frame, a panel and a dock of the desktop on a 1366 x 768 screen.
    return {1320, 680};
}

void MainWindow::arrangeDefaultLayout() {
    resize(defaultSize());
    if (docks_.empty()) return;
    QDockWidget* first = docks_.front();
    for (QDockWidget* dock : docks_) {
        dock->setFloating(false);
        dock->show();
        addDockWidget(Qt::LeftDockWidgetArea, dock);
    }
    for (std::size_t i = 1; i < docks_.size(); ++i)
        tabifyDockWidget(first, docks_[i]);
    first->raise();
    resizeDocks({first}, {kDefaultDockWidth}, Qt::Horizontal);
}

void MainWindow::restoreLayout() {
    arrangeDefaultLayout();
    const auto bytes = [](const char* key) -> std::optional<QByteArray> {
        const auto value = DEFAULTS().objectForKey(key);
        const auto* data = value ? std::get_if<platform::DefaultsData>(&*value) : nullptr;
        if (data == nullptr) return std::nullopt;
        return QByteArray(data->bytes.data(), static_cast<qsizetype>(data->bytes.size()));
    };
    const auto geometry = bytes("mainWindowGeometry");
    const auto state = bytes("mainWindowState");
    const auto frame = parseFrame(DEFAULTS().stringForKey("mainWindowFrame", ""));
    if (!geometry || !state || !frame || !fitsAScreen(*frame)) return;
    if (!restoreGeometry(*geometry)) {
        arrangeDefaultLayout();
        return;
    }
    if (DEFAULTS().boolForKey("mainWindowMaximized", false)) {
        normalBeforeStart_ = normalGeometry();
        setWindowState(windowState() | Qt::WindowMaximized);
    }
    // Another set of docks (or another version of the layout) is refused whole by Qt.
    if (!restoreState(*state, kLayoutVersion)) arrangeDefaultLayout();
}

void MainWindow::saveLayout() {
    const QByteArray geometry = saveGeometry();
    const QByteArray state = saveState(kLayoutVersion);
    // Maximized, the frame is the screen's (with its border, more than the screen): the one
    // kept is the frame the window has when it is not, which the next start checks.
    const bool maximized = isMaximized() || isFullScreen();
    QRect frame = frameGeometry();
    if (maximized) {
        const QRect inner = QWidget::geometry();
        const QMargins border(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                              frame.bottom() - inner.bottom());
        frame = normalGeometry().marginsAdded(border);
    }
    DEFAULTS().setBool(maximized, "mainWindowMaximized");
    DEFAULTS().setObject(platform::DefaultsData{geometry.toStdString()}, "mainWindowGeometry");
    DEFAULTS().setObject(platform::DefaultsData{state.toStdString()}, "mainWindowState");
    DEFAULTS().setObject(frameText(frame), "mainWindowFrame");
    placement_->save();
    DEFAULTS().synchronize();
}

void MainWindow::quit() {
    if (!delegate_.applicationShouldTerminate()) return;
    saveLayout();
    // Qt closes every window as it quits, a floated dock perhaps before this one: the layout
    // kept is the one saved above, as the user last saw it.
    const QScopedValueRollback quitting(quitting_, true);
    QCoreApplication::quit();
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange || !normalBeforeStart_ || isMaximized() || isFullScreen() ||
        isMinimized())
        return;
    const QRect normal = *normalBeforeStart_;
    normalBeforeStart_.reset();
    setGeometry(normal);
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    // A dock floated in the last run shows before this window is there to belong to: the
    // window manager, which met the dock first, stacks it as any other window, under this one
    // at the first click here. Shown again once this window is, it is kept above it, and whole
    // on the screen, title bar included, wherever it was left.
    QMetaObject::invokeMethod(
        this,
        [this] {
            for (QDockWidget* dock : docks_) {
                QWindow* floating = dock->isFloating() ? dock->windowHandle() : nullptr;
                if (floating == nullptr || !dock->isVisible()) continue;
                floating->setTransientParent(windowHandle());
                dock->hide();
                keepWholeOnScreen(*dock);
                dock->show();
                FloatingPlace::keep(*dock);
            }
        },
        Qt::QueuedConnection);
}

void MainWindow::keepWholeOnScreen(QWidget& window) const {
    // Until the window manager has framed it, a decorated window gets this window's frame.
    QMargins decoration = decorationOf(window);
    if (decoration.isNull() && !window.windowFlags().testFlag(Qt::FramelessWindowHint))
        decoration = decorationOf(*this);
    const QRect frame = window.geometry().marginsAdded(decoration);
    const QRect whole = insideArea(frame, usableAreaFor(frame));
    if (whole != frame) window.setGeometry(whole.marginsRemoved(decoration));
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (quitting_) {
        event->accept();
        return;
    }
    if (!delegate_.windowShouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
    saveLayout();
    // Closing the main window quits, whatever other windows are open.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool MainWindow::titleVisible() const {
    return !windowTitle().trimmed().isEmpty();
}

void MainWindow::setTitleVisible(bool visible) {
    // A blank, not an empty title: the window system shows the application's name for an
    // empty one, and the toggle would change nothing that can be seen.
    setWindowTitle(visible ? QString::fromStdString(APP_NAME()) : QStringLiteral(" "));
}

void MainWindow::setToolTipDelay(int milliseconds) {
    applyToolTipDelay(milliseconds);
}

platform::Color MainWindow::backgroundColor() const {
    const QColor color = palette().color(QPalette::Window);
    return {color.redF(), color.greenF(), color.blueF(), color.alphaF()};
}

void MainWindow::setBackgroundColor(const platform::Color& color) {
    QPalette colors = palette();
    colors.setColor(QPalette::Window,
                    QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                                     static_cast<float>(color.blue), static_cast<float>(color.alpha)));
    setPalette(colors);
}

void MainWindow::beginAlert(const AlertSpec& alert, std::function<void(int button)> done) {
    auto* box = new QMessageBox(this);
    box->setObjectName("alert");
    box->setIcon(alert.style == AlertSpec::Style::Critical ? QMessageBox::Critical : QMessageBox::Warning);
    box->setText(QString::fromStdString(alert.message));
    box->setInformativeText(QString::fromStdString(alert.informativeText));
    std::vector<QAbstractButton*> buttons;
    for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
        const auto role = i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole;
        buttons.push_back(box->addButton(QString::fromStdString(alert.buttons[i]), role));
    }
    if (alert.defaultButton < buttons.size())
        box->setDefaultButton(qobject_cast<QPushButton*>(buttons[alert.defaultButton]));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [box, buttons, done = std::move(done)](int) {
        int index = -1;
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (box->clickedButton() == buttons[i]) index = static_cast<int>(i);
        }
        if (done) done(index);
    });
    box->open();
}

bool MainWindow::openURL(const std::string& address) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) return false;
    return QDesktopServices::openUrl(url);
}

} // namespace zeta::app
