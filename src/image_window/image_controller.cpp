/*
 * Shows one decoded frame at a time in an image window: its figures, histogram, black and white
 * stretch, zoom and the pixel under the cursor. It also selects and follows one star or rectangle.
 * setImage takes a frame, moving to the main thread if needed, and hands it to refreshImage.
 * refreshImage sets the controls, renders the frame at the current zoom, finds the star again near
 * the last marker and pushes the markers to the view. The action methods and delegate callbacks
 * change the stretch, the zoom and the selection on the same current_ frame. All view access goes
 * through view_, which setImage and removeSelection allow to be null.
 */
#include "image_window/image_controller.h"

#include "Common/indigo_client.h"
#include "platform/constants.h"

#include <algorithm>
#include <cmath>
#include <string>

using zeta::imaging::Control;
using zeta::imaging::Field;
using zeta::imaging::Panel;
using zeta::imaging::PictureOutlet;
using zeta::imaging::Point;
using zeta::imaging::Rect;
using zeta::imaging::Size;

namespace {

// The largest scale of the stretch controls for 16-bit frames: 255 x 256, not 65535.
constexpr double kSixteenBitMaximum = 65280;
// Cap on the drift history: once 201 points are held, each new point drops the oldest one.
constexpr std::size_t kDriftPoints = 201;

// The stretch labels write their numbers as the statistics beside them do.
std::string integerText(std::int64_t v) {
    // Goes through formatInteger, the same formatting used by the Min, Max, Average and Median
    // fields.
    return formatInteger(v);
}

// Pixel positions, sizes and values are plain integers: a grouped "1,501" reads as two numbers
// inside the readout's brackets.
std::string plainInteger(double v) {
    // Floors before truncating, so 12.7 gives "12" and -0.5 gives "-1" instead of "0".
    return std::to_string(static_cast<std::int64_t>(std::floor(v)));
}

} // namespace

ImageController::ImageController() = default;
ImageController::~ImageController() = default;

void ImageController::awakeFromNib() {
    // Pushes the member defaults to the view: automatic stretch on and selection on until a
    // subclass changes them.
    view_->setState(Control::AutomaticStretch, automaticStretch_);
    view_->setState(Control::SelectStars, enableMarkers_);
    // The FWHM and HFD figures take the two graph colours; savePreferences applies them again
    // after a preference change.
    if (view_->hasField(Field::Fwhm)) view_->setTextColor(Field::Fwhm, GRAPH_COLOR_1());
    if (view_->hasField(Field::Hfd)) view_->setTextColor(Field::Hfd, GRAPH_COLOR_2());
}

void ZTImageController::awakeFromNib() {
    // The base pushes enableMarkers_ first; the stored choice then replaces it, so the view must
    // be told again.
    ImageController::awakeFromNib();
    // Off on the first launch; afterwards as the user left it.
    setEnableMarkers(DEFAULTS().boolForKey("enableMarkers", false));
    view()->setState(Control::SelectStars, enableMarkers());
}

void ImageController::enableMarkersAction(bool enable) {
    enableMarkers_ = enable;
    // Persisted under the same key that ZTImageController::awakeFromNib reads on the next launch.
    DEFAULTS().setBool(enable, "enableMarkers");
    // A rare choice, and one the user expects to find again even after a crash.
    DEFAULTS().synchronize();
    // The view may already be gone; the choice is still stored.
    if (view_) view_->setState(Control::SelectStars, enable);
}

namespace {
// The star window finds no star standing out enough from the sky: too faint, or none.
constexpr const char* kTooFaint = "No star selected there: too faint to select";
constexpr const char* kStarLost = "The selected star was let go: too faint to find on the last frame";
} // namespace

