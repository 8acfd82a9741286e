/*
 * Builds the preferences sheet, a window-modal dialog whose controls mirror one PreferencesValues
 * record. setValues fills the controls from a record, and values reads them back. The ColorWell
 * buttons each hold a platform::Color and show it as their background. OK runs preferencesError
 * before emitting okClicked; on a problem it shows the reason beside the buttons and sends focus
 * back to the port field. Cancel, Escape and the close button all emit cancelClicked, while
 * endSheet hides the sheet without emitting anything. Edits to the three server fields reach the
 * server-state controller as they happen.
 */
#include "app/preferences_dialog.h"

#include "app/drivers_table.h"
#include "app/server_state_label.h"
#include "app/services_panel.h"
#include "batch/output_format.h"
#include "platform/constants.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zeta::app {

namespace {

// Each double component is narrowed to float for fromRgbF; fromQColor reads them back in the same
// order (red, green, blue, alpha).
QColor toQColor(const platform::Color& color) {
    return QColor::fromRgbF(static_cast<float>(color.red), static_cast<float>(color.green),
                            static_cast<float>(color.blue), static_cast<float>(color.alpha));
}

platform::Color fromQColor(const QColor& color) {
    return {color.redF(), color.greenF(), color.blueF(), color.alphaF()};
}

// The checkbox is parented to the dialog, which deletes it, and is given an object name so that it
// can be found by name.
QCheckBox* checkbox(const QString& title, const char* name, QWidget* parent) {
    auto* box = new QCheckBox(title, parent);
    box->setObjectName(name);
    return box;
}

} // namespace

// The fixed size keeps every well the same in its form row. The colour dialog opens on the current
// colour with its alpha; a cancelled dialog returns an invalid colour, which leaves the well
// unchanged.
ColorWell::ColorWell(QWidget* parent) : QPushButton(parent) {
    setFixedSize(48, 24);
    connect(this, &QPushButton::clicked, this, [this] {
        // The sheet is the dialog's parent, not the well: the well's colour is a style sheet,
        // which would paint the dialog's labels too.
        const QColor chosen =
            QColorDialog::getColor(toQColor(color_), window(), QString(), QColorDialog::ShowAlphaChannel);
        if (chosen.isValid()) setColor(fromQColor(chosen));
    });
}

// HexArgb writes #AARRGGBB, so alpha reaches the style sheet too; for example, opaque red becomes
// "#ffff0000".
void ColorWell::setColor(const platform::Color& color) {
    color_ = color;
    setStyleSheet(QString("background-color: %1;").arg(toQColor(color).name(QColor::HexArgb)));
}

