/*
 * Builds the plate-solver panel as a Qt widget that acts as its SolverController's view. The
 * constructor creates and lays out the service choice, the address and key fields, a status row,
 * read-only solution fields and three action buttons, then connects clicks and finished edits to
 * controller calls. The controller pushes state back through the show and set methods and reads
 * the user's entries through the getters. Controller-driven radio changes are made with signals
 * blocked, so only a user's toggle leads to a save.
 */
#include "solver/solver_panel.h"

#include "platform/constants.h"
#include "platform/gui/named_image.h"
#include "platform/gui/panel_hiding.h"

#include <QButtonGroup>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Passes the view's explicit length, so the view need not be null-terminated.
QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Numbers shown as the field's own formatting would: shortest form, no exponent for plain values.
QString numberText(double value) {
    // Format 'g' with 10 significant digits drops trailing zeros, so 0.5 prints as "0.5". An
    // exponent appears only below 1e-4 or from 1e10 upward.
    return QString::number(value, 'g', 10);
}

// Wide enough for the text, with the field's frame and margins beside it.
void makeRoomFor(QLineEdit* field, const QString& text) {
    // Text margins plus the widget's contents margins, both sides of each added to the measured
    // text width below.
    const QMargins margins = field->textMargins() + field->contentsMargins();
    // The frame and the line edit's own inner margin on each side.
    constexpr int kFrameAndMargin = 2 * (2 + 2) + 4;
    // Only a minimum is set: the layout may still make the field wider.
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(text) + margins.left() + margins.right() +
                           kFrameAndMargin);
}

// A URL's start says what it is: shown from its first character, not scrolled to its end.
void showFromStart(QLineEdit* field, const QString& value) {
    field->setText(value);
    // setText leaves the cursor at the end, which would scroll a long address to its tail. Moving
    // the cursor to 0 brings the start back into view.
    field->setCursorPosition(0);
}

} // namespace

