#include "image_window/focus_panel_widgets.h"

#include "platform/gui/application_away.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

QLabel* field(QWidget* parent, const char* name) {
    auto* label = new QLabel("--", parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* picture(QWidget* parent, const char* name, QSize size) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFixedSize(size);
    label->setStyleSheet("background: #202020");
    return label;
}

} // namespace

FocusPanel::FocusPanel(const QString& title, QWidget* parent) : QWidget(parent, Qt::Tool) {
    setWindowTitle(title);
    // The keys that close a panel elsewhere on the desktop.
    for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
        (new QShortcut(keys, this, this, &QWidget::close))->setContext(Qt::WindowShortcut);
    // Hidden only when the user went to another application, never while a window of this one
    // is being moved (the window manager then holds the focus).
    connect(&zeta::platform::ApplicationAway::of(), &zeta::platform::ApplicationAway::awayChanged, this,
            [this](bool away) {
                if (away && hidesOnDeactivate_ && isVisible()) {
                    hiddenForDeactivation_ = true;
                    hide();
                } else if (!away && hiddenForDeactivation_) {
                    hiddenForDeactivation_ = false;
                    show();
                }
            });
}

void FocusPanel::orderFront() {
    show();
    raise();
    activateWindow();
}

PsfPanel::PsfPanel(QWidget* parent) : FocusPanel(tr("PSF"), parent) {
    setObjectName("psfPanel");
    fwhmField = field(this, "fwhmField");
    hfdField = field(this, "hfdField");
    peakField = field(this, "peakField");
    backgroundField = field(this, "backgroundField");
    psfImageView = picture(this, "psfImageView", {200, 100});
    detailImageView = picture(this, "detailImageView", {180, 180});
    auto* form = new QFormLayout;
    form->addRow(tr("FWHM"), fwhmField);
    form->addRow(tr("HFD"), hfdField);
    form->addRow(tr("Peak"), peakField);
    form->addRow(tr("Background"), backgroundField);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(psfImageView);
    layout->addWidget(detailImageView);
}

DriftPanel::DriftPanel(QWidget* parent) : FocusPanel(tr("Drift"), parent) {
    setObjectName("driftPanel");
    driftImageView = picture(this, "driftImageView", {400, 100});
    driftAXField = field(this, "driftAXField");
    driftBXField = field(this, "driftBXField");
    // The labels tell the axes apart: the fields hold bare slopes.
    auto* form = new QFormLayout;
    form->addRow(tr("X drift (px/frame)"), driftAXField);
    form->addRow(tr("Y drift (px/frame)"), driftBXField);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(driftImageView);
    layout->addLayout(form);
}

BahtinovPanel::BahtinovPanel(QWidget* parent) : FocusPanel(tr("Bahtinov"), parent) {
    setObjectName("bahtinovPanel");
    bahtinovImageView = picture(this, "bahtinovImageView", {200, 200});
    focusErrorField = field(this, "focusErrorField");
    focusErrorUnitField = field(this, "focusErrorUnitField");
    focusErrorUnitField->setText("px");
    focusErrorUnitField->setAccessibleName(tr("Focus error unit"));
    cfzField = field(this, "cfzField");
    auto* form = new QFormLayout;
    auto* error = new QHBoxLayout;
    error->addWidget(focusErrorField);
    error->addWidget(focusErrorUnitField);
    error->addStretch(1); // the unit stays beside its number
    form->addRow(tr("Focus error"), error);
    form->addRow(tr("CFZ (µm)"), cfzField);
    noticeField = new QLabel(this);
    noticeField->setObjectName("bahtinovNoticeField");
    noticeField->setAccessibleName(tr("Bahtinov notice"));
    noticeField->setWordWrap(true);
    noticeField->setMaximumWidth(200); // wraps under the picture instead of widening the panel
    // The panel keeps the room of the notice's two lines whether it shows or not: it does not
    // grow with it (nor, where the window system would not let it, squeeze the picture over
    // the rows).
    noticeField->setMinimumHeight(2 * noticeField->fontMetrics().lineSpacing());
    noticeField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy keep = noticeField->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    noticeField->setSizePolicy(keep);
    noticeField->setVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(bahtinovImageView);
    layout->addLayout(form);
    layout->addWidget(noticeField);
}
