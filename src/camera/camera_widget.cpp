/*
 * Builds the camera window's form and connects it to the CameraController in both directions. The
 * constructor creates every row and wires each popup, box, slider and stepper to a controller
 * action, then registers itself with setView; the destructor unregisters it. The controller pushes
 * camera state back through the show and set methods, most of which block the widget's signals so
 * a programmatic change is not taken for the user's. The offset, gain and gamma groups each pair
 * an integer slider with a stepper through a per-group scale. Typed numbers read back as NaN when
 * the text is not a number.
 */
#include "camera/camera_widget.h"

#include "camera/camera_controller.h"
#include "focus/limited_spin_box.h"
#include "platform/constants.h"
#include "platform/gui/named_image.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>

namespace zeta::camera {

namespace {

// An editable popup whose list only offers values: typed text is never completed to the first
// entry it starts ("3" frames must not become 30).
QComboBox* typedCombo(const char* name) {
    auto* combo = new QComboBox;
    combo->setObjectName(name);
    combo->setEditable(true);
    // NoInsert keeps a typed value in the edit line only; it is never added to the list of offered
    // values.
    combo->setInsertPolicy(QComboBox::NoInsert);
    // Without a completer, typing "3" stays "3" instead of being completed to a longer entry that
    // starts with it.
    combo->setCompleter(nullptr);
    return combo;
}

} // namespace

// The text is trimmed first, so " 5 " reads as 5; empty or non-numeric text such as "abc" gives
// NaN, which callers can tell from any real value with std::isnan.
double typedNumber(const QComboBox* combo) {
    bool ok = false;
    const double value = combo->currentText().trimmed().toDouble(&ok);
    return ok ? value : std::numeric_limits<double>::quiet_NaN();
}

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// Ten significant digits in 'g' form: 1 shows as "1", 0.001 as "0.001", and no trailing zeros are
// added.
QString number(double value) {
    return QString::number(value, 'g', 10);
}

// Each entry shows its title and carries the switch name as item data, which selectedName reads
// back; the signal blocker keeps the refill from reaching the popup's connections, and a selected
// of -1 leaves no entry chosen.
void fillSwitchPopup(QComboBox* popup, const std::vector<SwitchEntry>& entries, int selected) {
    const QSignalBlocker block(popup);
    popup->clear();
    for (const SwitchEntry& entry : entries)
        popup->addItem(text(entry.title), text(entry.name));
    popup->setCurrentIndex(selected);
}

// Returns the chosen entry's switch name (its item data), not the title shown; nullopt when no
// entry is chosen (index -1).
std::optional<std::string> selectedName(QComboBox* popup) {
    if (popup->currentIndex() < 0) return std::nullopt;
    return popup->currentData().toString().toStdString();
}

// The pixmap carries no name, so the image's name is also kept on the label as its statusImage
// property.
void showImage(QLabel* label, std::string_view name) {
    label->setPixmap(QPixmap::fromImage(zeta::platform::namedImage(name)));
    label->setProperty("statusImage", QString::fromUtf8(name.data(), static_cast<int>(name.size())));
}

} // namespace

