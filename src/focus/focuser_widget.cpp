/*
 * Builds the focuser window's controls and relays between them and a FocuserController: clicks,
 * drags and typing go to the controller's action methods, and the controller's show calls put its
 * values back into the controls. showing_ is raised while those values are put in, so the signals
 * they fire are not sent back as user actions. The four step boxes take any text. Each keystroke
 * stores what the boxes read. A box's text is judged by typedSteps when the box is left; its last
 * good value is kept in taken_, so half-typed text stores that value instead, and the first box
 * still wrong is named under the form.
 */
#include "focus/focuser_widget.h"

#include "focus/focus_button.h"
#include "focus/focuser_controller.h"
#include "focus/limited_spin_box.h"
#include "focus/notice_line.h"
#include "focus/popup_items.h"
#include "focus/typed_steps.h"
#include "platform/gui/named_image.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace zeta::focus {

namespace {

// Caps the slider's positions: a span of 100 with an increment of 0.001 would ask for 100000, and
// showSpeedRange clamps that to 10000.
constexpr int kMaxSliderPositions = 10000;
// The upper limit every step box is judged against.
constexpr int kMaxSteps = 65535;

// No validator: one that refuses the key crossing a limit turns 700000 into 70000 unseen. The
// box's text is judged when it is left (typedSteps()).
QLineEdit* intField(const QString& name, int min, QWidget* parent) {
    // The box's name and lower limit ride on dynamic properties, so judged() can rebuild
    // typedSteps' arguments from the field alone.
    auto* field = new QLineEdit(parent);
    field->setMaximumWidth(90);
    field->setProperty("boxName", name);
    field->setProperty("boxMin", min);
    return field;
}

TypedSteps judged(const QLineEdit* field) {
    // The result's value is empty when the text is refused, and its problem then holds the words
    // shown under the form.
    return typedSteps(field->property("boxName").toString().toStdString(), field->text().toStdString(),
                      field->property("boxMin").toInt(), kMaxSteps);
}

// Only the number, with the problem text dropped; this is the test of whether a box holds a good
// number.
std::optional<int> readInt(const QLineEdit* field) {
    return judged(field).value;
}

void showInt(QLineEdit* field, std::optional<int> value) {
    if (!field) return;
    field->setText(value ? QString::number(*value) : QStringLiteral("N/A"));
}

} // namespace

// The general window passes no product, so rewind, forward and the rewind action stay null, and
// every later use of them checks first.
FocuserWidget::FocuserWidget(FocuserController& controller, QWidget* parent)
    : FocuserWidget(controller, nullptr, parent) {}

// The same object serves as both the controller and the product.
FocuserWidget::FocuserWidget(ZTFocuserController& controller, QWidget* parent)
    : FocuserWidget(controller, &controller, parent) {}