void ImageController::setImage(std::shared_ptr<Image> image, const std::string& source) {
    if (!dispatch::isMainThread()) {
        // Every change of the window happens on the main thread; the caller waits.
        dispatch::mainQueue().sync(
            [this, image = std::move(image), &source]() mutable { setImage(std::move(image), source); });
        return;
    }
    // The frame as the message log names it: "frame from 'CCD' (.jpeg, 5120 bytes)".
    const auto named = [&] {
        // Only called after image has been checked non-null; a missing format shows as "?".
        return source + " (" + (image->format().empty() ? "?" : image->format()) + ", " +
               std::to_string(image->data().length()) + " bytes)";
    };
    // A zero size means nothing decoded, so current_, the markers and the figures all keep the
    // previous frame.
    if (image && image->size() == 0) {
        // Nothing to show: the last good picture and its figures stay, and the user learns why.
        const std::string& reason =
            image->decodeFailure().empty() ? std::string("its layout is not shown") : image->decodeFailure();
        // Without a client the failed frame is dropped silently.
        if (indigo()) indigo()->message("Can't read " + named() + ": " + reason);
        return;
    }
    // A picture shown only as far as its bytes go is not taken for the whole frame.
    if (image && !image->decodeWarning().empty() && indigo())
        indigo()->message("Showing " + named() + " as far as it goes: " + image->decodeWarning());
    if (!view_) {
        // No window (yet, or any more): keep the frame, show nothing.
        current_ = std::move(image);
        return;
    }
    // Markers are in image pixels, so they stay valid only while the width and height match. A new
    // frame of the same size keeps the star so that refreshImage can follow it.
    if (!image || !current_ || image->width() != current_->width() || image->height() != current_->height())
        removeSelection();
    current_ = std::move(image);
    if (!current_) {
        // With no frame, the zoom buttons are greyed, but nothing is sent to the view, so the last
        // rendering stays on screen.
        for (const auto c : {Control::ZoomIn, Control::ActualSize, Control::ZoomToFit, Control::ZoomOut})
            view_->setEnabled(c, false);
        if (imageChanged_) imageChanged_();
        return;
    }
    refreshImage();
    if (imageChanged_) imageChanged_();
    // frameShown_ runs only after refreshImage has searched for and measured the star on this
    // frame.
    if (frameShown_) frameShown_();
}