CameraWidget::CameraWidget(CameraController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    setObjectName("cameraWindow");
    auto* form = new QFormLayout(this);

    auto* cameraRow = new QHBoxLayout;
    cameras_ = new QComboBox;
    cameras_->setObjectName("camerasPopUp");
    cameras_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Shown while no camera is chosen (index -1), such as after showCameras with selected -1.
    cameras_->setPlaceholderText(tr("No camera"));
    state_ = new QLabel;
    state_->setObjectName("imagerStateImage");
    cameraRow->addWidget(cameras_, 1);
    cameraRow->addWidget(state_);
    form->addRow(tr("Camera:"), cameraRow);

    // Wrapped, not cut: every figure of the line matters, and the dock stays narrow.
    ccd_ = new QLabel;
    ccd_->setWordWrap(true);
    ccd_->setObjectName("ccdField");
    form->addRow(tr("Sensor:"), ccd_);

    modes_ = new QComboBox;
    modes_->setObjectName("modesPopUp");
    form->addRow(tr("Mode:"), modes_);
    frameTypes_ = new QComboBox;
    frameTypes_->setObjectName("frameTypesPopUp");
    form->addRow(tr("Frame type:"), frameTypes_);
    binning_ = new QComboBox;
    binning_->setObjectName("binningPopUp");
    form->addRow(tr("Binning:"), binning_);
    frameRow_ = new QWidget(this);
    auto* frameBoxes = new QHBoxLayout(frameRow_);
    frameBoxes->setContentsMargins(0, 0, 0, 0);
    const std::pair<const char*, QString> frameNames[] = {{"frameLeftField", tr("Frame X")},
                                                          {"frameTopField", tr("Frame Y")},
                                                          {"frameWidthField", tr("Frame width")},
                                                          {"frameHeightField", tr("Frame height")}};
    // The loop pairs frame_ with frameNames by index: box 0 is left (X), 1 top (Y), 2 width, 3
    // height, the order showSensor and typedFrame also use.
    for (std::size_t i = 0; i < frame_.size(); ++i) {
        frame_[i] = new QLineEdit;
        frame_[i]->setObjectName(frameNames[i].first);
        frame_[i]->setAccessibleName(frameNames[i].second);
        frame_[i]->setPlaceholderText(frameNames[i].second);
        frameBoxes->addWidget(frame_[i]);
        // Tabbing through the row without typing sends nothing.
        connect(frame_[i], &QLineEdit::editingFinished, this, [this, box = frame_[i]] {
            if (!box->isModified()) return;
            // Cleared before the action so a second editingFinished without new typing (focus loss
            // after Enter) sends nothing again.
            box->setModified(false);
            controller_.frameAction();
        });
    }
    form->addRow(tr("Frame:"), frameRow_);

    durations_ = typedCombo("durationsCombo");
    for (double seconds : EXPOSURE_TIMES())
        durations_->addItem(number(seconds));
    // One second is shown until restoreDuration puts in the duration stored for the camera.
    durations_->setCurrentText("1");
    auto* durationRow = new QHBoxLayout;
    durationHint_ = new QLabel;
    durationHint_->setObjectName("durationHintField");
    durationHint_->setAccessibleName(tr("Duration hint"));
    durationHint_->setWordWrap(true);
    durationHint_->setVisible(false);
    // The hint wraps beside the box; without a floor the box gives it all its width and
    // shrinks to its arrow.
    durations_->setMinimumContentsLength(4);
    durations_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    durationRow->addWidget(durations_);
    durationRow->addWidget(durationHint_, 1);
    form->addRow(tr("Duration (s):"), durationRow);

    // The groups must be built before the rows below: each slider's parent widget is the row box
    // that buildGroup creates and lays out.
    for (Group group : {Group::Offset, Group::Gain, Group::Gamma})
        buildGroup(group);
    form->addRow(tr("Offset:"), slider(Group::Offset)->parentWidget());
    form->addRow(tr("Gain:"), slider(Group::Gain)->parentWidget());
    form->addRow(tr("Gamma:"), slider(Group::Gamma)->parentWidget());

    coolerLabel_ = new QLabel(tr("Cooler (°C):"));
    coolerLabel_->setObjectName("coolerLabelField");
    auto* coolerRow = new QHBoxLayout;
    cooler_ = typedCombo("coolerCombo");
    // Room for a set-point such as "-25.5" however narrow the dock.
    cooler_->setMinimumContentsLength(7);
    coolerState_ = new QLabel;
    coolerState_->setObjectName("coolerStateField");
    // The label beside the row names the setpoint box; the reading needs a name of its own.
    coolerState_->setAccessibleName(tr("Cooler state"));
    coolerImage_ = new QLabel;
    coolerImage_->setObjectName("coolerStateImage");
    coolerRow->addWidget(cooler_);
    coolerRow->addWidget(coolerState_, 1);
    coolerRow->addWidget(coolerImage_);
    form->addRow(coolerLabel_, coolerRow);

    counts_ = typedCombo("countsCombo");
    for (int frames : FRAME_COUNTS())
        counts_->addItem(QString::number(frames));
    form->addRow(tr("Frames:"), counts_);
    timelapses_ = typedCombo("timelapsesCombo");
    form->addRow(tr("Interval (s):"), timelapses_);
    nameTemplate_ = new QLineEdit;
    nameTemplate_->setObjectName("nameTemplateField");
    form->addRow(tr("Name:"), nameTemplate_);

    // The run's state is no row of the form: the window puts it beside the buttons that start
    // a run, where it stays in sight.
    runState_ = new QWidget(this);
    runState_->setObjectName("runStateRow");
    auto* progressRow = new QHBoxLayout(runState_);
    progressRow->setContentsMargins(0, 0, 0, 0);
    progress_ = new QProgressBar;
    progress_->setObjectName("imagerProgressIndicator");
    // Thousandths of the whole run, matching showProgress, which scales its fraction by 1000.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    // Its room is kept while no exposure runs: the words beside it stay where they are, and the
    // buttons above them too, as it comes and goes.
    QSizePolicy keepRoom = progress_->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    progress_->setSizePolicy(keepRoom);
    progress_->setVisible(false);
    fps_ = new QLabel;
    fps_->setObjectName("fpsField");
    fps_->setAccessibleName(tr("Frame rate"));
    batch_ = new QLabel;
    batch_->setObjectName("batchField");
    batch_->setAccessibleName(tr("Frames taken"));
    progressRow->addWidget(progress_, 1);
    progressRow->addWidget(fps_);
    // "--/--" alone says nothing: the count is named.
    progressRow->addWidget(new QLabel(tr("Frames taken:")));
    progressRow->addWidget(batch_);
    // No row of the form either: a line that came under Name pushed every row below it down.
    problem_ = new QLabel(this);
    problem_->setObjectName("inputProblemField");
    problem_->setAccessibleName(tr("Input problem"));
    problem_->setWordWrap(true);
    problem_->setStyleSheet("color: #c0392b;");
    problem_->setVisible(false);

    // activated is emitted only for a choice the user makes, not for showCameras' setCurrentIndex,
    // so refilling the list never selects a camera.
    connect(cameras_, qOverload<int>(&QComboBox::activated), this,
            [this](int index) { controller_.selectCamera(index); });
    connect(modes_, qOverload<int>(&QComboBox::activated), this,
            [this](int) { controller_.modeAction(selectedName(modes_)); });
    connect(frameTypes_, qOverload<int>(&QComboBox::activated), this,
            [this](int) { controller_.frameTypeAction(selectedName(frameTypes_)); });
    connect(binning_, qOverload<int>(&QComboBox::activated), this,
            [this](int) { controller_.binningAction(binning_->currentData().toInt()); });
    connect(durations_, qOverload<int>(&QComboBox::activated), this, [this](int) { controller_.durationAction(); });
    // Typed values count as much as picked ones.
    connect(durations_->lineEdit(), &QLineEdit::editingFinished, this, [this] { controller_.durationAction(); });
    connect(counts_->lineEdit(), &QLineEdit::editingFinished, this, [this] { controller_.batchAction(); });
    connect(timelapses_->lineEdit(), &QLineEdit::editingFinished, this, [this] { controller_.batchAction(); });
    connect(cooler_, qOverload<int>(&QComboBox::activated), this, [this](int) { controller_.coolerAction(); });
    // A typed set-point counts as a picked one; tabbing through the box sends nothing.
    connect(cooler_->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        if (!cooler_->lineEdit()->isModified()) return;
        cooler_->lineEdit()->setModified(false);
        controller_.coolerAction();
    });
    connect(counts_, qOverload<int>(&QComboBox::activated), this, [this](int) { controller_.batchAction(); });
    connect(timelapses_, qOverload<int>(&QComboBox::activated), this, [this](int) { controller_.batchAction(); });
    connect(nameTemplate_, &QLineEdit::editingFinished, this, [this] { controller_.batchAction(); });

    // From here the controller may call the view; the destructor clears it again, so the
    // controller's checks of view_ stop reaching this widget once it is gone.
    controller_.setView(this);
    // Every control starts as a default ControlFlags sets it, before any camera has reported.
    showControls(ControlFlags{});
}

