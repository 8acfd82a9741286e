/*
 * Builds the wheel window's form: a popup of wheels, a filter list and a notice line. The user's
 * choices go to the controller as indices. The controller sends state back through the WheelView
 * overrides, which refill the popups, set their tooltips and show the notice.
 */
#include "focus/wheel_widget.h"

#include "focus/notice_line.h"
#include "focus/popup_items.h"
#include "focus/wheel_controller.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>

namespace zeta::focus {

WheelWidget::WheelWidget(WheelController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    setObjectName("wheelWindow");
    auto* form = new QFormLayout(this);
    wheels_ = new QComboBox(this);
    filters_ = new QComboBox(this);
    // The filter list starts greyed; it takes clicks only once a showFilters call passes enabled.
    filters_->setEnabled(false);
    form->addRow(tr("Wheel"), wheels_);
    form->addRow(tr("Filter"), filters_);
    notice_ = makeNoticeLine(this, "wheelNoticeField", tr("Wheel notice"));
    form->addRow(notice_);
    // QComboBox::activated fires only on a user choice, not when showPopupItems sets the index in
    // code, so refilling a popup does not call back into the controller.
    connect(wheels_, &QComboBox::activated, this, [this](int index) { controller_.selectWheel(index); });
    connect(filters_, &QComboBox::activated, this, [this](int index) { controller_.filterAction(index); });
    // Done last: the binding hands this widget to the controller's setView, so any show call that
    // follows already finds both popups and the notice line built.
    binding_.bind(this);
}

void WheelWidget::showWheels(const std::vector<std::string>& titles, int selected, bool enabled) {
    showPopupItems(*wheels_, titles, selected, enabled);
}

void WheelWidget::showFilters(const std::vector<std::string>& names, int selected, bool enabled) {
    showPopupItems(*filters_, names, selected, enabled);
}

void WheelWidget::showHints(const std::string& wheels, const std::string& filters) {
    wheels_->setToolTip(QString::fromStdString(wheels));
    filters_->setToolTip(QString::fromStdString(filters));
}

void WheelWidget::showNotice(const std::string& text) {
    showNoticeLine(*notice_, text);
}

} // namespace zeta::focus
