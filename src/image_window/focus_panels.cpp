// The focus-analysis parts of the image window: PSF fields and graph, the magnified star, the
// drift plot and the Bahtinov analysis.

#include "image_window/bahtinov_focus.h"
#include "image_window/image_controller.h"
#include "platform/constants.h"
#include "platform/system_log.h"

#include <QLocale>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

using zeta::imaging::Drawing;
using zeta::imaging::Field;
using zeta::imaging::Panel;
using zeta::imaging::PictureCopy;
using zeta::imaging::PictureOutlet;
using zeta::imaging::Point;
using zeta::imaging::Rect;
using zeta::imaging::Size;
using zeta::imaging::Stroke;
using zeta::platform::Color;

namespace {

// The PSF graph keeps at most 101 values; at 2 units per value they span x 0 to 200, the width of
// the PSF drawing.
constexpr std::size_t kPsfValues = 101;

// Rounds half away from zero to two decimals, e.g. 3.14159 → 314.159 → 314 → 3.14.
double round2(double v) {
    return std::round(v * 100) / 100;
}

// A number with the user's decimal separator; "--" for what is not a finite number.
std::string decimalText(double v, int decimals) {
    // NaN or infinity, such as the drift slope of a single point or the error of parallel spikes,
    // shows as "--".
    if (!std::isfinite(v)) return "--";
    return QLocale::system().toString(v, 'f', decimals).toStdString();
}

Stroke polyline(const Color& color, std::vector<Point> points) {
    Stroke s;
    s.color = color;
    s.points = std::move(points);
    return s;
}

Stroke circle(const Color& color, Point centre, double radius) {
    Stroke s;
    s.kind = Stroke::Kind::Circle;
    s.color = color;
    s.centre = centre;
    s.radius = radius;
    return s;
}

} // namespace

// Needs a current image and a selected star. Only the fields the view has are written, and the
// graph is extended only when the PSF picture exists.
void ImageController::showPSFAnalysis() {
    if (!current_ || !selectedStar_) return;
    const StarSample& star = *selectedStar_;
    const double fwhm = current_->fwhm(star.min, star.max, star.pixels, star.x, star.y);
    const double hfd = current_->hfd(star.pixels, star.x, star.y);
    // The fields show two decimals; the numbers kept are what they show.
    if (view_->hasField(Field::Fwhm)) {
        fwhmValue_ = round2(fwhm);
        view_->setText(Field::Fwhm, decimalText(*fwhmValue_, 2));
    }
    if (view_->hasField(Field::Hfd)) {
        hfdValue_ = round2(hfd);
        view_->setText(Field::Hfd, decimalText(*hfdValue_, 2));
    }
    if (view_->hasField(Field::Peak)) {
        peakValue_ = star.max;
        view_->setText(Field::Peak, formatInteger(star.max));
    }
    if (view_->hasField(Field::Background)) {
        backgroundValue_ = star.min;
        view_->setText(Field::Background, formatInteger(star.min));
    }
    // Returning here means the histories grow only while the graph can be shown.
    if (!view_->hasPicture(PictureOutlet::Psf)) return;

    // The three histories are trimmed and extended together, so they always have the same length
    // and the FWHM history's size stands for all three.
    if (fwhmHistory_.size() >= kPsfValues) {
        fwhmHistory_.pop_front();
        hfdHistory_.pop_front();
        peakHistory_.pop_front();
    }
    // Where the view lacks a field its kept value may be unset; the freshly rounded value is used
    // instead.
    fwhmHistory_.push_back(fwhmValue_.value_or(round2(fwhm)));
    hfdHistory_.push_back(hfdValue_.value_or(round2(hfd)));
    peakHistory_.push_back(peakValue_.value_or(star.max));

    // Each curve is scaled to its own largest value, but at least 5 for FWHM and HFD and 1000 for
    // the peak. For example, a largest FWHM of 3.2 gives scale 5, so 3.2 plots at 64 of the 100
    // units.
    const double sF = std::max(5.0, *std::max_element(fwhmHistory_.begin(), fwhmHistory_.end()));
    const double sH = std::max(5.0, *std::max_element(hfdHistory_.begin(), hfdHistory_.end()));
    const double sP =
        std::max(1000.0, static_cast<double>(*std::max_element(peakHistory_.begin(), peakHistory_.end())));
    auto drawing = std::make_shared<Drawing>();
    drawing->size = Size{200, 100};
    const auto graph = [&](const auto& history, double scale, const Color& color) {
        std::vector<Point> points;
        points.reserve(history.size());
        for (std::size_t i = 0; i < history.size(); ++i)
            points.push_back({2.0 * static_cast<double>(i), static_cast<double>(history[i]) * 100 / scale});
        drawing->strokes.push_back(polyline(color, std::move(points)));
    };
    graph(fwhmHistory_, sF, GRAPH_COLOR_1());
    graph(hfdHistory_, sH, GRAPH_COLOR_2());
    graph(peakHistory_, sP, Color::white());
    view_->showDrawing(PictureOutlet::Psf, drawing);
}

