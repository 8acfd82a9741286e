#include "focus/sequencer_panel.h"

#include "focus/capture_values.h"
#include "platform/constants.h"
#include "platform/gui/named_image.h"
#include "platform/gui/panel_hiding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

template <class Values>
QComboBox* comboOf(const Values& values, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    // The list offers values; what the user types stays as typed (no completion to "30").
    combo->setCompleter(nullptr);
    for (const auto value : values)
        combo->addItem(QString::number(value));
    combo->setCurrentIndex(-1);
    return combo;
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

// Escape in a box typed in since it took the focus puts back what it held then; in a box left
// as it was, it closes the panel as anywhere else in it.
class EscapePutsBack final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // An editable combo box has the focus itself and hands the keys on to its line.
        auto* combo = qobject_cast<QComboBox*>(watched);
        QLineEdit* box = combo ? combo->lineEdit() : qobject_cast<QLineEdit*>(watched);
        if (!box) return false;
        if (event->type() == QEvent::FocusIn) {
            watched->setProperty(kHeld, box->text());
            return false;
        }
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier) return false;
        const QString held = watched->property(kHeld).toString();
        if (box->text() == held) return false;
        if (event->type() == QEvent::KeyPress) box->setText(held);
        event->accept();
        return true;
    }

private:
    static constexpr const char* kHeld = "textAtFocus";
};

void showLight(QLabel* light, std::string_view imageName) {
    light->setPixmap(QPixmap::fromImage(zeta::platform::namedImage(imageName)));
    light->setProperty("statusImageName",
                       QString::fromUtf8(imageName.data(), static_cast<qsizetype>(imageName.size())));
}

} // namespace

SequencerPanel::SequencerPanel(SequencerController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setWindowTitle(tr("Sequencer"));
    auto* grid = new QGridLayout;
    const QStringList headers{tr("Use"), tr("Exposure (s)"), tr("Interval (s)"), tr("Count"), tr("Name"), {}};
    for (int column = 0; column < headers.size(); ++column)
        grid->addWidget(new QLabel(headers[column], this), 0, column);
    for (int i = 0; i < kRows; ++i) {
        RowControls& row = rows[static_cast<std::size_t>(i)];
        row.use = new QCheckBox(this);
        row.duration = comboOf(EXPOSURE_TIMES(), this);
        row.timeLapse = comboOf(TIME_LAPSE_INTERVALS(), this);
        row.count = comboOf(FRAME_COUNTS(), this);
        row.name = new QLineEdit(this);
        row.status = new QLabel(this);
        showLight(row.status, zeta::platform::kStatusNone);
        const QString number = QString::number(i + 1);
        row.use->setAccessibleName(tr("Use row %1").arg(number));
        row.duration->setAccessibleName(tr("Exposure row %1").arg(number));
        row.timeLapse->setAccessibleName(tr("Interval row %1").arg(number));
        row.count->setAccessibleName(tr("Count row %1").arg(number));
        row.name->setAccessibleName(tr("Name row %1").arg(number));
        row.status->setAccessibleName(tr("Status row %1").arg(number));
        grid->addWidget(row.use, i + 1, 0);
        grid->addWidget(row.duration, i + 1, 1);
        grid->addWidget(row.timeLapse, i + 1, 2);
        grid->addWidget(row.count, i + 1, 3);
        grid->addWidget(row.name, i + 1, 4);
        grid->addWidget(row.status, i + 1, 5);
    }
    repeatCombo = new QComboBox(this);
    repeatCombo->setEditable(true);
    repeatCombo->setAccessibleName(tr("Repeat"));
    repeatCombo->setCompleter(nullptr);
    executeButton = new QPushButton(tr("Execute"), this);
    connect(executeButton, &QPushButton::clicked, this, [this] { controller_.executeAction(); });
    abortButton = new QPushButton(tr("Abort"), this);
    abortButton->setEnabled(false);
    connect(abortButton, &QPushButton::clicked, this, [this] { controller_.abortAction(); });
    statusImage = new QLabel(this);
    statusImage->setAccessibleName(tr("Sequence status"));
    statusText = new QLabel(this);
    statusText->setAccessibleName(tr("Sequence status text"));
    statusText->setWordWrap(true);
    // The state keeps the room of its light and of three lines, a refusal's reason, from the
    // start: a panel that grew with its first sentence at the foot of the screen would be
    // lifted by the window manager, Execute with it from under the pointer.
    statusImage->setFixedSize(zeta::platform::namedImage(zeta::platform::kStatusNone).size());
    statusText->setMinimumHeight(3 * statusText->fontMetrics().lineSpacing());
    statusText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(tr("Repeat"), this));
    bottom->addWidget(repeatCombo);
    bottom->addStretch(1);
    bottom->addWidget(executeButton);
    bottom->addWidget(abortButton);
    // The state on a line of its own: a row's name or a refusal's reason needs the panel's width.
    auto* state = new QHBoxLayout;
    state->addWidget(statusImage, 0, Qt::AlignTop);
    state->addWidget(statusText, 1);
    // Any change of the plan: a refusal shown speaks of the plan as it is now.
    const auto changed = [this] {
        controller_.planChanged();
    };
    auto* escape = new EscapePutsBack(this);
    for (RowControls& row : rows) {
        connect(row.use, &QCheckBox::toggled, this, changed);
        for (QComboBox* combo : {row.duration, row.timeLapse, row.count}) {
            connect(combo, &QComboBox::currentTextChanged, this, changed);
            combo->installEventFilter(escape);
        }
        connect(row.name, &QLineEdit::textChanged, this, changed);
        row.name->installEventFilter(escape);
    }
    connect(repeatCombo, &QComboBox::currentTextChanged, this, changed);
    repeatCombo->installEventFilter(escape);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(bottom);
    layout->addLayout(state);
    // Room the user gives the panel goes below everything, not between the rows.
    layout->addStretch(1);
    binding_.bind(this);
}