FocuserWidget::FocuserWidget(FocuserController& controller, ZTFocuserController* product, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName("focuserWindow");
    auto* layout = new QVBoxLayout(this);

    focusers_ = new QComboBox(this);
    focusers_->setAccessibleName(tr("Focuser"));
    layout->addWidget(focusers_);
    // activated fires only on a user's choice, so showFocusers filling the popup does not call
    // back into the controller.
    connect(focusers_, &QComboBox::activated, this, [this](int index) { controller_.selectFocuser(index); });

    // In, Stop and Out in one row, the multi-step moves below In and Out: five buttons in a
    // row would be wider than a laptop screen's dock.
    auto* moves = new QGridLayout;
    // Made in the order of the rows: Tab follows it.
    in_ = new FocusButton(tr("In"), Direction::Inward, this);
    stop_ = new QPushButton(tr("Stop"), this);
    connect(stop_, &QPushButton::clicked, this, [this] { controller_.stopAction(); });
    out_ = new FocusButton(tr("Out"), Direction::Outward, this);
    for (FocusButton* button : {in_, out_}) {
        // In and Out do not latch; in the product window, showControls holds them down for a move
        // in progress instead.
        button->setCheckable(false);
        button->setFocuserController(&controller_);
    }
    moves->addWidget(in_, 0, 0);
    moves->addWidget(stop_, 0, 1);
    moves->addWidget(out_, 0, 2);
    if (product) {
        rewind_ = new QPushButton(tr("Rewind"), this);
        moves->addWidget(rewind_, 1, 0);
        // The button and the menu action both run multiAction(true), and Forward runs
        // multiAction(false).
        connect(rewind_, &QPushButton::clicked, this, [product] { product->multiAction(true); });
        rewindAction_ = new QAction(tr("&Rewind Focuser"), this);
        rewindAction_->setObjectName("rewindMenu");
        connect(rewindAction_, &QAction::triggered, this, [product] { product->multiAction(true); });
        forward_ = new QPushButton(tr("Forward"), this);
        moves->addWidget(forward_, 1, 2);
        connect(forward_, &QPushButton::clicked, this, [product] { product->multiAction(false); });
    }
    layout->addLayout(moves);
    {
        autofocus_ = new QPushButton(tr("Autofocus"), this);
        autofocus_->setCheckable(true);
        connect(autofocus_, &QPushButton::clicked, this, [this] {
            controller_.autofocusAction();
            // Outside a preview the action does nothing: the click must not leave it on.
            autofocus_->setChecked(controller_.autofocusInProgress());
        });
        layout->addWidget(autofocus_);
    }

    auto* form = new QFormLayout;
    auto* speedRow = new QHBoxLayout;
    slider_ = new QSlider(Qt::Horizontal, this);
    speedField_ = new QLabel("--", this);
    speedField_->setMinimumWidth(40);
    // A LimitedSpinBox, so a typed speed beyond the range becomes the nearest limit instead of
    // losing a digit.
    stepper_ = new LimitedSpinBox(this);
    stepper_->setDecimals(2);
    stepper_->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    speedRow->addWidget(slider_, 1);
    speedRow->addWidget(speedField_);
    speedRow->addWidget(stepper_);
    form->addRow(tr("Speed"), speedRow);
    // Reports during a drag with released false; the release then sends the finished value.
    connect(slider_, &QSlider::sliderMoved, this, [this] { sliderMoved(false); });
    connect(slider_, &QSlider::sliderReleased, this, [this] { sliderMoved(true); });
    // valueChanged also fires during drags, where isSliderDown keeps it from doubling sliderMoved,
    // and on showSpeedRange's setValue, where showing_ holds it back.
    connect(slider_, &QSlider::valueChanged, this, [this] {
        // Keys, wheel and page clicks move it without a drag: one finished change.
        if (!showing_ && !slider_->isSliderDown()) sliderMoved(true);
    });
    // Each stepper change is sent at once as a finished change.
    connect(stepper_, &QDoubleSpinBox::valueChanged, this, [this](double value) { stepperChanged(value); });

    // Steps and backlash may be 0; the autofocus steps below must be at least 1.
    steps_ = intField(tr("Steps"), 0, this);
    backlash_ = intField(tr("Backlash"), 0, this);
    form->addRow(tr("Steps"), steps_);
    form->addRow(tr("Backlash"), backlash_);
    {
        initialStep_ = intField(tr("Initial step"), 1, this);
        finalStep_ = intField(tr("Final step"), 1, this);
        form->addRow(tr("Initial step"), initialStep_);
        form->addRow(tr("Final step"), finalStep_);
    }
    for (QLineEdit* field : {steps_, backlash_, initialStep_, finalStep_}) {
        if (!field) continue;
        // Each keystroke stores at once, while leaving the box judges it and takes its value.
        connect(field, &QLineEdit::textChanged, this, [this] { fieldsEdited(); });
        // The field is captured so that fieldFinished knows which box was left.
        connect(field, &QLineEdit::editingFinished, this, [this, field] { fieldFinished(field); });
    }
    inputProblem_ = new QLabel(this);
    inputProblem_->setAccessibleName(tr("Input problem"));
    inputProblem_->setWordWrap(true);
    inputProblem_->setStyleSheet("color: #c0392b;");
    // Hidden until showInputProblem gives it text.
    inputProblem_->setVisible(false);
    form->addRow(inputProblem_);
    layout->addLayout(form);

    // The light, then the position named by its label; both go while the focuser gives none.
    auto* stateRow = new QHBoxLayout;
    stateLight_ = new QLabel(this);
    stateLabel_ = new QLabel(this);
    state_ = new QLabel(this);
    stateLabel_->setBuddy(state_);
    stateRow->addWidget(stateLight_);
    stateRow->addWidget(stateLabel_);
    stateRow->addWidget(state_, 1);
    // Hides the label and value until the controller gives a position.
    showState({}, {});
    layout->addLayout(stateRow);
    autofocusNotice_ = makeNoticeLine(this, "autofocusNoticeField", tr("Autofocus notice"));
    layout->addWidget(autofocusNotice_);
    // Last, so that nothing moves as it comes and goes.
    notice_ = makeNoticeLine(this, "focuserNoticeField", tr("Focuser notice"));
    layout->addWidget(notice_);
    layout->addStretch(1);

    // Done last, after every control the show methods touch has been made.
    binding_.bind(this);
}

double FocuserWidget::sliderValue() const {
    // Linear from position 0 to the top: with min 0, max 2 and 200 positions, position 50 gives 0
    // + 2 × 50 / 200 = 0.5. The max with 1 keeps the division off zero.
    const int positions = std::max(slider_->maximum(), 1);
    return speedMin_ + (speedMax_ - speedMin_) * slider_->value() / positions;
}