void ImageController::refreshImage() {
    // Requires view_: setImage only calls this once a view is present.
    if (!current_) return;
    Image& image = *current_;
    for (const auto c : {Control::ZoomIn, Control::ActualSize, Control::ZoomToFit, Control::ZoomOut})
        view_->setEnabled(c, true);

    view_->setText(Field::FrameSize, formatInteger(image.width()) + " x " + formatInteger(image.height()));
    // Red says the frame is not the sensor's whole size; a camera that told no size (none
    // chosen yet) has nothing to differ from.
    const bool sensorKnown = camera_ && camera_->ccdWidth() > 0 && camera_->ccdHeight() > 0;
    const bool otherSize =
        sensorKnown && (image.width() != camera_->ccdWidth() || image.height() != camera_->ccdHeight());
    view_->setTextColor(Field::FrameSize,
                        otherSize ? zeta::platform::Color::systemRed() : zeta::platform::Color::black());
    // Red reads as a fault unless it says what it means.
    view_->setToolTip(Field::FrameSize, otherSize ? "Not the sensor's whole " + formatInteger(camera_->ccdWidth()) +
                                                        " x " + formatInteger(camera_->ccdHeight()) +
                                                        ": a sub-frame, a binned frame or a smaller image size"
                                                  : std::string());
    view_->setText(Field::Min, formatInteger(image.min()));
    view_->setText(Field::Max, formatInteger(image.max()));
    view_->setText(Field::Average, formatInteger(image.average()));
    // Only 16-bit frames get the "~ " prefix on their median.
    view_->setText(Field::Median, (image.bitsPerPixel() == 16 ? "~ " : "") + formatInteger(image.median()));

    for (const auto c : {Control::AutomaticStretch, Control::BlackSlider, Control::WhiteSlider, Control::BlackStepper,
                         Control::WhiteStepper})
        view_->setEnabled(c, true);

    // The stretch controls work in sample units: 0..255, or 0..65280 in steps of 256.
    const bool deep = image.bitsPerPixel() == 16 || image.bitsPerPixel() == 48;
    const double sliderMaximum = view_->maximum(Control::BlackSlider);
    // Rescales only when the scale has to change: a deep frame on a 255 scale, or an 8-bit frame
    // on a 65280 scale. Any other maximum is left alone. Two deep frames in a row keep the user's
    // settings untouched.
    if (deep == (sliderMaximum == 255) && (sliderMaximum == 255 || sliderMaximum == kSixteenBitMaximum)) {
        for (const auto c :
             {Control::BlackSlider, Control::BlackStepper, Control::WhiteSlider, Control::WhiteStepper}) {
            // The value first: a smaller maximum would clamp it.
            const auto old = static_cast<std::int64_t>(view_->value(c));
            const bool stepper = c == Control::BlackStepper || c == Control::WhiteStepper;
            view_->setMaximum(c, deep ? kSixteenBitMaximum : 255);
            if (stepper) view_->setIncrement(c, deep ? 256 : 1);
            // Example: a black point of 100 on the 8-bit scale becomes 25600 on the deep one, and
            // 25600 goes back to 100.
            view_->setValue(c, static_cast<double>(deep ? old * 256 : old / 256));
        }
    }

    // Automatic mode overwrites the controls with the frame's own points. Manual mode reads the
    // sliders, which were just rescaled above.
    if (automaticStretch_) {
        image.setBlackPoint(image.autoBlackPoint());
        showStretch(true, image.autoBlackPoint());
        image.setWhitePoint(image.autoWhitePoint());
        showStretch(false, image.autoWhitePoint());
    } else {
        const auto black = static_cast<std::int64_t>(view_->value(Control::BlackSlider));
        image.setBlackPoint(black);
        showStretch(true, black);
        const auto white = static_cast<std::int64_t>(view_->value(Control::WhiteSlider));
        image.setWhitePoint(white);
        showStretch(false, white);
    }

    // Matches debayer(), which always reports 255.
    image.setDebayer(255);
    const auto rendering = image.image();
    // Without a rendering, nothing below runs: no zoom, histogram, star tracking or marker update.
    if (!rendering) return;
    // Fit mode refits every frame with a 6-point margin; the Fit button itself uses 10.
    if (zoomToFit_) zoom_ = fittedZoom(*rendering, 6);
    applyZoom(rendering);
    view_->showHistogram(image.histogram());

    if (!pointMarker_) {
        selectedStar_.reset();
    } else {
        // Looks again for the star within 5 pixels of where it was last placed, so the selection
        // follows a slowly drifting star from frame to frame.
        const auto found = image.findStar(5, pointMarker_->x, pointMarker_->y);
        selectedStar_ =
            found ? image.measureStar(found->x, found->y, found->min, found->max, found->pixels) : std::nullopt;
        // The notice stays up until a new click, a deselect or an empty text clears it.
        if (!selectedStar_) view_->setText(Field::StarNotice, kStarLost);
    }
    if (!selectedStar_) {
        if (!frameMarker_) {
            // A lost star with no rectangle drops the point marker and blanks the metric fields.
            removeSelection();
        } else if (view_->hasPanel(Panel::Bahtinov) && view_->panelVisible(Panel::Bahtinov)) {
            showBahtinovAnalysis();
        }
    } else {
        // The marker moves to the newly measured position, so the next frame searches around it.
        const Point at{selectedStar_->x + selectedStar_->dx, selectedStar_->y + selectedStar_->dy};
        pointMarker_ = at;
        frameMarker_.reset();
        // Example: at 201 points, the first is dropped before the new one is added, so the history
        // never holds more than 201.
        if (driftHistory_.size() >= kDriftPoints) driftHistory_.pop_front();
        driftHistory_.push_back(at);
        if (view_->hasPicture(PictureOutlet::Psf)) showPSFAnalysis();
        if (view_->hasPicture(PictureOutlet::Detail)) showDetailView();
        if (view_->hasPanel(Panel::Drift) && view_->panelVisible(Panel::Drift)) showDriftAnalysis();
    }
    pushMarkers();
    view_->redrawImageView();
}

