/*
 * Builds the DSLR camera window around an embedded CameraWidget, adding a form of DSLR setting
 * popups with a battery row and a run part holding the buttons, refusal and end lines, output
 * format, capture folder and run state. User actions go straight to the ZTCameraController through
 * lambdas, and the controller pushes state back through the show methods once the constructor has
 * registered the window as its ZT view. Display updates block signals, so only user choices reach
 * the controller. The output format popup works only once both its read and write handlers are
 * set.
 */
#include "camera/dslr_window.h"

#include "batch/output_format.h"
#include "camera/camera_widget.h"
#include "camera/elided_label.h"
#include "camera/zt_camera_controller.h"
#include "platform/gui/named_image.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace zeta::camera {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QPushButton* button(const QString& title, const char* name, bool checkable) {
    auto* b = new QPushButton(title);
    b->setObjectName(name);
    b->setCheckable(checkable);
    return b;
}

// Blocking keeps a displayed state change from emitting toggled, so only the user's click acts.
void setChecked(QPushButton* b, bool on) {
    const QSignalBlocker block(b);
    b->setChecked(on);
}

} // namespace

// The CameraWidget registers itself with the controller as it is built; this window registers as
// the ZT view only at the end, once every widget it shows into exists.
DslrWindow::DslrWindow(ZTCameraController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    setObjectName("dslrWindow");
    auto* column = new QVBoxLayout(this);
    camera_ = new CameraWidget(controller, this);
    // Its rows line up with the settings below them.
    camera_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(camera_);
    // Below the camera popup, not above it: the popup stays under the pointer as the words
    // come with "No camera" and go with a camera.
    firstSteps_ = new QLabel(tr("To begin: choose your camera in the Camera list above, then where its frames go "
                                "with Folder…, then press Preview to see a frame."));
    firstSteps_->setObjectName("firstStepsField");
    firstSteps_->setAccessibleName(tr("First steps"));
    firstSteps_->setWordWrap(true);
    // Inserted as the form's second row, directly under the camera popup row; the label only
    // enters the form if the camera widget's layout is a QFormLayout.
    if (auto* form = qobject_cast<QFormLayout*>(camera_->layout())) form->insertRow(1, firstSteps_);
    cameraNotice_ = new QLabel;
    cameraNotice_->setObjectName("cameraNoticeField");
    cameraNotice_->setAccessibleName(tr("Camera notice"));
    cameraNotice_->setWordWrap(true);
    // Hidden until showCameraNotice gets non-empty text.
    cameraNotice_->setVisible(false);
    column->addWidget(cameraNotice_);

    auto* settings = new QFormLayout;
    settings_ = settings;
    // Both tables are read by the same index as popups_ and kDslrTable, so entry i of each must
    // describe the same setting.
    static const char* const titles[] = {"Program:",  "Compression:",   "ISO:",      "Compensation:", "Metering:",
                                         "Focusing:", "White balance:", "Aperture:", "Shutter:",      "Capture mode:"};
    static const char* const names[] = {"programModesPopUp", "compressionsPopUp", "isosPopUp", "compensationsPopUp",
                                        "meteringsPopUp",    "focusingsPopUp",    "wbsPopUp",  "aperturesPopUp",
                                        "shuttersPopUp",     "captureModesPopUp"};
    for (std::size_t i = 0; i < kDslrSettings; ++i) {
        auto* popup = new QComboBox;
        popup->setObjectName(names[i]);
        // Disabled until showRunControls enables it from its dslr flags.
        popup->setEnabled(false);
        popups_[i] = popup;
        settings->addRow(tr(titles[i]), popup);
        // Copied into the lambda so each popup reports its own setting; activated fires on a
        // user's choice, not on setCurrentIndex from showDslrPopup.
        const auto setting = kDslrTable[i].setting;
        connect(popup, qOverload<int>(&QComboBox::activated), this,
                [this, setting](int) { controller_.dslrAction(setting); });
    }
    battery_ = new QLabel;
    battery_->setObjectName("batteryLevelView");
    settings->addRow(tr("Battery:"), battery_);
    column->addLayout(settings);

    // What starts and follows a run: the buttons, what the run writes and where, and its state.
    // The dock keeps this part in sight below the settings, which scroll.
    runControls_ = new QWidget(this);
    runControls_->setObjectName("runControls");
    auto* run = new QVBoxLayout(runControls_);
    run->setContentsMargins(0, 0, 0, 0);
    auto* buttons = new QGridLayout;
    // The checkable buttons (Live View, Zoom, Preview, Capture) show a running state through
    // setChecked in showRunControls; the rest are plain pushes.
    liveView_ = button(tr("Live View"), "liveViewButton", true);
    zoom_ = button(tr("Zoom"), "liveViewZoomButton", true);
    liveViewStop_ = button(tr("Stop"), "liveViewStopButton", false);
    preview1_ = button(tr("Preview 1"), "capturePreview1Button", false);
    preview_ = button(tr("Preview"), "capturePreviewButton", true);
    folder_ = button(tr("Folder…"), "captureFolderButton", false);
    capture_ = button(tr("Capture"), "captureButton", true);
    captureStop_ = button(tr("Stop"), "captureStopButton", false);
    prefs_ = button(tr("Preferences…"), "prefsButton", false);
    // The two Stop buttons, told apart by what they stop.
    liveViewStop_->setAccessibleName(tr("Stop live view"));
    captureStop_->setAccessibleName(tr("Stop capture"));
    // Three rows of three: the run's buttons fit a laptop screen's dock.
    buttons->addWidget(liveView_, 0, 0);
    buttons->addWidget(zoom_, 0, 1);
    buttons->addWidget(liveViewStop_, 0, 2);
    buttons->addWidget(preview1_, 1, 0);
    buttons->addWidget(preview_, 1, 1);
    buttons->addWidget(folder_, 1, 2);
    buttons->addWidget(capture_, 2, 0);
    buttons->addWidget(captureStop_, 2, 1);
    buttons->addWidget(prefs_, 2, 2);
    // The lines that come and go stand above the buttons: the dock holds this part at its
    // foot, so a line below them would lift them from under the pointer, and the settings
    // above keep their places as the part grows over them.
    // Why a typed value (duration, frames, interval, frame, set-point) was refused, by the
    // buttons that start the runs it would spoil.
    run->addWidget(camera_->inputProblemField());
    // Shown as the typed values' problems are, where the user looks after a run.
    saveProblem_ = new QLabel;
    saveProblem_->setObjectName("saveProblemField");
    saveProblem_->setAccessibleName(tr("Save problem"));
    saveProblem_->setWordWrap(true);
    // A long path must not widen the window: it is cut at the edge, and whole in the tooltip.
    saveProblem_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    saveProblem_->setStyleSheet("color: #c0392b;");
    saveProblem_->setVisible(false);
    run->addWidget(saveProblem_);
    // How the last run ended, in plain colour: a user's own Stop is no failure.
    runEnd_ = new QLabel;
    runEnd_->setObjectName("runEndField");
    runEnd_->setAccessibleName(tr("Run end"));
    runEnd_->setWordWrap(true);
    runEnd_->setVisible(false);
    run->addWidget(runEnd_);
    run->addLayout(buttons);
    // What a capture run writes, beside the buttons that start it.
    outputFormat_ = new QComboBox;
    outputFormat_->setObjectName("outputFormatPopUp");
    outputFormat_->setAccessibleName(tr("Output format"));
    // Items follow kOutputFormats order, so a popup index is a table index for outputFormatValue
    // and outputFormatIndex.
    for (const auto& choice : zeta::batch::kOutputFormats)
        outputFormat_->addItem(tr(choice.title));
    outputFormat_->setEnabled(false);
    auto* runForm = new QFormLayout;
    runForm->addRow(tr("Output:"), outputFormat_);
    folderPath_ = new ElidedLabel;
    folderPath_->setObjectName("captureFolderField");
    runForm->addRow(tr("Capture folder:"), folderPath_);
    run->addLayout(runForm);
    // The camera widget's progress, frame rate and batch row also moves into this part.
    run->addWidget(camera_->runStateRow());

    focusStacking_ = new QLabel;
    focusStacking_->setObjectName("focusStackingField");
    focusStacking_->setAccessibleName(tr("Focus stacking"));
    focusStacking_->setWordWrap(true);
    focusStacking_->setVisible(false);
    column->addWidget(focusStacking_);
    // The stretch takes spare height, keeping the run part at the foot of the column.
    column->addStretch(1);
    column->addWidget(runControls_);

    // The menu item shares Live View's enabled state and tooltip, both set in showRunControls.
    liveViewMenu_ = new QAction(tr("&Live View"), this);
    liveViewMenu_->setObjectName("liveViewMenu");

    // Live View and its menu item both call previewAction(true); the Preview button calls
    // previewAction(false).
    connect(liveView_, &QPushButton::clicked, this, [this] { controller_.previewAction(true); });
    connect(liveViewMenu_, &QAction::triggered, this, [this] { controller_.previewAction(true); });
    connect(zoom_, &QPushButton::clicked, this, [this] { controller_.zoomAction(); });
    // Both Stop buttons call the same stopAction.
    connect(liveViewStop_, &QPushButton::clicked, this, [this] { controller_.stopAction(); });
    connect(preview1_, &QPushButton::clicked, this, [this] { controller_.preview1Action(); });
    connect(preview_, &QPushButton::clicked, this, [this] { controller_.previewAction(false); });
    connect(capture_, &QPushButton::clicked, this, [this] { controller_.captureAction(); });
    connect(captureStop_, &QPushButton::clicked, this, [this] { controller_.stopAction(); });
    connect(folder_, &QPushButton::clicked, this, [this] { controller_.folderAction(); });
    connect(prefs_, &QPushButton::clicked, this, [this] {
        // Nothing happens until a preferences handler has been set.
        if (preferences_) preferences_();
    });
    connect(outputFormat_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        // Ignored until both handlers are set; the stored format is read first and passed with the
        // chosen index to build the value written back.
        if (!readOutputFormat_ || !writeOutputFormat_ || index < 0) return;
        writeOutputFormat_(zeta::batch::outputFormatValue(static_cast<std::size_t>(index), readOutputFormat_()));
    });

    // Then the defaults: the "Bat" image, rows and run controls from default-built structs, and an
    // empty folder, shown as "None chosen".
    controller_.setZTView(this);
    showBattery("Bat");
    showRows(CameraRows{});
    showRunControls(RunControls{});
    showCaptureFolder({});
}