CameraWidget::~CameraWidget() {
    controller_.setView(nullptr);
}

void CameraWidget::buildGroup(Group group) {
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    GroupControls& controls = groups_[index(group)];
    // Indexed by index(group), the same index groups_ is read with, so the object names line up
    // with Offset, Gain and Gamma.
    const char* names[] = {"offset", "gain", "gamma"};
    const QString name = names[index(group)];
    controls.slider = new QSlider(Qt::Horizontal);
    controls.slider->setObjectName(name + "Slider");
    controls.field = new QLineEdit;
    controls.field->setObjectName(name + "Field");
    controls.field->setReadOnly(true);
    controls.field->setMaximumWidth(70);
    // It holds the value as sent; the stepper beside shows the same, at the step's precision.
    controls.field->setVisible(false);
    controls.stepper = new zeta::focus::LimitedSpinBox;
    controls.stepper->setObjectName(name + "Stepper");
    // With keyboard tracking off, a typed value emits valueChanged only on Enter or focus loss,
    // not at every keystroke.
    controls.stepper->setKeyboardTracking(false);
    controls.stepper->setDecimals(3);
    row->addWidget(controls.slider, 1);
    row->addWidget(controls.field);
    row->addWidget(controls.stepper);

    QSlider* slider = controls.slider;
    connect(slider, &QSlider::valueChanged, this, [this, group, slider](int) {
        // While the thumb is held the drag goes on; a click or a key is a change of its own.
        controller_.groupAction(group, GroupSender::Slider, !slider->isSliderDown());
    });
    // The drag's changes came with false while the thumb was down; the release sends the last
    // value as a final one.
    connect(slider, &QSlider::sliderReleased, this,
            [this, group] { controller_.groupAction(group, GroupSender::Slider, true); });
    // Every stepper change counts as final; setStepperValue blocks this signal so the controller's
    // own updates do not come back as actions.
    connect(controls.stepper, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            [this, group](double) { controller_.groupAction(group, GroupSender::Stepper, true); });
}