void ImageController::showStretch(bool black, std::int64_t value) {
    // The view's setValue does not feed back into stretchAction, so this only updates the display.
    const double v = static_cast<double>(value);
    view_->setValue(black ? Control::BlackSlider : Control::WhiteSlider, v);
    view_->setText(black ? Field::BlackPoint : Field::WhitePoint, integerText(value));
    view_->setValue(black ? Control::BlackStepper : Control::WhiteStepper, v);
}

double ImageController::fittedZoom(const zeta::platform::Picture& rendering, double margin) const {
    const auto rep = rendering.firstBitmapImageRep();
    // A missing bitmap counts as 1 x 1 pixel, so the zoom stays positive.
    const double w = rep ? static_cast<double>(rep->pixelsWide()) : 1;
    const double h = rep ? static_cast<double>(rep->pixelsHigh()) : 1;
    const Size area = view_->scrollViewSize();
    // A scroll view smaller than its margin counts as one point wide or high, so the zoom
    // stays finite and positive.
    const double aw = std::max(1.0, area.width - margin), ah = std::max(1.0, area.height - margin);
    // zoom_ is image pixels per view point, and the larger ratio wins so both sides fit. Example:
    // 5120 x 3840 in a 1034 x 778 view with margin 10 gives max(5120/1024, 3840/768) = 5.
    return std::max(w / aw, h / ah);
}

void ImageController::applyZoom(const std::shared_ptr<zeta::platform::Picture>& rendering) {
    const auto rep = rendering->firstBitmapImageRep();
    const double w = rep ? static_cast<double>(rep->pixelsWide()) : 0;
    const double h = rep ? static_cast<double>(rep->pixelsHigh()) : 0;
    // The view frame is the picture's size divided by zoom_: 5120 pixels at zoom 5 take 1024
    // points.
    view_->showRendering(rendering, zoom_, Size{w / zoom_, h / zoom_});
}

void ImageController::pushMarkers() {
    view_->setMarkers(pointMarker_, frameMarker_);
}

void ImageController::automaticStretchAction() {
    // With no frame, nothing changes, including automaticStretch_; ImageWindow sets the button
    // back from the flag.
    if (!current_) return;
    automaticStretch_ = true;
    view_->setState(Control::AutomaticStretch, true);
    current_->setBlackPoint(current_->autoBlackPoint());
    showStretch(true, current_->autoBlackPoint());
    current_->setWhitePoint(current_->autoWhitePoint());
    showStretch(false, current_->autoWhitePoint());
    // Only re-renders: the figures, histogram and markers stay as refreshImage left them.
    if (const auto rendering = current_->image()) applyZoom(rendering);
}

void ImageController::blackPointAction(StretchSender sender, bool mouseUp) {
    stretchAction(true, sender, mouseUp);
}
void ImageController::whitePointAction(StretchSender sender, bool mouseUp) {
    stretchAction(false, sender, mouseUp);
}

void ImageController::stretchAction(bool black, StretchSender sender, bool mouseUp) {
    if (!current_) return;
    // Any manual change leaves automatic mode until the Auto button is pressed again.
    automaticStretch_ = false;
    view_->setState(Control::AutomaticStretch, false);
    const Control slider = black ? Control::BlackSlider : Control::WhiteSlider;
    const Control stepper = black ? Control::BlackStepper : Control::WhiteStepper;
    const Field field = black ? Field::BlackPoint : Field::WhitePoint;
    const auto setPoint = [&](std::int64_t v) {
        if (black)
            current_->setBlackPoint(v);
        else
            current_->setWhitePoint(v);
        if (const auto rendering = current_->image()) applyZoom(rendering);
    };
    // The stepper already moves in whole steps, so its value applies at once.
    if (sender == StretchSender::Stepper) {
        const auto v = static_cast<std::int64_t>(view_->value(stepper));
        view_->setValue(slider, static_cast<double>(v));
        view_->setText(field, integerText(v));
        setPoint(v);
        return;
    }
    auto v = static_cast<std::int64_t>(view_->value(slider));
    // On the deep scale the slider snaps down to a multiple of 256: 1000 becomes 768.
    if (view_->maximum(slider) != 255) v = v / 256 * 256;
    view_->setValue(stepper, static_cast<double>(v));
    view_->setText(field, integerText(v));
    // While the slider is dragged only the numbers follow; the picture changes at release.
    if (mouseUp) setPoint(v);
}