DslrWindow::~DslrWindow() {
    // Unregisters so the controller does not push into a destroyed window.
    controller_.setZTView(nullptr);
}

void DslrWindow::showRunControls(const RunControls& c) {
    prefs_->setEnabled(c.prefs);
    folder_->setEnabled(c.captureFolder);
    liveView_->setEnabled(c.liveView);
    setChecked(liveView_, c.liveViewOn);
    liveViewMenu_->setEnabled(c.liveView);
    zoom_->setEnabled(c.liveViewZoom);
    setChecked(zoom_, c.liveViewZoomOn);
    liveViewStop_->setEnabled(c.liveViewStop);
    liveView_->setToolTip(text(c.liveViewHint));
    liveViewMenu_->setToolTip(text(c.liveViewHint));
    preview1_->setEnabled(c.preview1);
    preview_->setEnabled(c.preview);
    setChecked(preview_, c.previewOn);
    capture_->setEnabled(c.capture);
    setChecked(capture_, c.captureOn);
    captureStop_->setEnabled(c.captureStop);
    camera_->countsCombo()->setEnabled(c.batchFields);
    camera_->timelapsesCombo()->setEnabled(c.batchFields);
    camera_->nameTemplateField()->setEnabled(c.batchFields);
    static const char* const settingNames[] = {"program",  "compression",   "ISO",      "compensation", "metering",
                                               "focusing", "white balance", "aperture", "shutter",      "capture mode"};
    // Tooltips are chosen in order: an empty popup says the camera offers nothing, a disabled one
    // during any run says it is fixed, then the controller's hint if any, then the generic
    // refusal; an enabled popup with items gets an empty tooltip.
    for (std::size_t i = 0; i < kDslrSettings; ++i) {
        popups_[i]->setEnabled(c.dslr[i]);
        // A greyed popup says why: the camera offers nothing to choose, or a run holds it.
        QString why;
        if (popups_[i]->count() == 0)
            why = tr("This camera offers no %1 setting").arg(tr(settingNames[i]));
        else if (!c.dslr[i] && (c.captureOn || c.previewOn || c.liveViewOn))
            why = tr("Fixed while a run goes on");
        else if (!c.dslr[i] && !c.dslrHint[i].empty())
            why = text(c.dslrHint[i]) + ". " + tr("The camera does not let it be changed here");
        else if (!c.dslr[i])
            why = tr("The camera does not let this setting be changed");
        popups_[i]->setToolTip(why);
    }
    // Without live view at all, Zoom says what live view itself waits for.
    zoom_->setToolTip(c.liveViewZoom    ? QString()
                      : !c.liveViewStop ? text(c.liveViewHint)
                      : c.liveViewOn    ? tr("This camera offers no live-view zoom")
                                        : tr("Zoom works during live view"));
    liveViewStop_->setToolTip(c.liveViewStop ? QString() : text(c.liveViewHint));
    // The refresh also follows a format chosen in the preferences sheet. Fixed during any run,
    // live view included.
    captureOn_ = c.captureOn || c.previewOn || c.liveViewOn;
    showOutputFormat();
}

