/*
 * Keeps one panel in step with whether the user has gone to another application: it hides the
 * panel on leaving when its rule says so, and shows it again on return only if it hid it. The rule
 * is taken from "hidePanels" at each orderFront() and replaced when the panel's
 * kHidesOnDeactivateProperty changes, seen through an event filter. panel_ is a guarded pointer,
 * so calls after the panel is gone do nothing.
 */
#include "app/panel_hider.h"

#include "platform/constants.h"
#include "platform/gui/application_away.h"
#include "platform/gui/panel_hiding.h"

#include <QDynamicPropertyChangeEvent>
#include <QKeySequence>
#include <QShortcut>

namespace zeta::app {

namespace {

void focusFirstControl(QWidget* within) {
    // Goes once round the focus chain back to `within`, skipping widgets outside it; when no
    // control qualifies, the focus stays where it was.
    for (QWidget* next = within->nextInFocusChain(); next != within; next = next->nextInFocusChain()) {
        if (!within->isAncestorOf(next)) continue;
        if (next->isVisible() && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus) != 0) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

} // namespace

void closeWithPanelKeys(QWidget* window) {
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto* shortcut = new QShortcut(keys, window, window, &QWidget::close);
        // WindowShortcut: the keys act only while this window is the active one.
        shortcut->setContext(Qt::WindowShortcut);
    }
}

PanelHider::PanelHider(QWidget* panel) : QObject(panel), panel_(panel) {
    // Not the application's state itself: it turns inactive also while the window manager moves
    // one of its windows, the panel too.
    connect(&platform::ApplicationAway::of(), &platform::ApplicationAway::awayChanged, this,
            [this](bool away) { applicationStateChanged(away ? Qt::ApplicationInactive : Qt::ApplicationActive); });
    panel->installEventFilter(this);
    closeWithPanelKeys(panel);
}

bool PanelHider::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panel_ && event->type() == QEvent::DynamicPropertyChange &&
        static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == platform::kHidesOnDeactivateProperty)
        hides_ = panel_->property(platform::kHidesOnDeactivateProperty).toBool();
    return QObject::eventFilter(watched, event);
}

void PanelHider::orderFront() {
    // The panel is shown now, so there is no earlier hide left to undo on the next return.
    hides_ = DEFAULTS().boolForKey("hidePanels", true);
    hiddenForDeactivation_ = false;
    if (panel_ == nullptr) return;
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    // The first key typed in the panel goes to a control, not to the window around them.
    QWidget* focus = panel_->focusWidget();
    if (focus == nullptr || !focus->isVisible() || !focus->isEnabled()) focusFirstControl(panel_);
}

void PanelHider::applicationStateChanged(Qt::ApplicationState state) {
    if (panel_ == nullptr) return;
    if (state != Qt::ApplicationActive) {
        // Only a visible panel is marked, so one the user closed stays closed when the application
        // turns active again.
        if (hides_ && panel_->isVisible()) {
            hiddenForDeactivation_ = true;
            panel_->hide();
        }
    } else if (hiddenForDeactivation_) {
        hiddenForDeactivation_ = false;
        panel_->show();
    }
}

} // namespace zeta::app