void ImageController::showDetailView() {
    if (!view_->hasPicture(PictureOutlet::Detail)) return;
    // Without a star the outlet is cleared. Without a rendering, the return below leaves it as it
    // was.
    if (!current_ || !selectedStar_) {
        view_->showDrawing(PictureOutlet::Detail, nullptr);
        return;
    }
    const auto rendering = current_->image();
    if (!rendering) return;
    const StarSample& star = *selectedStar_;
    auto drawing = std::make_shared<Drawing>();
    drawing->size = Size{180, 180};
    // The 9 x 9 pixels centred on the star's pixel, twenty times enlarged.
    drawing->copies.push_back(
        PictureCopy{rendering, Rect{std::round(star.x) - 4, std::round(star.y) - 5, 9, 9}, Rect{0, 0, 180, 180}});
    // With dx and dy at 0 the cross sits at 90,90, the middle of the 180-unit square. Each unit of
    // offset moves it 20 units, one enlarged pixel.
    const Point c{(star.dx + 4.5) * 20, (star.dy + 4.5) * 20};
    // Each arm reaches 50 units, two and a half enlarged pixels, from the centre.
    drawing->strokes.push_back(polyline(MARKER_COLOR(), {{c.x - 50, c.y}, {c.x + 50, c.y}}));
    drawing->strokes.push_back(polyline(MARKER_COLOR(), {{c.x, c.y - 50}, {c.x, c.y + 50}}));
    // The radius is 10 × FWHM, so the diameter is FWHM pixels at twenty times. An FWHM of 3.0
    // gives radius 30 and diameter 60, which is 3 pixels.
    if (view_->hasField(Field::Fwhm) && fwhmValue_)
        drawing->strokes.push_back(circle(GRAPH_COLOR_1(), c, 10 * *fwhmValue_));
    if (view_->hasField(Field::Hfd) && hfdValue_)
        drawing->strokes.push_back(circle(GRAPH_COLOR_2(), c, 10 * *hfdValue_));
    view_->showDrawing(PictureOutlet::Detail, drawing);
}