// Members are built in their declaration order, which this list follows. Each is parented to the
// dialog, so Qt deletes them with it, and the layouts below only arrange them.
PreferencesDialog::PreferencesDialog(DriversController& drivers, ServicesController& services,
                                     ServerStateController& serverState, QWidget* parent)
    : QDialog(parent), useMirrorLockupButton_(checkbox(tr("Use mirror lock-up"), "useMirrorLockupButton", this)),
      avoidAFButton_(checkbox(tr("Avoid autofocus"), "avoidAFButton", this)),
      deleteDownloadedImagesButton_(
          checkbox(tr("Delete downloaded images from the camera"), "deleteDownloadedImagesButton", this)),
      lockCameraGUIButton_(checkbox(tr("Lock the camera's controls"), "lockCameraGUIButton", this)),
      markerColor_(new ColorWell(this)), graphColor1_(new ColorWell(this)), graphColor2_(new ColorWell(this)),
      backgroundColor_(new ColorWell(this)), indigoPortNumberField_(new QLineEdit(this)),
      indigoServiceNameField_(new QLineEdit(this)), indigoServiceTypeField_(new QLineEdit(this)),
      logLevelPopup_(new QComboBox(this)), outputFormatPopup_(new QComboBox(this)),
      apertureField_(new QDoubleSpinBox(this)), focalLengthField_(new QDoubleSpinBox(this)),
      useFahrenheitButton_(checkbox(tr("Temperatures in Fahrenheit"), "useFahrenheitButton", this)),
      showCrosshairButton_(checkbox(tr("Show a crosshair over the image"), "showCrosshairButton", this)),
      hidePanelsButton_(checkbox(tr("Hide panels while Zeta is in the background"), "hidePanelsButton", this)),
      enableBLOBTransferButton_(
          checkbox(tr("Receive images in the property browser"), "enableBLOBTransferButton", this)),
      error_(new QLabel(this)), driversTable_(new DriversTable(drivers, this)),
      servicesPanel_(new ServicesPanel(services, this)), ok_(new QPushButton(tr("OK"), this)),
      cancel_(new QPushButton(tr("Cancel"), this)) {
    setObjectName("preferencePanel");
    setWindowTitle(tr("Preferences"));
    // Window modality blocks input only to the parent window chain, and open() in beginSheet
    // returns at once instead of running a loop of its own.
    setWindowModality(Qt::WindowModal);
    markerColor_->setObjectName("markerColor");
    graphColor1_->setObjectName("graphColor1");
    graphColor2_->setObjectName("graphColor2");
    backgroundColor_->setObjectName("backgroundColor");
    // The wells show only a colour and no text, so screen readers get these names instead.
    markerColor_->setAccessibleName(tr("Marker colour"));
    graphColor1_->setAccessibleName(tr("Graph 1 colour"));
    graphColor2_->setAccessibleName(tr("Graph 2 colour"));
    backgroundColor_->setAccessibleName(tr("Background colour"));
    indigoPortNumberField_->setObjectName("indigoPortNumberField");
    indigoServiceNameField_->setObjectName("indigoServiceNameField");
    indigoServiceTypeField_->setObjectName("indigoServiceTypeField");
    logLevelPopup_->setObjectName("logLevelPopup");
    outputFormatPopup_->setObjectName("outputFormatPopup");
    apertureField_->setObjectName("apertureField");
    focalLengthField_->setObjectName("focalLengthField");
    error_->setObjectName("preferencesError");
    ok_->setObjectName("okButton");
    cancel_->setObjectName("cancelButton");
    // The popup's index is the log level itself: values and setValues pass currentIndex straight
    // through, so the items must keep the order of logLevelTitles.
    for (const std::string& title : logLevelTitles())
        logLevelPopup_->addItem(QString::fromStdString(title));
    // The items follow kOutputFormats; outputFormatIndex and outputFormatValue map between an
    // index and a stored format.
    for (const auto& choice : zeta::batch::kOutputFormats)
        outputFormatPopup_->addItem(tr(choice.title));
    // Millimetres; 0 stands for "not known" (the critical focus zone then stays empty).
    for (QDoubleSpinBox* optics : {apertureField_, focalLengthField_}) {
        // The special text replaces the display only at the minimum, 0, so an unknown value reads
        // "not set" rather than "0.0 mm".
        optics->setRange(0, 100000);
        optics->setDecimals(1);
        optics->setSuffix(tr(" mm"));
        optics->setSpecialValueText(tr("not set"));
    }

    auto* camera = new QGroupBox(tr("Camera"), this);
    auto* cameraLayout = new QVBoxLayout(camera);
    cameraLayout->addWidget(useMirrorLockupButton_);
    cameraLayout->addWidget(avoidAFButton_);
    cameraLayout->addWidget(deleteDownloadedImagesButton_);
    cameraLayout->addWidget(lockCameraGUIButton_);
    cameraLayout->addWidget(useFahrenheitButton_);

    auto* capture = new QGroupBox(tr("Capture"), this);
    auto* captureLayout = new QFormLayout(capture);
    captureLayout->addRow(tr("Output format:"), outputFormatPopup_);

    auto* optics = new QGroupBox(tr("Telescope"), this);
    auto* opticsLayout = new QFormLayout(optics);
    opticsLayout->addRow(tr("Aperture:"), apertureField_);
    opticsLayout->addRow(tr("Focal length:"), focalLengthField_);

    auto* display = new QGroupBox(tr("Display"), this);
    auto* displayLayout = new QVBoxLayout(display);
    displayLayout->addWidget(showCrosshairButton_);
    displayLayout->addWidget(hidePanelsButton_);
    displayLayout->addWidget(enableBLOBTransferButton_);

    auto* colors = new QGroupBox(tr("Colours"), this);
    auto* colorsLayout = new QFormLayout(colors);
    colorsLayout->addRow(tr("Marker:"), markerColor_);
    colorsLayout->addRow(tr("Graph 1:"), graphColor1_);
    colorsLayout->addRow(tr("Graph 2:"), graphColor2_);
    colorsLayout->addRow(tr("Background:"), backgroundColor_);

    auto* server = new QGroupBox(tr("INDIGO server"), this);
    auto* serverLayout = new QFormLayout(server);
    serverLayout->addRow(tr("Port:"), indigoPortNumberField_);
    serverLayout->addRow(tr("Service name:"), indigoServiceNameField_);
    serverLayout->addRow(tr("Service type:"), indigoServiceTypeField_);
    serverLayout->addRow(tr("Log level:"), logLevelPopup_);
    // Below the port: where the user changes it when another program holds it.
    serverLayout->addRow(new ServerStateLabel(serverState, ServerStateLabel::Place::Sheet, server));

    // The table sits in the third column, the only one that stretches (see setColumnStretch
    // below), so extra width goes to it and the services panel.
    driversTable_->setMinimumWidth(320);
    auto* driversBox = new QGroupBox(tr("Drivers"), this);
    (new QVBoxLayout(driversBox))->addWidget(driversTable_);
    auto* servicesBox = new QGroupBox(tr("Services"), this);
    (new QVBoxLayout(servicesBox))->addWidget(servicesPanel_);

    // Three columns, so that the sheet fits a 1366 x 768 screen.
    auto* grid = new QGridLayout;
    // The trailing stretches keep the left and middle groups packed at the top. In the right
    // column, drivers and services share the height equally (stretch 1 each).
    auto* left = new QVBoxLayout;
    left->addWidget(camera);
    left->addWidget(display);
    left->addWidget(colors);
    left->addStretch(1);
    auto* middle = new QVBoxLayout;
    middle->addWidget(capture);
    middle->addWidget(optics);
    middle->addWidget(server);
    middle->addStretch(1);
    auto* right = new QVBoxLayout;
    right->addWidget(driversBox, 1);
    right->addWidget(servicesBox, 1);
    grid->addLayout(left, 0, 0);
    grid->addLayout(middle, 0, 1);
    grid->addLayout(right, 0, 2);
    grid->setColumnStretch(2, 1);

    // The label stays hidden until OK finds a problem. With stretch 1 it takes the free space left
    // of the buttons, and word wrap lets a long reason use several lines there.
    error_->setStyleSheet("color: #c00000;");
    error_->setWordWrap(true);
    error_->hide();

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(error_, 1);
    buttons->addStretch(0);
    buttons->addWidget(cancel_);
    buttons->addWidget(ok_);
    // As the default button, OK is pressed by Return in any field, and that goes through the same
    // check as a click.
    ok_->setDefault(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid, 1);
    layout->addLayout(buttons);

    // Tab goes down each column as the controls stand, then to the buttons from left to right.
    QWidget* previous = nullptr;
    // setTabOrder links each pair in turn, so this list fixes the whole chain: the left column,
    // then the middle one, then the drivers table.
    for (QWidget* control : std::initializer_list<QWidget*>{useMirrorLockupButton_,
                                                            avoidAFButton_,
                                                            deleteDownloadedImagesButton_,
                                                            lockCameraGUIButton_,
                                                            useFahrenheitButton_,
                                                            showCrosshairButton_,
                                                            hidePanelsButton_,
                                                            enableBLOBTransferButton_,
                                                            markerColor_,
                                                            graphColor1_,
                                                            graphColor2_,
                                                            backgroundColor_,
                                                            outputFormatPopup_,
                                                            apertureField_,
                                                            focalLengthField_,
                                                            indigoPortNumberField_,
                                                            indigoServiceNameField_,
                                                            indigoServiceTypeField_,
                                                            logLevelPopup_,
                                                            driversTable_}) {
        if (previous != nullptr) setTabOrder(previous, control);
        previous = control;
    }
    setTabOrder(driversTable_, servicesPanel_);
    setTabOrder(servicesPanel_, cancel_);
    setTabOrder(cancel_, ok_);

    // The port's refusal goes once the typed port reads again.
    connect(indigoPortNumberField_, &QLineEdit::textEdited, this, [this] {
        // This only clears the message and never shows one; showing is left to OK. The message
        // goes as soon as the typed text passes the same check.
        if (!error_->isHidden() && preferencesError(values()).empty()) error_->hide();
    });
    // Below the port: whether OK would restart the server under its clients.
    for (QLineEdit* field : {indigoPortNumberField_, indigoServiceNameField_, indigoServiceTypeField_}) {
        // textChanged also fires on setText, so filling the sheet in setValues already updates the
        // server-state label. serverSettings gives none while the port text is refused.
        // serverState is captured by reference, so it must outlive the dialog.
        connect(field, &QLineEdit::textChanged, this,
                [this, &serverState] { serverState.sheetSettingsAction(serverSettings(values())); });
    }
    // Text and visibility are set on every press, so an earlier message is replaced or cleared. On
    // a problem, the port field gets focus with its text selected so that typing replaces it, and
    // okClicked is not emitted.
    connect(ok_, &QPushButton::clicked, this, [this] {
        const std::string problem = preferencesError(values());
        error_->setText(QString::fromStdString(problem));
        error_->setVisible(!problem.empty());
        if (!problem.empty()) {
            indigoPortNumberField_->setFocus();
            indigoPortNumberField_->selectAll();
            return;
        }
        emit okClicked();
    });
    // Cancel emits directly: the button does not call reject(), so it does not pass through
    // rejected as well.
    connect(cancel_, &QPushButton::clicked, this, &PreferencesDialog::cancelClicked);
    // Escape and the window's close button count as Cancel.
    connect(this, &QDialog::rejected, this, &PreferencesDialog::cancelClicked);
}