void DslrWindow::setOutputFormatHandlers(std::function<std::string()> read,
                                         std::function<void(const std::string&)> write) {
    readOutputFormat_ = std::move(read);
    writeOutputFormat_ = std::move(write);
    // The popup is refreshed at once, so it is enabled and shows the stored format as soon as both
    // handlers arrive.
    showOutputFormat();
}

void DslrWindow::showOutputFormat() {
    const bool usable = readOutputFormat_ && writeOutputFormat_;
    // A run's format is fixed when it starts.
    outputFormat_->setEnabled(usable && !captureOn_);
    if (!usable) return;
    // The refresh moves the index without emitting index-change signals.
    const QSignalBlocker block(outputFormat_);
    outputFormat_->setCurrentIndex(static_cast<int>(zeta::batch::outputFormatIndex(readOutputFormat_())));
}

void DslrWindow::showDslrPopup(DslrSetting setting, const std::vector<SwitchEntry>& entries, int selected) {
    QComboBox* popup = popups_[indexOf(setting)];
    const QSignalBlocker block(popup);
    popup->clear();
    // The title is shown and the item name kept as data; dslrSelectedTitle reads the text back,
    // dslrSelectedItem the data.
    for (const SwitchEntry& entry : entries)
        popup->addItem(text(entry.title), text(entry.name));
    // A selected of -1 leaves no current item, so both getters then return none.
    popup->setCurrentIndex(selected);
}