// Every widget is created with the panel as parent, so Qt deletes them all with it.
SolverPanel::SolverPanel(SolverController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    setWindowTitle(tr("Plate Solver"));
    webServiceButton = new QRadioButton(tr("Web service"), this);
    localServiceButton = new QRadioButton(tr("Local service"), this);
    // The group makes the two radio buttons mutually exclusive and is parented to the panel.
    auto* radios = new QButtonGroup(this);
    radios->addButton(webServiceButton);
    radios->addButton(localServiceButton);
    publicURLText = new QLineEdit(this);
    apiKeyText = new QLineEdit(this);
    localURLText = new QLineEdit(this);
    // Read-only: only showServiceChoice writes the address in use.
    localURLText->setReadOnly(true);
    localOverrideText = new QLineEdit(this);
    localOverrideText->setPlaceholderText(tr("found on the network"));
    // All three address fields get one minimum width, measured on the same sample address.
    for (QLineEdit* url : {publicURLText, localURLText, localOverrideText})
        makeRoomFor(url, QStringLiteral("http://nova.astrometry.net"));
    // Stays hidden until showLocalOverride receives a refusal.
    localOverrideRefusal = new QLabel(this);
    localOverrideRefusal->setAccessibleName(tr("Fixed local service URL refused"));
    localOverrideRefusal->setWordWrap(true);
    // The ignored horizontal policy makes a long refusal wrap at the form's width instead of
    // widening the panel.
    localOverrideRefusal->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    localOverrideRefusal->hide();
    statusImage = new QLabel(this);
    statusText = new QLabel(this);
    statusText->setAccessibleName(tr("Solver status"));
    // A long status wraps in place: the panel keeps its width.
    statusText->setWordWrap(true);
    statusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    raField = new QLineEdit(this);
    decField = new QLineEdit(this);
    orientationField = new QLineEdit(this);
    pixelScaleField = new QLineEdit(this);
    // Filled only by showSolution, emptied by clearSolution and read back by the text getters.
    for (QLineEdit* result : {raField, decField, orientationField, pixelScaleField})
        result->setReadOnly(true);
    solveButton = new QPushButton(tr("Solve"), this);
    syncButton = new QPushButton(tr("Sync"), this);
    slewButton = new QPushButton(tr("Slew"), this);

    auto* form = new QFormLayout;
    form->addRow(webServiceButton);
    // Three addresses that look alike: each row says which service it is for.
    form->addRow(tr("Web service URL"), publicURLText);
    form->addRow(tr("API key"), apiKeyText);
    form->addRow(localServiceButton);
    form->addRow(tr("Local service in use"), localURLText);
    form->addRow(tr("Fixed local service URL"), localOverrideText);
    publicURLText->setToolTip(tr("Address of the public plate-solving web service"));
    localURLText->setToolTip(tr("The local solving service a solve goes to: found on the network, or the one fixed "
                                "below"));
    localOverrideText->setToolTip(tr("Fix the local solving service by its http address; leave empty to use one "
                                     "found on the network"));
    // The refusal gets its own full-width row, directly under the field it refers to.
    form->addRow(localOverrideRefusal);
    auto* status = new QHBoxLayout;
    status->addWidget(statusImage);
    status->addWidget(statusText, 1);
    form->addRow(status);
    form->addRow(tr("RA"), raField);
    form->addRow(tr("Dec"), decField);
    form->addRow(tr("Orientation"), orientationField);
    form->addRow(tr("Pixel scale"), pixelScaleField);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(solveButton);
    buttons->addWidget(syncButton);
    buttons->addWidget(slewButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    // Clicks carry no arguments: the controller reads whatever it needs back through the getters.
    connect(solveButton, &QPushButton::clicked, this, [this] { controller_.solveAction(); });
    connect(syncButton, &QPushButton::clicked, this, [this] { controller_.syncAction(); });
    connect(slewButton, &QPushButton::clicked, this, [this] { controller_.slewAction(); });
    // toggled fires for both the button turned on and the one turned off. Acting only on `on`
    // makes one switch save once, not twice.
    for (QRadioButton* radio : {webServiceButton, localServiceButton})
        connect(radio, &QRadioButton::toggled, this, [this](bool on) {
            if (on) controller_.saveAction();
        });
    // editingFinished fires on Return or when focus leaves. saveAction then reads the current
    // texts through the getters.
    connect(apiKeyText, &QLineEdit::editingFinished, this, [this] { controller_.saveAction(); });
    connect(publicURLText, &QLineEdit::editingFinished, this, [this] { controller_.saveAction(); });
    // The override goes to its own call with the typed text, and the answer comes back through
    // showLocalOverride.
    connect(localOverrideText, &QLineEdit::editingFinished, this,
            [this] { controller_.setLocalOverride(localOverrideText->text().toStdString()); });
    // Last step, after every widget and connection exists, so any call back from the controller
    // meets a complete view.
    binding_.bind(this);
}

void SolverPanel::showStatus(std::string_view imageName, const std::optional<std::string>& message,
                             std::string_view solveTitle, bool solveEnabled) {
    // The name is also kept as a dynamic property, since the pixmap alone does not tell which
    // image is shown.
    statusImage->setPixmap(QPixmap::fromImage(zeta::platform::namedImage(imageName)));
    statusImage->setProperty("statusImageName", text(imageName));
    // An empty message keeps the previous status text. The image, button title and enabled state
    // are always replaced.
    if (message) statusText->setText(text(*message));
    solveButton->setText(text(solveTitle));
    solveButton->setEnabled(solveEnabled);
}

void SolverPanel::setSolveEnabled(bool enabled) {
    solveButton->setEnabled(enabled);
}

void SolverPanel::setMountButtonsEnabled(bool enabled, const std::string& hint) {
    for (QPushButton* button : {syncButton, slewButton}) {
        button->setEnabled(enabled);
        // Both mount buttons get the same hint, whether they are enabled or not.
        button->setToolTip(text(hint));
    }
}

void SolverPanel::showSolution(double raHours, double decDegrees, double orientation, double pixelScale) {
    // RA in hours and Dec in degrees go through the same formatter, with ':' for both separators.
    raField->setText(text(formatSexagesimal(raHours, ":", ":")));
    decField->setText(text(formatSexagesimal(decDegrees, ":", ":")));
    orientationField->setText(numberText(orientation));
    pixelScaleField->setText(numberText(pixelScale));
}

void SolverPanel::clearSolution() {
    for (QLineEdit* result : {raField, decField, orientationField, pixelScaleField})
        result->clear();
}

void SolverPanel::showServiceChoice(const std::string& localURL, bool localEnabled, bool localOn) {
    // The address in use is replaced on every call, even when the local choice is disabled.
    showFromStart(localURLText, text(localURL));
    localServiceButton->setEnabled(localEnabled);
    // The hint tooltip appears only while the local choice is disabled.
    localServiceButton->setToolTip(localEnabled ? QString() : text(SolverController::kLocalServiceHint));
    // Both blockers last until the function returns, so the setChecked calls below emit no toggled
    // signal. A refresh from the controller is therefore not saved back through saveAction.
    const QSignalBlocker blockLocal(localServiceButton), blockWeb(webServiceButton);
    // Setting both buttons covers either value of localOn, since checking one button in the group
    // unchecks the other.
    localServiceButton->setChecked(localOn);
    webServiceButton->setChecked(!localOn);
}

void SolverPanel::showSettings(const std::string& apiKey, const std::string& publicURL) {
    apiKeyText->setText(text(apiKey));
    showFromStart(publicURLText, text(publicURL));
}

void SolverPanel::showLocalOverride(const std::string& url, const std::optional<std::string>& refusal) {
    // A refused text stays in the field for the user to mend.
    if (!refusal) showFromStart(localOverrideText, text(url));
    // Text and visibility both follow the refusal. With none, the label is emptied and hidden, so
    // an earlier refusal disappears once an accepted address is shown.
    localOverrideRefusal->setText(refusal ? text(*refusal) : QString());
    localOverrideRefusal->setVisible(refusal.has_value());
}

// Each getter returns the widget's current text, converted to a UTF-8 std::string.
std::string SolverPanel::apiKey() const {
    return apiKeyText->text().toStdString();
}
std::string SolverPanel::publicURL() const {
    return publicURLText->text().toStdString();
}
std::string SolverPanel::localURL() const {
    return localURLText->text().toStdString();
}
// Reflects a user's toggle as well as the last showServiceChoice.
bool SolverPanel::localChosen() const {
    return localServiceButton->isChecked();
}
std::string SolverPanel::raText() const {
    return raField->text().toStdString();
}
std::string SolverPanel::decText() const {
    return decField->text().toStdString();
}
std::string SolverPanel::orientationText() const {
    return orientationField->text().toStdString();
}
std::string SolverPanel::pixelScaleText() const {
    return pixelScaleField->text().toStdString();
}

void SolverPanel::setHidesOnDeactivate(bool hides) {
    // Sets only a dynamic property, named by the platform constant, on the panel.
    setProperty(zeta::platform::kHidesOnDeactivateProperty, hides);
}