void ImageController::zoomInAction() {
    zoomTo(Zoom::In);
}

void ImageController::zoomActualSizeAction() {
    zoomTo(Zoom::ActualSize);
}

void ImageController::zoomToFitAction() {
    zoomTo(Zoom::ToFit);
}

void ImageController::zoomOutAction() {
    zoomTo(Zoom::Out);
}

void ImageController::zoomTo(Zoom zoom) {
    if (!current_) return;
    const auto rendering = current_->image();
    if (!rendering) return;
    // Any zoom button other than Fit leaves fit mode, so a later resize keeps the chosen zoom.
    zoomToFit_ = zoom == Zoom::ToFit;
    view_->setState(Control::ZoomToFit, zoom == Zoom::ToFit);
    view_->setState(Control::ActualSize, zoom == Zoom::ActualSize);
    switch (zoom) {
    case Zoom::In:
        // A smaller zoom_ shows fewer image pixels per point: halving enlarges the picture, down
        // to 0.25 (four points per pixel).
        zoom_ = std::max(0.25, zoom_ * 0.5);
        break;
    case Zoom::Out:
        // Doubling shrinks the picture, up to 8 image pixels per point.
        zoom_ = std::min(8.0, zoom_ * 2);
        break;
    case Zoom::ActualSize:
        zoom_ = 1;
        break;
    case Zoom::ToFit:
        zoom_ = fittedZoom(*rendering, 10);
        break;
    }
    applyZoom(rendering);
}

void ImageController::windowDidResize() {
    // Refits only in fit mode. This goes through zoomToFitAction, so it also does nothing without
    // a frame or a rendering.
    if (zoomToFit_) zoomToFitAction();
}

void ImageController::setGuideLines1() {
    if (selectedStar_) {
        // Stores the selected star's measured position under guideX1 and guideY1; without a star
        // the keys are removed.
        DEFAULTS().setDouble(selectedStar_->x + selectedStar_->dx, "guideX1");
        DEFAULTS().setDouble(selectedStar_->y + selectedStar_->dy, "guideY1");
    } else {
        DEFAULTS().removeObjectForKey("guideX1");
        DEFAULTS().removeObjectForKey("guideY1");
    }
    view_->redrawImageView();
}

void ImageController::setGuideLines2() {
    if (selectedStar_) {
        DEFAULTS().setDouble(selectedStar_->x + selectedStar_->dx, "guideX2");
        DEFAULTS().setDouble(selectedStar_->y + selectedStar_->dy, "guideY2");
    } else {
        DEFAULTS().removeObjectForKey("guideX2");
        DEFAULTS().removeObjectForKey("guideY2");
    }
    view_->redrawImageView();
}

void ImageController::repaint() {
    view_->redrawImageView();
}

void ImageController::savePreferences() {
    // Re-reads the graph colours, which may have changed with the preferences.
    if (view_->hasField(Field::Fwhm)) view_->setTextColor(Field::Fwhm, GRAPH_COLOR_1());
    if (view_->hasField(Field::Hfd)) view_->setTextColor(Field::Hfd, GRAPH_COLOR_2());
    view_->redrawImageView();
}

void ImageController::clearHistories() {
    driftHistory_.clear();
    fwhmHistory_.clear();
    hfdHistory_.clear();
    peakHistory_.clear();
}

void ImageController::resetHistory() {
    // Overridable entry point that empties all four histories.
    clearHistories();
}