std::optional<std::string> DslrWindow::dslrSelectedTitle(DslrSetting setting) const {
    const QComboBox* popup = popups_[indexOf(setting)];
    // No current item, as after an empty refill, gives none rather than empty text.
    if (popup->currentIndex() < 0) return std::nullopt;
    return popup->currentText().toStdString();
}

std::optional<std::string> DslrWindow::dslrSelectedItem(DslrSetting setting) const {
    const QComboBox* popup = popups_[indexOf(setting)];
    if (popup->currentIndex() < 0) return std::nullopt;
    return popup->currentData().toString().toStdString();
}

void DslrWindow::showBattery(std::string_view image) {
    // Drawn at 24 pixels; the image name is also kept as the widget's "image" property so it can
    // be read back from the label.
    battery_->setPixmap(QPixmap::fromImage(zeta::platform::namedImage(image, 24)));
    battery_->setProperty("image", QString::fromUtf8(image.data(), static_cast<int>(image.size())));
}

void DslrWindow::showBatchProgress(const std::string& value) {
    camera_->batchField()->setText(text(value));
}

void DslrWindow::showDurationItems(const std::vector<int>& seconds) {
    QComboBox* combo = camera_->durationsCombo();
    const QSignalBlocker block(combo);
    // The typed duration is kept across the refill and set back afterwards, even if it matches no
    // listed item.
    const QString current = combo->currentText();
    combo->clear();
    for (int value : seconds)
        combo->addItem(QString::number(value));
    combo->setCurrentText(current);
}

