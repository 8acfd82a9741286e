/*
 * Builds the Qt image window that implements the view interface for an ImageController. On one
 * side is a scroll view holding a ClickableView, which sends clicks, drags and moves to the
 * controller. On the other is a fixed-width, scrolling column of figures, histogram, stretch, zoom
 * and tool controls. Maps of Field and Control to widgets let the controller address widgets
 * through enums. The user's signals are forwarded to the controller's action methods. The
 * updating_ flag keeps values set by the controller from being sent back as actions. Construction
 * ends by attaching the window to the controller and calling awakeFromNib; the destructor detaches
 * both links.
 */
#include "image_window/image_window.h"

#include "image_window/drawing_painter.h"

#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPixmap>
#include <QScrollArea>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

using zeta::imaging::Control;
using zeta::imaging::Field;
using zeta::imaging::Panel;
using zeta::imaging::PictureOutlet;

namespace {

QLabel* makeField(QWidget* parent, const char* name) {
    // Every figure starts at the "--" placeholder; the text can be selected with the mouse so it
    // can be copied.
    auto* label = new QLabel("--", parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QPushButton* makeButton(QWidget* parent, const QString& title, const char* name, bool checkable) {
    auto* button = new QPushButton(title, parent);
    button->setObjectName(name);
    // Checkable buttons hold a state that setState later drives from the controller.
    button->setCheckable(checkable);
    return button;
}

} // namespace

// controller_ is a reference, so the controller must outlive this window; the destructor still
// calls it.
ImageWindow::ImageWindow(ImageController& controller, QWidget* parent) : QWidget(parent), controller_(controller) {
    setObjectName("imageWindow");
    scrollView_ = new CenteringView(this);
    scrollView_->setObjectName("scrollView");
    clickableView_ = new ClickableView;
    clickableView_->setObjectName("clickableView");
    scrollView_->setWidget(clickableView_);
    // From here on, clicks, drags and cursor moves in the picture reach the controller in view
    // coordinates.
    clickableView_->setDelegate(&controller_);
    // Watching the scroll view's resizes lets fit mode refit the picture (see eventFilter).
    scrollView_->installEventFilter(this);

    psfPanel_ = new PsfPanel(this);
    driftPanel_ = new DriftPanel(this);
    bahtinovPanel_ = new BahtinovPanel(this);

    const std::pair<Field, const char*> names[] = {
        {Field::SelectedPixel, "selectedPixelField"},
        {Field::FrameSize, "frameSizeField"},
        {Field::Min, "minField"},
        {Field::Max, "maxField"},
        {Field::Average, "averageField"},
        {Field::Median, "medianField"},
        {Field::BlackPoint, "blackPointField"},
        {Field::WhitePoint, "whitePointField"},
    };
    // These eight labels belong to this window; the others below belong to the panels and are only
    // listed here.
    for (const auto& [f, name] : names)
        fields_[f] = makeField(this, name);
    fields_[Field::Fwhm] = psfPanel_->fwhmField;
    fields_[Field::Hfd] = psfPanel_->hfdField;
    fields_[Field::Peak] = psfPanel_->peakField;
    fields_[Field::Background] = psfPanel_->backgroundField;
    fields_[Field::DriftAX] = driftPanel_->driftAXField;
    fields_[Field::DriftBX] = driftPanel_->driftBXField;
    fields_[Field::FocusError] = bahtinovPanel_->focusErrorField;
    fields_[Field::FocusErrorUnit] = bahtinovPanel_->focusErrorUnitField;
    fields_[Field::Cfz] = bahtinovPanel_->cfzField;
    fields_[Field::BahtinovNotice] = bahtinovPanel_->noticeField;
    starNotice_ = new QLabel(this);
    starNotice_->setObjectName("starNoticeField");
    starNotice_->setAccessibleName(tr("Star notice"));
    starNotice_->setWordWrap(true);
    // Hidden until setText gives it non-empty text.
    starNotice_->setVisible(false);
    fields_[Field::StarNotice] = starNotice_;

    histogramImageView_ = new QLabel(this);
    histogramImageView_->setObjectName("histogramImageView");
    histogramImageView_->setFixedSize(256, 128);

    const auto makeSlider = [this](const char* name) {
        auto* slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(name);
        // Sliders start on the 8-bit scale; refreshImage switches them to 0..65280 for deep
        // frames.
        slider->setRange(0, 255);
        return slider;
    };
    const auto makeStepper = [this](const char* name) {
        auto* stepper = new QSpinBox(this);
        stepper->setObjectName(name);
        stepper->setRange(0, 255);
        return stepper;
    };
    blackSlider_ = makeSlider("blackPointSlider");
    whiteSlider_ = makeSlider("whitePointSlider");
    blackStepper_ = makeStepper("blackPointStepper");
    whiteStepper_ = makeStepper("whitePointStepper");

    buttons_[Control::AutomaticStretch] = makeButton(this, tr("Auto"), "automaticStretchButton", true);
    buttons_[Control::ZoomIn] = makeButton(this, tr("Zoom in"), "zoomInButton", false);
    buttons_[Control::ZoomToFit] = makeButton(this, tr("Fit"), "zoomToFitButton", true);
    buttons_[Control::ActualSize] = makeButton(this, tr("1:1"), "actualSizeButton", true);
    buttons_[Control::ZoomOut] = makeButton(this, tr("Zoom out"), "zoomOutButton", false);
    // Matches the controller's default of fit mode.
    buttons_[Control::ZoomToFit]->setChecked(true);
    auto* guide1 = makeButton(this, tr("Guide 1"), "guideLines1Button", false);
    auto* guide2 = makeButton(this, tr("Guide 2"), "guideLines2Button", false);
    auto* psf = makeButton(this, tr("PSF…"), "showPSFButton", false);
    auto* drift = makeButton(this, tr("Drift…"), "showDriftButton", false);
    auto* bahtinov = makeButton(this, tr("Bahtinov…"), "showBahtinovButton", false);

    // Forward the user's actions; values the controller sets are not actions.
    connect(buttons_[Control::AutomaticStretch], &QAbstractButton::clicked, this, [this] {
        controller_.automaticStretchAction();
        buttons_[Control::AutomaticStretch]->setChecked(controller_.automaticStretch());
    });
    connect(buttons_[Control::ZoomIn], &QAbstractButton::clicked, this, [this] { controller_.zoomInAction(); });
    connect(buttons_[Control::ZoomOut], &QAbstractButton::clicked, this, [this] { controller_.zoomOutAction(); });
    connect(buttons_[Control::ZoomToFit], &QAbstractButton::clicked, this, [this] {
        // Same resync: with no frame or rendering, zoomTo returns before it changes zoomToFit_.
        controller_.zoomToFitAction();
        buttons_[Control::ZoomToFit]->setChecked(controller_.zoomToFit());
    });
    connect(buttons_[Control::ActualSize], &QAbstractButton::clicked, this,
            [this] { controller_.zoomActualSizeAction(); });
    connect(guide1, &QAbstractButton::clicked, this, [this] { controller_.setGuideLines1(); });
    connect(guide2, &QAbstractButton::clicked, this, [this] { controller_.setGuideLines2(); });
    connect(psf, &QAbstractButton::clicked, this, [this] { showPSF(); });
    connect(drift, &QAbstractButton::clicked, this, [this] { showDrift(); });
    connect(bahtinov, &QAbstractButton::clicked, this, [this] { showBahtinov(); });

    selectStarsAction_ = new QAction(tr("Select &Stars"), this);
    selectStarsAction_->setObjectName("selectStarsAction");
    selectStarsAction_->setCheckable(true);
    selectStarsAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    // Ctrl+Shift+S works anywhere in the application, not only when this window has focus.
    selectStarsAction_->setShortcutContext(Qt::ApplicationShortcut);
    selectStarsAction_->setToolTip(tr("Click a star or drag over a rectangle to select it; right-click deselects"));
    addAction(selectStarsAction_);
    connect(selectStarsAction_, &QAction::toggled, this, [this](bool on) {
        // setState checks the action with updating_ set, so the controller's own changes are not
        // stored again as user choices.
        if (!updating_) controller_.enableMarkersAction(on);
    });
    auto* selectStars = new QToolButton(this);
    selectStars->setObjectName("selectStarsButton");
    selectStars->setDefaultAction(selectStarsAction_);
    selectStars->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // On, it must read as on from across the room: the style's own pressed look is faint.
    selectStars->setStyleSheet("QToolButton:checked { background-color: palette(highlight); "
                               "color: palette(highlighted-text); border: 1px solid palette(dark); "
                               "border-radius: 3px; padding: 3px 6px; }");
    const auto sliderAction = [this](QSlider* slider, bool black) {
        connect(slider, &QSlider::valueChanged, this, [this, slider, black] {
            if (updating_) return;
            // While the knob is held only the numbers follow; the picture changes at release.
            const bool up = !slider->isSliderDown();
            black ? controller_.blackPointAction(StretchSender::Slider, up)
                  : controller_.whitePointAction(StretchSender::Slider, up);
        });
        // The release sends the final value with mouseUp set, so the picture catches up with a
        // drag. Unlike valueChanged, this signal does not check updating_.
        connect(slider, &QSlider::sliderReleased, this, [this, black] {
            black ? controller_.blackPointAction(StretchSender::Slider, true)
                  : controller_.whitePointAction(StretchSender::Slider, true);
        });
    };
    sliderAction(blackSlider_, true);
    sliderAction(whiteSlider_, false);
    const auto stepperAction = [this](QSpinBox* stepper, bool black) {
        connect(stepper, &QSpinBox::valueChanged, this, [this, black] {
            if (updating_) return;
            // Steppers use the default mouseUp of true; stretchAction ignores it for them anyway.
            black ? controller_.blackPointAction(StretchSender::Stepper)
                  : controller_.whitePointAction(StretchSender::Stepper);
        });
    };
    stepperAction(blackStepper_, true);
    stepperAction(whiteStepper_, false);

    auto* figures = new QFormLayout;
    figures->addRow(tr("Size"), fields_[Field::FrameSize]);
    figures->addRow(tr("Min"), fields_[Field::Min]);
    figures->addRow(tr("Max"), fields_[Field::Max]);
    figures->addRow(tr("Average"), fields_[Field::Average]);
    figures->addRow(tr("Median"), fields_[Field::Median]);
    figures->addRow(tr("Pixel"), fields_[Field::SelectedPixel]);
    auto* stretch = new QGridLayout;
    stretch->addWidget(new QLabel(tr("Black"), this), 0, 0);
    stretch->addWidget(blackSlider_, 0, 1);
    stretch->addWidget(blackStepper_, 0, 2);
    stretch->addWidget(fields_[Field::BlackPoint], 0, 3);
    stretch->addWidget(new QLabel(tr("White"), this), 1, 0);
    stretch->addWidget(whiteSlider_, 1, 1);
    stretch->addWidget(whiteStepper_, 1, 2);
    stretch->addWidget(fields_[Field::WhitePoint], 1, 3);
    stretch->addWidget(buttons_[Control::AutomaticStretch], 2, 1);
    auto* zoom = new QGridLayout;
    int cell = 0;
    for (const auto c : {Control::ZoomIn, Control::ZoomToFit, Control::ActualSize, Control::ZoomOut}) {
        // Two per row: Zoom in and Fit on top, 1:1 and Zoom out below.
        zoom->addWidget(buttons_[c], cell / 2, cell % 2);
        ++cell;
    }
    auto* tools = new QGridLayout;
    cell = 0;
    for (auto* b : {guide1, guide2, psf, drift, bahtinov}) {
        // Three per row: Guide 1, Guide 2 and PSF on the first row, Drift and Bahtinov on the
        // second.
        tools->addWidget(b, cell / 3, cell % 3);
        ++cell;
    }
    // The figures are a narrow column that scrolls when the window is low: the picture keeps
    // the rest of the width.
    auto* sideColumn = new QWidget;
    sideColumn->setObjectName("statisticsColumn");
    auto* side = new QVBoxLayout(sideColumn);
    side->setContentsMargins(0, 0, 0, 0);
    side->addWidget(selectStars);
    side->addWidget(starNotice_);
    side->addLayout(figures);
    side->addWidget(histogramImageView_);
    side->addLayout(stretch);
    side->addLayout(zoom);
    side->addLayout(tools);
    side->addStretch();
    auto* sideScroll = new QScrollArea(this);
    sideScroll->setObjectName("statisticsScroll");
    sideScroll->setFrameShape(QFrame::NoFrame);
    // No tab stop of its own: Tab goes to the controls it holds, and it scrolls to the one that
    // has the focus.
    sideScroll->setFocusPolicy(Qt::NoFocus);
    sideScroll->setWidgetResizable(true);
    sideScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sideScroll->setWidget(sideColumn);
    // The column's natural width plus room for a vertical scroll bar (and 2 pixels), so the bar
    // does not cover the controls when it appears; horizontal scrolling is off.
    sideScroll->setFixedWidth(sideColumn->sizeHint().width() +
                              sideScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    // Stretch 1 gives all extra width to the picture; the side column stays fixed.
    layout->addWidget(scrollView_, 1);
    layout->addWidget(sideScroll);

    for (const auto c :
         {Control::BlackSlider, Control::WhiteSlider, Control::BlackStepper, Control::WhiteStepper,
          Control::AutomaticStretch, Control::ZoomIn, Control::ZoomToFit, Control::ActualSize, Control::ZoomOut})
        setEnabled(c, false);

    // awakeFromNib reads view_, so the view must be set first.
    controller_.setView(this);
    controller_.awakeFromNib();
}

ImageWindow::~ImageWindow() {
    // Detaches only if the controller still points at this window; a newer view is left attached.
    if (controller_.view() == this) controller_.setView(nullptr);
    // The clickable view cannot call back into the controller after this window is gone.
    clickableView_->setDelegate(nullptr);
}

QLabel* ImageWindow::fieldLabel(Field field) const {
    const auto it = fields_.find(field);
    // Null for a field with no label; every setter below skips null.
    return it == fields_.end() ? nullptr : it->second;
}

void ImageWindow::showPSF() {
    controller_.showPSF();
}

void ImageWindow::showDrift() {
    controller_.showDrift();
}

void ImageWindow::showBahtinov() {
    controller_.showBahtinov();
}

QWidget* ImageWindow::controlWidget(Control control) const {
    switch (control) {
    case Control::SelectStars:
        // The select-stars button has no member pointer, so it is found by its object name.
        return findChild<QToolButton*>("selectStarsButton");
    case Control::BlackSlider:
        return blackSlider_;
    case Control::WhiteSlider:
        return whiteSlider_;
    case Control::BlackStepper:
        return blackStepper_;
    case Control::WhiteStepper:
        return whiteStepper_;
    default:
        // Any other control must be in buttons_; at() throws std::out_of_range for one that is
        // not.
        return buttons_.at(control);
    }
}

QLabel* ImageWindow::pictureLabel(PictureOutlet picture) const {
    switch (picture) {
    case PictureOutlet::Histogram:
        return histogramImageView_;
    case PictureOutlet::Detail:
        return psfPanel_->detailImageView;
    case PictureOutlet::Psf:
        return psfPanel_->psfImageView;
    case PictureOutlet::Drift:
        return driftPanel_->driftImageView;
    case PictureOutlet::Bahtinov:
        return bahtinovPanel_->bahtinovImageView;
    }
    // Reached only for a value outside the listed outlets.
    return nullptr;
}

FocusPanel* ImageWindow::panel(Panel panel) const {
    switch (panel) {
    case Panel::Psf:
        return psfPanel_;
    case Panel::Drift:
        return driftPanel_;
    case Panel::Bahtinov:
        return bahtinovPanel_;
    }
    return nullptr;
}

bool ImageWindow::hasField(Field) const {
    // This window builds every field, picture and panel, so the controller's checks always pass
    // here.
    return true;
}
bool ImageWindow::hasPicture(PictureOutlet) const {
    return true;
}
bool ImageWindow::hasPanel(Panel) const {
    return true;
}

void ImageWindow::setText(Field field, const std::string& text) {
    if (auto* label = fieldLabel(field)) label->setText(QString::fromStdString(text));
    // The two notice labels are shown only while they have text, so an empty text hides them.
    if (field == Field::StarNotice || field == Field::BahtinovNotice) {
        if (auto* label = fieldLabel(field)) label->setVisible(!text.empty());
    }
}

void ImageWindow::setTextColor(Field field, const zeta::platform::Color& color) {
    if (auto* label = fieldLabel(field)) {
        QPalette palette = label->palette();
        // The colour goes on the label's own palette, so only this figure changes.
        palette.setColor(QPalette::WindowText, zeta::imaging::qColorOf(color));
        label->setPalette(palette);
    }
}

void ImageWindow::setToolTip(Field field, const std::string& text) {
    if (auto* label = fieldLabel(field)) label->setToolTip(QString::fromStdString(text));
}

void ImageWindow::setEnabled(Control control, bool enabled) {
    QWidget* widget = controlWidget(control);
    widget->setEnabled(enabled);
    // A greyed control says why: the stretch and the zoom wait only for a frame.
    if (control != Control::SelectStars)
        widget->setToolTip(enabled ? QString() : tr("No frame to work on yet: take one with Preview 1 or Preview"));
}

void ImageWindow::setState(Control control, bool on) {
    if (control == Control::SelectStars) {
        // Saving and restoring, instead of resetting to false, keeps an outer guarded call
        // guarded.
        const bool was = updating_;
        updating_ = true;
        selectStarsAction_->setChecked(on);
        updating_ = was;
        return;
    }
    if (const auto it = buttons_.find(control); it != buttons_.end()) it->second->setChecked(on);
}

double ImageWindow::value(Control control) const {
    if (auto* slider = qobject_cast<QSlider*>(controlWidget(control))) return slider->value();
    if (auto* stepper = qobject_cast<QSpinBox*>(controlWidget(control))) return stepper->value();
    // A control that is neither a slider nor a spin box reads as 0.
    return 0;
}

void ImageWindow::setValue(Control control, double value) {
    const bool was = updating_;
    updating_ = true;
    // Clamped into int range before the cast, since a double outside int range cannot be
    // converted.
    const int v = static_cast<int>(std::clamp(value, -2e9, 2e9));
    if (auto* slider = qobject_cast<QSlider*>(controlWidget(control))) slider->setValue(v);
    if (auto* stepper = qobject_cast<QSpinBox*>(controlWidget(control))) stepper->setValue(v);
    updating_ = was;
}

double ImageWindow::maximum(Control control) const {
    if (auto* slider = qobject_cast<QSlider*>(controlWidget(control))) return slider->maximum();
    if (auto* stepper = qobject_cast<QSpinBox*>(controlWidget(control))) return stepper->maximum();
    return 0;
}

void ImageWindow::setMaximum(Control control, double maximum) {
    const bool was = updating_;
    // A smaller maximum clamps the value and fires valueChanged; the guard keeps that from
    // becoming a stretch action.
    updating_ = true;
    if (auto* slider = qobject_cast<QSlider*>(controlWidget(control))) slider->setMaximum(static_cast<int>(maximum));
    if (auto* stepper = qobject_cast<QSpinBox*>(controlWidget(control))) stepper->setMaximum(static_cast<int>(maximum));
    updating_ = was;
}

void ImageWindow::setIncrement(Control control, double increment) {
    // Sliders have no increment here; only the spin boxes step, by 1 or 256.
    if (auto* stepper = qobject_cast<QSpinBox*>(controlWidget(control)))
        stepper->setSingleStep(static_cast<int>(increment));
}

zeta::imaging::Size ImageWindow::scrollViewSize() const {
    return {static_cast<double>(scrollView_->width()), static_cast<double>(scrollView_->height())};
}

void ImageWindow::showRendering(std::shared_ptr<zeta::platform::Picture> rendering, double scale,
                                zeta::imaging::Size frame) {
    // Scale goes first, then the picture, then the frame size that applyZoom derived from them.
    clickableView_->setScale(scale);
    clickableView_->setPicture(std::move(rendering));
    clickableView_->setFrameSize(frame);
}

void ImageWindow::setMarkers(std::optional<zeta::imaging::Point> pointMarker,
                             std::optional<zeta::imaging::Rect> frameMarker) {
    clickableView_->setPointMarker(pointMarker);
    clickableView_->setFrameMarker(frameMarker);
}

void ImageWindow::redrawImageView() {
    clickableView_->update();
}

void ImageWindow::showHistogram(std::shared_ptr<zeta::platform::Picture> histogram) {
    // A missing histogram empties the label instead of keeping the last one.
    if (!histogram) {
        histogramImageView_->clear();
        return;
    }
    histogramImageView_->setPixmap(QPixmap::fromImage(zeta::imaging::qImageOf(*histogram)));
}

void ImageWindow::showDrawing(PictureOutlet picture, std::shared_ptr<const zeta::imaging::Drawing> drawing) {
    QLabel* label = pictureLabel(picture);
    // A missing drawing clears that outlet; otherwise the drawing is painted into an image and
    // shown.
    if (!drawing) {
        label->clear();
        return;
    }
    label->setPixmap(QPixmap::fromImage(zeta::imaging::paintDrawing(*drawing)));
}

bool ImageWindow::panelVisible(Panel p) const {
    return panel(p)->isVisible();
}

void ImageWindow::orderFront(Panel p, bool hidesOnDeactivate) {
    // The hide-on-deactivate setting is applied before the panel comes forward.
    panel(p)->setHidesOnDeactivate(hidesOnDeactivate);
    panel(p)->orderFront();
}

bool ImageWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scrollView_ && event->type() == QEvent::Resize) controller_.windowDidResize();
    // Returns the base result, so the resize still reaches the scroll view.
    return QWidget::eventFilter(watched, event);
}