void CameraWidget::showCameras(const std::vector<std::string>& titles, int selected, bool enabled) {
    const QSignalBlocker block(cameras_);
    // Signals are blocked around the refill, so the clear and the new index do not reach the
    // activated connection; enabled then overrides what showControls last set for the list.
    cameras_->clear();
    for (const std::string& title : titles)
        cameras_->addItem(text(title));
    cameras_->setCurrentIndex(selected);
    cameras_->setEnabled(enabled);
}

void CameraWidget::showState(std::string_view statusImage) {
    showImage(state_, statusImage);
}

void CameraWidget::showControls(const ControlFlags& flags) {
    cameras_->setEnabled(flags.cameraListEnabled);
    modes_->setEnabled(flags.mode);
    frameTypes_->setEnabled(flags.frameType);
    durations_->setEnabled(flags.duration);
    // The read-only field follows the slider and stepper of its group, so all three are enabled or
    // disabled together.
    for (auto [group, enabled] : {std::pair{Group::Offset, flags.offset}, std::pair{Group::Gain, flags.gain},
                                  std::pair{Group::Gamma, flags.gamma}}) {
        const GroupControls& controls = groups_[index(group)];
        controls.slider->setEnabled(enabled);
        controls.field->setEnabled(enabled);
        controls.stepper->setEnabled(enabled);
    }
    cooler_->setEnabled(flags.cooler);
    binning_->setEnabled(flags.binning);
    // The four frame boxes share one flag: the frame is changed as a whole or not at all.
    for (QLineEdit* box : frame_)
        box->setEnabled(flags.frame);
}