// Reads every control into a fresh record. Only the port text is trimmed, so surrounding spaces
// don't fail the port check; the name and type are taken as typed.
PreferencesValues PreferencesDialog::values() const {
    PreferencesValues values;
    values.useMirrorLockup = useMirrorLockupButton_->isChecked();
    values.avoidAF = avoidAFButton_->isChecked();
    values.deleteDownloadedImages = deleteDownloadedImagesButton_->isChecked();
    values.lockCameraGUI = lockCameraGUIButton_->isChecked();
    values.markerColor = markerColor_->color();
    values.graphColor1 = graphColor1_->color();
    values.graphColor2 = graphColor2_->color();
    values.backgroundColor = backgroundColor_->color();
    values.portText = indigoPortNumberField_->text().trimmed().toStdString();
    values.serviceName = indigoServiceNameField_->text().toStdString();
    values.serviceType = indigoServiceTypeField_->text().toStdString();
    // QComboBox reports -1 when no item is current, which is read as level 0.
    values.logLevel = std::max(0, logLevelPopup_->currentIndex());
    // Besides the popup's index, outputFormatValue also gets the format that setValues last stored
    // in shownOutputFormat_.
    values.outputFormat = zeta::batch::outputFormatValue(
        static_cast<std::size_t>(std::max(0, outputFormatPopup_->currentIndex())), shownOutputFormat_);
    values.aperture = apertureField_->value();
    values.focalLength = focalLengthField_->value();
    values.useFahrenheit = useFahrenheitButton_->isChecked();
    values.showCrosshair = showCrosshairButton_->isChecked();
    values.hidePanels = hidePanelsButton_->isChecked();
    values.enableBLOBTransfer = enableBLOBTransferButton_->isChecked();
    return values;
}