void FocuserWidget::sliderMoved(bool released) {
    if (showing_) return;
    const double value = sliderValue();
    {
        // Blocked so the stepper's valueChanged does not run stepperChanged and send a second
        // speed action from the stepper.
        QSignalBlocker block(stepper_);
        stepper_->setValue(value);
    }
    controller_.speedAction(FocuserController::SpeedControl::Slider, value, released);
}

void FocuserWidget::stepperChanged(double value) {
    // The inverse of sliderValue: with min 0, max 2 and a maximum of 200, a value of 0.5 puts the
    // slider at lround(0.25 × 200) = 50. A zero span puts it at 0.
    if (showing_) return;
    {
        // Blocked so the slider's valueChanged does not send its own speed action.
        QSignalBlocker block(slider_);
        const double span = speedMax_ - speedMin_;
        slider_->setValue(span > 0 ? static_cast<int>(std::lround((value - speedMin_) / span * slider_->maximum()))
                                   : 0);
    }
    controller_.speedAction(FocuserController::SpeedControl::Stepper, value, false);
}

void FocuserWidget::fieldsEdited() {
    if (showing_) return;
    // A box said to be wrong is mended as soon as it holds a good number again.
    if (problemField_ && readInt(problemField_)) reviewInputProblem();
    storeSettings();
}

// Falls back to the box's entry in taken_, at the index boxIndex gives it.
std::optional<int> FocuserWidget::settingOf(QLineEdit* field) const {
    if (!field) return std::nullopt;
    if (const auto typed = readInt(field)) return typed;
    // Half-typed or refused: the box's last value taken stays in use.
    return taken_[static_cast<std::size_t>(boxIndex(field))];
}

int FocuserWidget::boxIndex(const QLineEdit* field) const {
    // Indices 0 to 3 match taken_ and the show methods; any field that is not one of the first
    // three maps to 3, the final step.
    return field == steps_ ? 0 : field == backlash_ ? 1 : field == initialStep_ ? 2 : 3;
}

void FocuserWidget::storeSettings() {
    const auto steps = settingOf(steps_);
    const auto backlash = settingOf(backlash_);
    if (!steps || !backlash) return; // "N/A": nothing to store
    // The autofocus steps may go as none, unlike steps and backlash.
    controller_.settingsAction(*steps, *backlash, settingOf(initialStep_), settingOf(finalStep_));
}

void FocuserWidget::fieldFinished(QLineEdit* field) {
    // A disabled box is skipped, since editingFinished can still fire when focus leaves it.
    if (showing_ || !field->isEnabled()) return;
    const TypedSteps typed = judged(field);
    if (!typed.value) {
        // What was stored while typing ("2" of "2.5") gives way to the last value taken.
        storeSettings();
        showInputProblem(field, typed.problem);
        return;
    }
    // Remembered so that later half-typed text in this box stores this value.
    taken_[static_cast<std::size_t>(boxIndex(field))] = typed.value;
    // Shown as taken ("+12" or " 12 " as 12).
    if (const QString taken = QString::number(*typed.value); field->text() != taken) {
        // showing_ keeps the textChanged from this setText from storing again through
        // fieldsEdited.
        showing_ = true;
        field->setText(taken);
        showing_ = false;
    }
    // Only the box that was named can clear the notice; another wrong box may then be named.
    if (problemField_ == field) reviewInputProblem();
}

void FocuserWidget::reviewInputProblem() {
    // Another box left wrong is said next; the one being typed in is not judged yet.
    for (QLineEdit* field : {steps_, backlash_, initialStep_, finalStep_}) {
        // Boxes are looked at in the order steps, backlash, initial step, final step, and disabled
        // boxes are passed over.
        if (!field || !field->isEnabled() || field->hasFocus()) continue;
        if (const TypedSteps typed = judged(field); !typed.value) return showInputProblem(field, typed.problem);
    }
    showInputProblem(nullptr, {});
}

void FocuserWidget::showInputProblem(QLineEdit* field, const std::string& text) {
    // Kept so that fieldsEdited reviews again as soon as this box reads good.
    problemField_ = field;
    inputProblem_->setText(QString::fromStdString(text));
    inputProblem_->setVisible(!text.empty());
}

void FocuserWidget::showFocusers(const std::vector<std::string>& titles, int selected, bool enabled) {
    showPopupItems(*focusers_, titles, selected, enabled);
}