void CameraWidget::showSensor(const SensorInfo& sensor) {
    {
        const QSignalBlocker block(binning_);
        binning_->clear();
        // One entry per bin factor from 1 to maxBin, capped at 16: a maxBin of 4 gives "1 × 1" to
        // "4 × 4", and a maxBin of 0 or less leaves the popup empty.
        for (std::int64_t bin = 1; bin <= std::min<std::int64_t>(sensor.maxBin, 16); ++bin)
            binning_->addItem(QString("%1 × %1").arg(bin), static_cast<int>(bin));
        // Only the horizontal bin selects the entry, as every entry is square; findData gives -1
        // for a bin not listed, leaving no entry chosen.
        binning_->setCurrentIndex(binning_->findData(static_cast<int>(sensor.horizontalBin)));
    }
    const std::int64_t frame[] = {sensor.frameLeft, sensor.frameTop, sensor.frameWidth, sensor.frameHeight};
    for (std::size_t i = 0; i < frame_.size(); ++i) {
        // A box being typed in keeps the user's text until it is sent; once sent it shows what
        // the camera holds, even while it keeps the focus (Enter), so a refused frame shows.
        if (!(frame_[i]->hasFocus() && frame_[i]->isModified())) frame_[i]->setText(QString::number(frame[i]));
    }
    // A body the driver has no sensor figures for (it defines no CCD_INFO) is said so, not left blank.
    if (sensor.width <= 0 || sensor.height <= 0) {
        ccd_->setText(tr("Unknown for this camera"));
        return;
    }
    // No-break spaces: the line wraps between its parts, never inside "bin 1 × 1".
    ccd_->setText(QString("%1\u00A0×\u00A0%2, pixel size %3\u00A0µm, bin\u00A0%4\u00A0×\u00A0%5")
                      .arg(sensor.width)
                      .arg(sensor.height)
                      .arg(QString::number(sensor.pixelSize, 'g', 3))
                      .arg(sensor.horizontalBin)
                      .arg(sensor.verticalBin));
}

void CameraWidget::showModes(const std::vector<SwitchEntry>& entries, int selected) {
    fillSwitchPopup(modes_, entries, selected);
}

void CameraWidget::showFrameTypes(const std::vector<SwitchEntry>& entries, int selected) {
    fillSwitchPopup(frameTypes_, entries, selected);
}

void CameraWidget::showDurationHint(const QString& hint) {
    durationHint_->setText(hint);
    // An empty hint hides the label, so no blank line takes room beside the box.
    durationHint_->setVisible(!hint.isEmpty());
}

double CameraWidget::duration() const {
    return typedNumber(durations_);
}

void CameraWidget::showDuration(double seconds) {
    durations_->setCurrentText(number(seconds));
}

void CameraWidget::setGroupRange(Group group, double min, double max, double step) {
    GroupControls& controls = groups_[index(group)];
    const QSignalBlocker blockSlider(controls.slider);
    const QSignalBlocker blockStepper(controls.stepper);
    // Integer slider units: whole steps as they are, finer steps in thousandths.
    controls.scale = (step >= 1 && std::floor(step) == step) ? 1 : 1000;
    controls.slider->setRange(static_cast<int>(std::lround(min * controls.scale)),
                              static_cast<int>(std::lround(max * controls.scale)));
    // As many decimals as the step has (up to three): a gain of whole steps shows "100".
    int decimals = 0;
    // Multiplies the step by ten until it is whole: 0.5 gives 1 decimal, 0.25 gives 2, 1 gives 0,
    // and 0.0001 stops at the cap of 3.
    for (double fraction = step; decimals < 3 && std::abs(fraction - std::round(fraction)) > 1e-9; fraction *= 10)
        ++decimals;
    controls.stepper->setDecimals(decimals);
    controls.stepper->setRange(min, max);
    controls.stepper->setSingleStep(step);
}

double CameraWidget::sliderValue(Group group) const {
    const GroupControls& controls = groups_[index(group)];
    // The inverse of setSliderValue's scaling: slider units divided by the group's scale give the
    // value in the property's units.
    return controls.slider->value() / controls.scale;
}