// Fills every control from the record. Setting the three server fields fires textChanged, which
// refreshes the server-state label as well.
void PreferencesDialog::setValues(const PreferencesValues& values) {
    useMirrorLockupButton_->setChecked(values.useMirrorLockup);
    avoidAFButton_->setChecked(values.avoidAF);
    deleteDownloadedImagesButton_->setChecked(values.deleteDownloadedImages);
    lockCameraGUIButton_->setChecked(values.lockCameraGUI);
    markerColor_->setColor(values.markerColor);
    graphColor1_->setColor(values.graphColor1);
    graphColor2_->setColor(values.graphColor2);
    backgroundColor_->setColor(values.backgroundColor);
    indigoPortNumberField_->setText(QString::fromStdString(values.portText));
    // The placeholder shows the application name, which is what an emptied name field is stored as
    // (see serviceNameOf).
    indigoServiceNameField_->setPlaceholderText(QString::fromStdString(APP_NAME()));
    indigoServiceNameField_->setText(QString::fromStdString(values.serviceName));
    indigoServiceTypeField_->setText(QString::fromStdString(values.serviceType));
    logLevelPopup_->setCurrentIndex(values.logLevel);
    // This is stored before the popup's index is set, so values reads it back with whatever index
    // the popup then shows.
    shownOutputFormat_ = values.outputFormat;
    outputFormatPopup_->setCurrentIndex(static_cast<int>(zeta::batch::outputFormatIndex(values.outputFormat)));
    apertureField_->setValue(values.aperture);
    focalLengthField_->setValue(values.focalLength);
    useFahrenheitButton_->setChecked(values.useFahrenheit);
    showCrosshairButton_->setChecked(values.showCrosshair);
    hidePanelsButton_->setChecked(values.hidePanels);
    enableBLOBTransferButton_->setChecked(values.enableBLOBTransfer);
    // Any refusal left over from the last opening is cleared, so the sheet opens without a
    // message.
    error_->clear();
    error_->hide();
}

// open() shows the sheet window-modally without blocking. Focus is then set, so it lands on the
// first control.
void PreferencesDialog::beginSheet() {
    open();
    // Each time on the first control, wherever the focus was when the sheet last closed.
    useMirrorLockupButton_->setFocus(Qt::TabFocusReason);
}

void PreferencesDialog::showEvent(QShowEvent* event) {
    // The base class has already placed the sheet by this point, so only the first showing is
    // centred. The attribute set below makes later showings keep the current position.
    QDialog::showEvent(event);
    // Qt centres a dialog over its window at every showing, from its size and the frames of
    // the windows open then: the sheet opened somewhere else each time, also where the user
    // had not moved it. Placed once, it keeps its place.
    setAttribute(Qt::WA_Moved);
}

// hide() does not emit rejected, so no cancelClicked goes out; the controls keep their values
// until the next setValues.
void PreferencesDialog::endSheet() {
    // hide(), not reject(): ending the sheet must not count as a Cancel of its own.
    hide();
}

} // namespace zeta::app