// The range is the largest deviation of any point from the first on either axis, but never below
// 1.05. That keeps at least the ±1 pixel grid lines inside the drawing.
void ImageController::showDriftAnalysis() {
    if (!view_->hasPanel(Panel::Drift) || driftHistory_.empty()) return;
    const Point first = driftHistory_.front();
    double range = 1.05;
    for (const auto& p : driftHistory_)
        range = std::max({range, std::fabs(p.x - first.x), std::fabs(p.y - first.y)});
    auto drawing = std::make_shared<Drawing>();
    drawing->size = Size{400, 100};
    // One white line per whole pixel of deviation. For example, range 2.3 gives k from -2 to 2, at
    // y ≈ 6.5, 28.3, 50, 71.7 and 93.5.
    const auto whole = static_cast<int>(std::floor(range));
    for (int k = -whole; k <= whole; ++k) {
        const double y = 50 - k * 50 / range;
        drawing->strokes.push_back(polyline(Color::white(), {{0, y}, {400, y}}));
    }
    // Drawn after the grid, so the grey axis covers the white line for k = 0.
    drawing->strokes.push_back(polyline(Color{0.33, 0.33, 0.33, 1}, {{0, 50}, {400, 50}}));
    const auto drift = [&](auto coordinate, const Color& color) {
        // Each trace starts at 0,50 because the first point deviates by nothing. A coordinate
        // larger than the first one gives a smaller y.
        std::vector<Point> points{{0, 50}};
        for (std::size_t i = 1; i < driftHistory_.size(); ++i) {
            const double y = (coordinate(first) - coordinate(driftHistory_[i])) * 50 / range + 50;
            points.push_back({2.0 * static_cast<double>(i), std::clamp(y, 0.0, 100.0)});
        }
        drawing->strokes.push_back(polyline(color, std::move(points)));
    };
    drift([](const Point& p) { return p.x; }, GRAPH_COLOR_1());
    drift([](const Point& p) { return p.y; }, GRAPH_COLOR_2());

    // Least-squares drift per frame, frame index as abscissa; with one point it is no number.
    const double n = static_cast<double>(driftHistory_.size());
    // Slope = (n·Σkx − Σk·Σx) / (n·Σk² − (Σk)²). For x of 10, 11 and 13 at k 0, 1 and 2: (3·37 −
    // 3·34) / (3·5 − 9) = 9/6 = 1.5 px/frame. With one point both parts are 0, so the result is
    // NaN.
    double sk = 0, skk = 0, sx = 0, sy = 0, skx = 0, sky = 0;
    for (std::size_t i = 0; i < driftHistory_.size(); ++i) {
        const double k = static_cast<double>(i);
        sk += k;
        skk += k * k;
        sx += driftHistory_[i].x;
        sy += driftHistory_[i].y;
        skx += k * driftHistory_[i].x;
        sky += k * driftHistory_[i].y;
    }
    const double denominator = n * skk - sk * sk;
    const double slopeX = (n * skx - sk * sx) / denominator;
    const double slopeY = (n * sky - sk * sy) / denominator;
    // The labels name the axes.
    view_->setText(Field::DriftAX, decimalText(slopeX, 4));
    view_->setText(Field::DriftBX, decimalText(slopeY, 4));
    view_->showDrawing(PictureOutlet::Drift, drawing);
}