SequencerRow SequencerPanel::row(int n) const {
    const RowControls& row = rows[static_cast<std::size_t>(n - 1)];
    return {row.use->isChecked() ? "1" : "0", row.duration->currentText().toStdString(),
            row.timeLapse->currentText().toStdString(), row.count->currentText().toStdString(),
            row.name->text().toStdString()};
}

void SequencerPanel::showRow(int n, const SequencerRow& values) {
    RowControls& row = rows[static_cast<std::size_t>(n - 1)];
    // A checkbox's text value: a positive number is on.
    row.use->setChecked(std::atoi(values.use.c_str()) > 0);
    row.duration->setCurrentText(text(values.duration));
    row.timeLapse->setCurrentText(text(values.timeLapse));
    row.count->setCurrentText(text(values.count));
    row.name->setText(text(values.name));
}

std::optional<long long> SequencerPanel::repeatCount() const {
    return zeta::focus::repeatTimes(repeatCombo->currentText().toStdString());
}

void SequencerPanel::showRepeatCount(long long count) {
    repeatCombo->setCurrentText(QString::number(count));
}

void SequencerPanel::showRowStatus(int n, std::string_view imageName) {
    showLight(rows[static_cast<std::size_t>(n - 1)].status, imageName);
}

void SequencerPanel::showStatusImage(std::string_view imageName) {
    showLight(statusImage, imageName);
}

void SequencerPanel::showStatusText(const std::string& value) {
    statusText->setText(text(value));
}

void SequencerPanel::showRunning(bool running) {
    executeButton->setEnabled(!running);
    abortButton->setEnabled(running);
}

void SequencerPanel::hideEvent(QHideEvent* event) {
    controller_.hideAction();
    QWidget::hideEvent(event);
}

void SequencerPanel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) controller_.windowDidResignKey();
    QWidget::changeEvent(event);
}

void SequencerPanel::setHidesOnDeactivate(bool hides) {
    setProperty(zeta::platform::kHidesOnDeactivateProperty, hides);
}