void CameraWidget::setSliderValue(Group group, double value) {
    GroupControls& controls = groups_[index(group)];
    const QSignalBlocker block(controls.slider);
    // Rounded to the nearest slider unit; the blocker keeps this update from reaching groupAction
    // as a user change.
    controls.slider->setValue(static_cast<int>(std::lround(value * controls.scale)));
}

double CameraWidget::stepperValue(Group group) const {
    return groups_[index(group)].stepper->value();
}

void CameraWidget::setStepperValue(Group group, double value) {
    const QSignalBlocker block(groups_[index(group)].stepper);
    groups_[index(group)].stepper->setValue(value);
}

double CameraWidget::fieldValue(Group group) const {
    return groups_[index(group)].field->text().toDouble();
}

void CameraWidget::showFieldValue(Group group, double value) {
    groups_[index(group)].field->setText(number(value));
}

void CameraWidget::showCoolerLabel(const std::string& label) {
    coolerLabel_->setText(text(label));
}

void CameraWidget::showCoolerItems(const std::vector<std::string>& items) {
    const QSignalBlocker block(cooler_);
    // The current text is kept across the refill: clear would otherwise drop a set-point typed or
    // shown in the box.
    const QString current = cooler_->currentText();
    cooler_->clear();
    for (const std::string& item : items)
        cooler_->addItem(text(item));
    cooler_->setCurrentText(current);
}

std::string CameraWidget::coolerText() const {
    return cooler_->currentText().trimmed().toStdString();
}

void CameraWidget::showCoolerText(const std::string& value) {
    const QSignalBlocker block(cooler_);
    // An entry matching the text is selected when there is one; the text is then set anyway, so a
    // set-point not in the list still shows.
    const int found = cooler_->findText(text(value));
    if (found >= 0) cooler_->setCurrentIndex(found);
    cooler_->setCurrentText(text(value));
}

void CameraWidget::showCoolerState(const std::string& value, std::string_view statusImage) {
    coolerState_->setText(text(value));
    showImage(coolerImage_, statusImage);
}

double CameraWidget::count() const {
    return typedNumber(counts_);
}

std::string CameraWidget::nameTemplate() const {
    return nameTemplate_->text().toStdString();
}

void CameraWidget::showNameTemplate(const std::string& value) {
    nameTemplate_->setText(text(value));
}

// Untrimmed, unlike count and coolerText: the caller gets the text exactly as typed.
std::string CameraWidget::timelapseText() const {
    return timelapses_->currentText().toStdString();
}

void CameraWidget::showTimelapseItems(const std::vector<int>& seconds) {
    // Blocked so the refill does not reach the batch action.
    const QSignalBlocker block(timelapses_);
    timelapses_->clear();
    for (int interval : seconds)
        timelapses_->addItem(QString::number(interval));
}

void CameraWidget::showTimelapse(double seconds) {
    timelapses_->setCurrentText(number(seconds));
}

void CameraWidget::showFps(const std::string& value) {
    fps_->setText(text(value));
}

void CameraWidget::showInputProblem(const std::string& value) {
    problem_->setText(text(value));
    // An empty message hides the line again.
    problem_->setVisible(!value.empty());
}

// Always returns a frame here: each box is read on its own, and a box whose text is not a number
// gives NaN for that side only.
std::optional<TypedFrame> CameraWidget::typedFrame() const {
    double value[4];
    for (std::size_t i = 0; i < frame_.size(); ++i) {
        bool ok = false;
        value[i] = frame_[i]->text().trimmed().toDouble(&ok);
        if (!ok) value[i] = std::numeric_limits<double>::quiet_NaN();
    }
    return TypedFrame{value[0], value[1], value[2], value[3]};
}

void CameraWidget::showProgress(std::optional<double> fraction) {
    progress_->setVisible(fraction.has_value());
    // Hidden for nullopt, with its room kept by the size policy; a fraction is clamped to 0..1 and
    // scaled to the bar's 0..1000, so 0.4567 shows as 457 and 1.2 as 1000.
    if (fraction) progress_->setValue(static_cast<int>(std::lround(std::clamp(*fraction, 0.0, 1.0) * 1000)));
}

} // namespace zeta::camera