void ImageController::selectedWithPoint(Point point) {
    if (!current_ || !enableMarkers_) return;
    // A new click restarts the drift and metric histories.
    clearHistories();
    // Five view points around the click, bounded so that an extreme fitted zoom cannot make
    // the search square huge.
    const double half = std::floor(5 * zoom_);
    const auto a = static_cast<std::int64_t>(std::clamp(half, 0.0, static_cast<double>(kMaxClickSearch)));
    // View coordinates times zoom_ give image pixels.
    if (const auto found = current_->findStar(a, point.x * zoom_, point.y * zoom_))
        selectedStar_ = current_->measureStar(found->x, found->y, found->min, found->max, found->pixels);
    driftHistory_.clear();
    if (!selectedStar_) {
        removeSelection();
        // Set after removeSelection so that the notice stays visible.
        view_->setText(Field::StarNotice, kTooFaint);
    } else {
        view_->setText(Field::StarNotice, "");
        // Marks the star at its measured x and y.
        pointMarker_ = Point{selectedStar_->x, selectedStar_->y};
        frameMarker_.reset();
        pushMarkers();
        if (view_->hasPicture(PictureOutlet::Psf)) showPSFAnalysis();
        if (view_->hasPicture(PictureOutlet::Detail)) showDetailView();
    }
    view_->redrawImageView();
}

void ImageController::draggedWithRect(Rect rect, bool finished) {
    if (!current_ || !enableMarkers_) return;
    clearHistories();
    // Example: a 50 x 30 drag at zoom 2 becomes a 100 x 60 pixel rectangle.
    frameMarker_ = Rect{rect.x * zoom_, rect.y * zoom_, rect.width * zoom_, rect.height * zoom_};
    pointMarker_.reset();
    // A rectangle selection holds no star: the autofocus must not go on reading the old one.
    selectedStar_.reset();
    pushMarkers();
    // The pixel readout shows the rectangle's size in image pixels while dragging.
    view_->setText(Field::SelectedPixel,
                   "[" + plainInteger(frameMarker_->width) + ", " + plainInteger(frameMarker_->height) + "]");
    // The Bahtinov analysis runs once, when the drag ends, not on every move.
    if (finished && view_->hasPanel(Panel::Bahtinov) && view_->panelVisible(Panel::Bahtinov)) showBahtinovAnalysis();
    view_->redrawImageView();
}

void ImageController::deselected() {
    removeSelection();
    view_->setText(Field::StarNotice, "");
    view_->redrawImageView();
}

void ImageController::movedWithPoint(Point point) {
    if (!current_) return;
    const double x = point.x * zoom_, y = point.y * zoom_;
    const auto value = current_->pixel(x, y);
    // When pixel() gives none, the readout keeps its previous text.
    if (!value) return;
    std::string text = "[" + plainInteger(x) + ", " + plainInteger(y) + "] = ";
    // A grey value prints as one number; an RGB value prints as a triple.
    if (const auto* grey = std::get_if<std::int64_t>(&*value)) {
        text += std::to_string(*grey);
    } else {
        const auto& rgb = std::get<RGBValue>(*value);
        text +=
            "(" + std::to_string(rgb.red) + ", " + std::to_string(rgb.green) + ", " + std::to_string(rgb.blue) + ")";
    }
    view_->setText(Field::SelectedPixel, text);
}

void ImageController::exited() {
    // Shown when the cursor leaves the image view.
    view_->setText(Field::SelectedPixel, "--");
}

void ImageController::removeSelection() {
    pointMarker_.reset();
    frameMarker_.reset();
    selectedStar_.reset();
    // May be called before a view is attached (from setImage) or after it has gone.
    if (view_) pushMarkers();
    if (view_ && view_->hasPicture(PictureOutlet::Psf)) {
        for (const auto f : {Field::Fwhm, Field::Hfd, Field::Peak, Field::Background})
            if (view_->hasField(f)) view_->setText(f, "--");
        // Each cached value is cleared together with its field, so the accessors report none
        // exactly while "--" is shown.
        if (view_->hasField(Field::Fwhm)) fwhmValue_.reset();
        if (view_->hasField(Field::Hfd)) hfdValue_.reset();
        if (view_->hasField(Field::Peak)) peakValue_.reset();
        if (view_->hasField(Field::Background)) backgroundValue_.reset();
    }
}