void DslrWindow::showCountItems(const std::vector<int>& counts) {
    QComboBox* combo = camera_->countsCombo();
    const QSignalBlocker block(combo);
    // The current count is not restored here; showCount sets it separately.
    combo->clear();
    for (int value : counts)
        combo->addItem(QString::number(value));
}

void DslrWindow::showCount(double count) {
    // Up to ten significant digits, e.g. 12 shows "12" and 1.5 shows "1.5".
    camera_->countsCombo()->setCurrentText(QString::number(count, 'g', 10));
}

double DslrWindow::timelapse() const {
    // NaN when the interval box holds no number.
    return typedNumber(camera_->timelapsesCombo());
}

void DslrWindow::showRows(const CameraRows& rows) {
    // One flag shows or hides all the DSLR popups and the battery together.
    for (QComboBox* popup : popups_)
        settings_->setRowVisible(popup, rows.dslr);
    settings_->setRowVisible(battery_, rows.dslr);
    auto* form = qobject_cast<QFormLayout*>(camera_->layout());
    // Without a form layout, only the DSLR rows above are changed.
    if (form == nullptr) return;
    form->setRowVisible(camera_->modesPopUp(), rows.mode);
    form->setRowVisible(camera_->frameTypesPopUp(), rows.frameType);
    // Each group's row is found by its slider's parent widget, which the form holds as that row's
    // field.
    form->setRowVisible(camera_->slider(Group::Offset)->parentWidget(), rows.offset);
    form->setRowVisible(camera_->slider(Group::Gain)->parentWidget(), rows.gain);
    form->setRowVisible(camera_->slider(Group::Gamma)->parentWidget(), rows.gamma);
    // The cooler row is found by its label field.
    form->setRowVisible(camera_->coolerLabelField(), rows.cooler);
    form->setRowVisible(camera_->binningPopUp(), rows.binning);
    form->setRowVisible(camera_->frameRow(), rows.frame);
    form->setRowVisible(camera_->ccdField(), rows.sensor);
}

void DslrWindow::showFirstSteps(bool shown) {
    // Outside a form the label is simply shown or hidden on its own.
    if (auto* form = qobject_cast<QFormLayout*>(camera_->layout()))
        form->setRowVisible(firstSteps_, shown);
    else
        firstSteps_->setVisible(shown);
}

void DslrWindow::showCaptureFolder(const std::string& folder) {
    // An empty folder reads "None chosen" and leaves the tooltip empty.
    folderPath_->setText(folder.empty() ? tr("None chosen") : text(folder));
    folderPath_->setToolTip(text(folder));
}

void DslrWindow::showFocusStacking(const std::string& notice) {
    focusStacking_->setText(text(notice));
    focusStacking_->setVisible(!notice.empty());
}

void DslrWindow::showSaveProblem(const std::string& problem) {
    saveProblem_->setText(text(problem));
    saveProblem_->setToolTip(text(problem));
    saveProblem_->setVisible(!problem.empty());
    if (problem.empty()) return;
    // A window that scrolls brings the words into view, once the layout has made room for them.
    QTimer::singleShot(0, saveProblem_, [label = saveProblem_] {
        for (QWidget* above = label->parentWidget(); above; above = above->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(above)) {
                area->ensureWidgetVisible(label);
                return;
            }
        }
    });
}

void DslrWindow::showDurationHint(const std::string& hint) {
    camera_->showDurationHint(text(hint));
}

void DslrWindow::showRunEnd(const std::string& words) {
    runEnd_->setText(text(words));
    runEnd_->setVisible(!words.empty());
}

void DslrWindow::showCameraNotice(const std::string& notice) {
    cameraNotice_->setText(text(notice));
    cameraNotice_->setVisible(!notice.empty());
}

std::optional<std::string> DslrWindow::chooseFolder(const std::string& start) {
    // A modal directory-only dialog starting at the given folder.
    QFileDialog panel(this, tr("Select directory"), text(start));
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly, true);
    panel.setLabelText(QFileDialog::Accept, tr("Select directory"));
    // Cancelling or accepting with no selection gives none; otherwise the first selected path.
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
    return panel.selectedFiles().first().toStdString();
}

} // namespace zeta::camera