void FocuserWidget::showControls(const FocuserControls& c) {
    in_->setEnabled(c.moveEnabled);
    out_->setEnabled(c.moveEnabled);
    if (rewind_) rewind_->setEnabled(c.multiEnabled);
    if (forward_) forward_->setEnabled(c.multiEnabled);
    if (autofocus_) {
        autofocus_->setEnabled(c.autofocusEnabled);
        // setChecked does not emit clicked, so this does not run autofocusAction again.
        autofocus_->setChecked(c.autofocusOn);
        autofocus_->setToolTip(QString::fromStdString(c.autofocusHint));
    }
    // The menu item runs what Rewind runs: off whenever the button is.
    if (rewindAction_) rewindAction_->setEnabled(c.multiEnabled);
    // Only the product window has rewind_, so this tells the two windows apart.
    if (rewind_) {
        // The product window shows a move in progress on its button.
        in_->setDown(c.inOn || in_->isPressed());
        out_->setDown(c.outOn || out_->isPressed());
    }
    stop_->setEnabled(c.stopEnabled);
    slider_->setEnabled(c.speedEnabled);
    stepper_->setEnabled(c.speedEnabled);
    steps_->setEnabled(c.stepsEnabled);
    backlash_->setEnabled(c.stepsEnabled);
    if (initialStep_) initialStep_->setEnabled(c.autofocusStepsEnabled);
    if (finalStep_) finalStep_->setEnabled(c.autofocusStepsEnabled);
    // A greyed control says why.
    const auto tip = [](QWidget* widget, const std::string& text) {
        if (widget) widget->setToolTip(QString::fromStdString(text));
    };
    tip(focusers_, c.focusersHint);
    // The general window's null rewind and forward buttons are skipped by tip's null check.
    for (QWidget* move : std::initializer_list<QWidget*>{in_, out_, rewind_, forward_})
        tip(move, c.moveHint);
    tip(stop_, c.stopHint);
    tip(slider_, c.speedHint);
    tip(stepper_, c.speedHint);
    tip(steps_, c.stepsHint);
    tip(backlash_, c.stepsHint);
    tip(initialStep_, c.autofocusStepsHint);
    tip(finalStep_, c.autofocusStepsHint);
}

void FocuserWidget::showSpeedRange(double min, double max, double value, double increment) {
    // Raised so the slider's and stepper's signals from the calls below are not taken as user
    // changes.
    showing_ = true;
    speedMin_ = min;
    // A max below min collapses to min, and an increment of 0 or less becomes 1. For example, min
    // 0, max 2, increment 0.01 and value 0.5 give 200 positions with the slider at 50.
    speedMax_ = std::max(min, max);
    speedIncrement_ = increment > 0 ? increment : 1;
    const double span = speedMax_ - speedMin_;
    const int positions = std::clamp(static_cast<int>(std::lround(span / speedIncrement_)), 1, kMaxSliderPositions);
    slider_->setRange(0, positions);
    // With a zero span there is a single position, and the slider sits at the top.
    slider_->setValue(span > 0 ? static_cast<int>(std::lround((value - speedMin_) / span * positions)) : positions);
    stepper_->setRange(speedMin_, speedMax_);
    stepper_->setSingleStep(speedIncrement_);
    stepper_->setValue(value);
    showing_ = false;
}

void FocuserWidget::showSpeedText(const std::string& text) {
    speedField_->setText(QString::fromStdString(text));
}

void FocuserWidget::showSteps(std::optional<int> steps, std::optional<int> backlash) {
    showing_ = true;
    showInt(steps_, steps);
    showInt(backlash_, backlash);
    // The controller's values become the last taken, so half-typed text falls back to them.
    taken_[0] = steps;
    taken_[1] = backlash;
    showing_ = false;
}

void FocuserWidget::showAutofocusSteps(std::optional<int> initialStep, std::optional<int> finalStep) {
    showing_ = true;
    showInt(initialStep_, initialStep);
    showInt(finalStep_, finalStep);
    // Indices 2 and 3 are the autofocus steps, as in boxIndex.
    taken_[2] = initialStep;
    taken_[3] = finalStep;
    showing_ = false;
}

void FocuserWidget::showState(const std::string& label, const std::string& text) {
    const QString name = QString::fromStdString(label);
    // "Position" shows as "Position:"; an empty label gets no colon.
    stateLabel_->setText(name.isEmpty() ? QString() : name + ':');
    state_->setAccessibleName(name);
    state_->setText(QString::fromStdString(text));
    // Both go on the text alone, so a label with an empty text stays hidden.
    stateLabel_->setVisible(!text.empty());
    state_->setVisible(!text.empty());
}

void FocuserWidget::showAutofocusNotice(const std::string& text) {
    showNoticeLine(*autofocusNotice_, text);
}

void FocuserWidget::showNotice(const std::string& text) {
    showNoticeLine(*notice_, text);
}

void FocuserWidget::showStateImage(std::string_view name) {
    // Kept for stateImageName(); the pixmap itself does not keep the name.
    stateImage_ = std::string(name);
    stateLight_->setPixmap(QPixmap::fromImage(zeta::platform::namedImage(name, 14)));
}

} // namespace zeta::focus