// Needs an image, a rendering and a box. The box is fitted into 200×200 keeping its shape: a
// 300×150 box gives area 0,50,200,100 and zoom 2/3. A zero height gives an empty area and zoom 0.
void ImageController::showBahtinovAnalysis() {
    if (!current_ || !frameMarker_) return;
    const auto rendering = current_->image();
    if (!rendering) return;
    const Rect r = *frameMarker_;
    auto drawing = std::make_shared<Drawing>();
    drawing->size = Size{200, 200};
    Rect area;
    double zoom;
    if (r.width > r.height) {
        const double g = 200 * r.height / r.width;
        area = Rect{0, (200 - g) / 2, 200, g};
        zoom = 200 / r.width;
    } else {
        const double c = r.height > 0 ? 200 * r.width / r.height : 0;
        area = Rect{(200 - c) / 2, 0, c, 200};
        zoom = r.height > 0 ? 200 / r.height : 0;
    }
    drawing->copies.push_back(PictureCopy{rendering, r, area});
    const auto lines = current_->bahtinovLines(r.x, r.y, r.width, r.height);
    // If any of the three lines is missing, the error is cleared and the colours reset. The notice
    // then says whether the box size or the spikes failed, and the picture is shown without lines.
    if (!lines[0] || !lines[1] || !lines[2]) {
        // The last box's error would read as this box's.
        focusError_.reset();
        view_->setText(Field::FocusError, "--");
        view_->setTextColor(Field::FocusError, Color::black());
        view_->setTextColor(Field::FocusErrorUnit, Color::black());
        view_->setText(Field::BahtinovNotice, Image::bahtinovBoxFits(r.width, r.height)
                                                  ? "the mask's three spikes were not found in the box"
                                                  : "draw a box of 50 to 300 pixels around the mask's spikes");
        view_->showDrawing(PictureOutlet::Bahtinov, drawing);
        return;
    }
    // A found set of lines clears the notice line.
    view_->setText(Field::BahtinovNotice, "");
    // Logs each line's endpoints and its angle in degrees, cut toward zero by the int cast.
    for (const auto& line : lines) {
        char text[128];
        std::snprintf(text, sizeof text, "[%lld, %lld][%lld, %lld] %d", static_cast<long long>(line->x1),
                      static_cast<long long>(line->y1), static_cast<long long>(line->x2),
                      static_cast<long long>(line->y2), static_cast<int>(line->angle * 180 / std::numbers::pi));
        zeta::platform::systemLog(text);
    }
    const double pixels = zeta::imaging::bahtinovErrorPixels(*lines[0], *lines[1], *lines[2]);
    const double aperture = DEFAULTS().doubleForKey("aperture", 0);
    const double focalLength = DEFAULTS().doubleForKey("focalLength", 0);
    // The pixel size is multiplied by the binning, e.g. 3.76 µm at binning 2 gives 7.52.
    const double pixelSize =
        DEFAULTS().doubleForKey("pixelSize", 0) * static_cast<double>(DEFAULTS().integerForKey("binning", 1));
    double error;
    // Any of aperture, focal length or pixel size at 0 (or unset) leaves the error in pixels, with
    // the unit "px", the CFZ shown as "--" and cfz_ set to 0.
    if (aperture != 0 && focalLength != 0 && pixelSize != 0) {
        error = round2(zeta::imaging::bahtinovErrorMicrometres(pixels, lines[1]->angle, lines[2]->angle, aperture,
                                                               focalLength, pixelSize));
        cfz_ = round2(zeta::imaging::criticalFocusZone(aperture, focalLength, pixelSize));
        view_->setText(Field::FocusErrorUnit, "µm");
        view_->setText(Field::Cfz, decimalText(cfz_, 2));
    } else {
        error = round2(pixels);
        cfz_ = 0;
        view_->setText(Field::FocusErrorUnit, "px");
        view_->setText(Field::Cfz, "--");
    }
    // Parallel or degenerate spikes give no number: shown as "--", never as nan or inf.
    focusError_ = std::isfinite(error) ? std::optional<double>(error) : std::nullopt;
    view_->setText(Field::FocusError, decimalText(error, 2));
    // The marker colour means the error lies inside the critical focus zone, e.g. |−12.1| < 25.3.
    // In pixel mode cfz_ is 0, so it is never chosen.
    const Color colour = focusError_ && cfz_ > std::fabs(*focusError_) ? MARKER_COLOR() : GRAPH_COLOR_2();
    view_->setTextColor(Field::FocusError, colour);
    view_->setTextColor(Field::FocusErrorUnit, colour);
    // Line endpoints are taken as offsets from the box's corner, scaled by zoom into the fitted
    // area.
    const auto at = [&](double x, double y) {
        return Point{area.x + zoom * x, area.y + zoom * y};
    };
    const auto stroke = [&](const BahtinovLine& l, const Color& c) {
        drawing->strokes.push_back(polyline(c, {at(static_cast<double>(l.x1), static_cast<double>(l.y1)),
                                                at(static_cast<double>(l.x2), static_cast<double>(l.y2))}));
    };
    // The first line takes the error's colour; the other two are drawn in GRAPH_COLOR_1.
    stroke(*lines[0], colour);
    stroke(*lines[1], GRAPH_COLOR_1());
    stroke(*lines[2], GRAPH_COLOR_1());
    view_->showDrawing(PictureOutlet::Bahtinov, drawing);
}

void ImageController::showPSF() {
    if (!view_->hasPanel(Panel::Psf)) return;
    // Passes the hidePanels preference, which is true when unset, along with the request to bring
    // the panel to the front.
    view_->orderFront(Panel::Psf, DEFAULTS().boolForKey("hidePanels", true));
}

void ImageController::showDrift() {
    if (!view_->hasPanel(Panel::Drift)) return;
    view_->orderFront(Panel::Drift, DEFAULTS().boolForKey("hidePanels", true));
}

void ImageController::showBahtinov() {
    if (!view_->hasPanel(Panel::Bahtinov)) return;
    view_->orderFront(Panel::Bahtinov, DEFAULTS().boolForKey("hidePanels", true));
    // Opening the panel analyses the current box again, so it shows that box rather than what it
    // held before.
    if (frameMarker_) showBahtinovAnalysis();
}
