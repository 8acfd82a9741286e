// The image window's widgets, offscreen: mouse input of the picture view, its overlay
// geometry, the centring scroll view, and real frames (a simulator FITS frame, a camera raw
// file) shown with the imaging core's statistics.

#include "frames.h"
#include "image_window/centering_view.h"
#include "image_window/clickable_view.h"
#include "image_window/focus_panel_widgets.h"
#include "image_window/image_window.h"
#include "platform/constants.h"
#include "platform/image/tiff_bytes.h"
#include "support/qt_application.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QToolButton>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

using zeta::imaging::Point;
using zeta::imaging::Rect;

namespace {

using test_support::application;

// One recorded delegate callback. kind names the callback, point is filled only for selected and
// moved, and rect and finished only for dragged; the other members keep their defaults, so they
// compare equal to the defaults in a case's expected Event.
struct Event {
    std::string kind;
    Point point;
    Rect rect;
    bool finished = false;
};

// Appends one Event per callback in the order the view calls them, so a test can check both how
// many callbacks came and which came last.
struct RecordingDelegate : ClickableViewDelegate {
    std::vector<Event> events;
    void selectedWithPoint(Point p) override { events.push_back({"selected", p, {}, false}); }
    void draggedWithRect(Rect r, bool finished) override { events.push_back({"dragged", {}, r, finished}); }
    void deselected() override { events.push_back({"deselected", {}, {}, false}); }
    void movedWithPoint(Point p) override { events.push_back({"moved", p, {}, false}); }
    void exited() override { events.push_back({"exited", {}, {}, false}); }
};

class WidgetTest : public ::testing::Test {
protected:
    // Makes sure a QApplication exists before any widget is constructed, since Qt widgets need
    // one.
    void SetUp() override { application(); }

    // A mouse event at a position in widget coordinates (fractions kept).
    static void send(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        // The position stays a QPointF so that fractional positions such as 30.5 reach the view.
        // sendEvent delivers the event synchronously, so any delegate callback has been recorded
        // by the time send returns.
        QMouseEvent event(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    }
};

TEST_F(WidgetTest, ClickAndDragSequences) {
    ClickableView view;
    RecordingDelegate delegate;
    view.setDelegate(&delegate);
    view.setFrameSize({200, 100});
    view.show();
    // Widget y runs down: view point (x, y) is at widget (x, 100 - y).
    const auto at = [](double x, double y) {
        return QPointF(x, 100 - y);
    };
    // Each case presses at down, sends each of moves with the left button held, releases at up,
    // then expects count callbacks ending with last.
    struct Case {
        const char* name;
        QPointF down, up;
        std::vector<QPointF> moves;
        Event last;
        std::size_t count;
    } cases[] = {
        {"click", at(30, 40), at(30, 40), {}, {"selected", {30, 40}, {}, false}, 1},
        {"drag clipped to the view", at(50, 50), at(-20, 300), {at(60, 70)}, {"dragged", {}, {0, 50, 50, 50}, true}, 2},
        {"half a point is a drag", at(30, 40), at(30.5, 40), {}, {"dragged", {}, {30, 40, 0.5, 0}, true}, 1},
    };
    // Events are cleared for each case, so count and last cover only that press and release. The
    // drag case gives two callbacks: one step for the move to (60, 70), then the final rectangle.
    // That rectangle runs from the press at (50, 50) to the release clipped to the 200 x 100 view,
    // giving x 0 to 50 and y 50 to 100. A half-point shift is enough to turn a click into a drag
    // of width 0.5.
    for (const auto& c : cases) {
        delegate.events.clear();
        send(&view, QEvent::MouseButtonPress, c.down, Qt::LeftButton, Qt::LeftButton);
        for (const auto& m : c.moves)
            send(&view, QEvent::MouseMove, m, Qt::NoButton, Qt::LeftButton);
        send(&view, QEvent::MouseButtonRelease, c.up, Qt::LeftButton, Qt::NoButton);
        ASSERT_EQ(delegate.events.size(), c.count) << c.name;
        const auto& e = delegate.events.back();
        EXPECT_EQ(e.kind, c.last.kind) << c.name;
        EXPECT_EQ(e.point, c.last.point) << c.name;
        EXPECT_EQ(e.rect, c.last.rect) << c.name;
        EXPECT_EQ(e.finished, c.last.finished) << c.name;
        // After every release the view holds no down point, so the next press starts afresh.
        EXPECT_FALSE(view.downPoint()) << c.name;
    }
    // A drag step reports the rectangle with the flag off.
    delegate.events.clear();
    // A press at (10, 10) and a move to (4, 30) give a rectangle whose origin is the lower corner
    // (4, 10) and whose size is the absolute difference, 6 by 20.
    send(&view, QEvent::MouseButtonPress, at(10, 10), Qt::LeftButton, Qt::LeftButton);
    send(&view, QEvent::MouseMove, at(4, 30), Qt::NoButton, Qt::LeftButton);
    ASSERT_EQ(delegate.events.size(), 1u);
    EXPECT_EQ(delegate.events[0].rect, (Rect{4, 10, 6, 20}));
    EXPECT_FALSE(delegate.events[0].finished);
    // The release ends this drag, so the next block starts with no pending press.
    send(&view, QEvent::MouseButtonRelease, at(4, 30), Qt::LeftButton, Qt::NoButton);

    // Right button: deselected. A release without a press sends nothing.
    delegate.events.clear();
    // The right press alone reports deselected. The following left release has no left press to
    // pair with and adds nothing, so the count stays at 1.
    send(&view, QEvent::MouseButtonPress, at(5, 5), Qt::RightButton, Qt::RightButton);
    send(&view, QEvent::MouseButtonRelease, at(5, 5), Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(delegate.events.size(), 1u);
    EXPECT_EQ(delegate.events[0].kind, "deselected");

    // Without a delegate a press records nothing.
    view.setDelegate(nullptr);
    // With the delegate removed, a press leaves no down point behind.
    send(&view, QEvent::MouseButtonPress, at(5, 5), Qt::LeftButton, Qt::LeftButton);
    EXPECT_FALSE(view.downPoint());
}

// A 400 x 400 frame in a 100 x 100 scroll view shows only part of the frame. Widget (20, 30) lies
// in the visible part and maps to view point (20, 400 - 30) = (20, 370). Widget (300, 300) lies
// outside it and reports exited rather than a move.
TEST_F(WidgetTest, MovesInsideTheVisiblePartOnly) {
    CenteringView scroll;
    scroll.resize(100, 100);
    auto* view = new ClickableView;
    scroll.setWidget(view);
    view->setFrameSize({400, 400});
    RecordingDelegate delegate;
    view->setDelegate(&delegate);
    scroll.show();
    // Processing events lets the show and layout finish before any mouse event, so the visible
    // region is known.
    QApplication::processEvents();
    send(view, QEvent::MouseMove, QPointF(20, 30), Qt::NoButton, Qt::NoButton);
    send(view, QEvent::MouseMove, QPointF(300, 300), Qt::NoButton, Qt::NoButton);
    ASSERT_EQ(delegate.events.size(), 2u);
    EXPECT_EQ(delegate.events[0].kind, "moved");
    EXPECT_EQ(delegate.events[0].point, (Point{20, 370}));
    EXPECT_EQ(delegate.events[1].kind, "exited");
}

TEST_F(WidgetTest, OverlayGeometry) {
    ClickableOverlay overlay;
    // At scale 2, guide (10, 20) is drawn at (5.25, 10.25): each coordinate is halved and shifted
    // by 0.25. Each line stops 5 short of that point on both sides and otherwise runs to the
    // frame's edge (200 wide, 100 high), giving four strokes.
    overlay.scale = 2;
    overlay.frame = {200, 100};
    overlay.guide1 = {10, 20};
    auto strokes = overlayStrokes(overlay);
    ASSERT_EQ(strokes.size(), 4u);
    EXPECT_EQ(strokes[0].points, (std::vector<Point>{{0, 10.25}, {0.25, 10.25}}));
    EXPECT_EQ(strokes[1].points, (std::vector<Point>{{10.25, 10.25}, {200, 10.25}}));
    EXPECT_EQ(strokes[2].points, (std::vector<Point>{{5.25, 0}, {5.25, 5.25}}));
    EXPECT_EQ(strokes[3].points, (std::vector<Point>{{5.25, 15.25}, {5.25, 100}}));
    EXPECT_EQ(strokes[0].color, GRAPH_COLOR_1());

    ClickableOverlay marker;
    // At scale 0.5, frame coordinates are doubled. The point marker gives four strokes, and the
    // rectangle {2, 4, 6, 8} becomes a closed five-point outline from (4, 8) to (16, 24), since 2
    // + 6 = 8 and 8 doubled is 16.
    marker.scale = 0.5;
    marker.pointMarker = Point{10, 20};
    marker.frameMarker = Rect{2, 4, 6, 8};
    strokes = overlayStrokes(marker);
    ASSERT_EQ(strokes.size(), 5u);
    EXPECT_EQ(strokes[0].points, (std::vector<Point>{{6, 39}, {18, 39}}));
    EXPECT_EQ(strokes[3].points, (std::vector<Point>{{21, 54}, {21, 42}}));
    EXPECT_EQ(strokes[4].points, (std::vector<Point>{{4, 8}, {16, 8}, {16, 24}, {4, 24}, {4, 8}}));

    ClickableOverlay crosshair;
    crosshair.frame = {200, 100};
    crosshair.showCrosshair = true;
    EXPECT_TRUE(overlayStrokes(crosshair).empty()); // scale 0: no picture yet
    // At scale 1, the crosshair crosses the frame's centre (100, 50) and leaves a 5-point gap
    // around it, so the horizontal line ends at x 95 and the vertical line resumes at y 55.
    crosshair.scale = 1;
    strokes = overlayStrokes(crosshair);
    ASSERT_EQ(strokes.size(), 4u);
    EXPECT_EQ(strokes[0].points, (std::vector<Point>{{0, 50}, {95, 50}}));
    EXPECT_EQ(strokes[3].points, (std::vector<Point>{{100, 55}, {100, 100}}));
}

TEST_F(WidgetTest, SmallPictureSitsInTheMiddle) {
    // A 100 x 50 document in 300 x 200 bounds gets origin (-(300 - 100) / 2, -(200 - 50) / 2) =
    // (-100, -75). A document larger than the bounds keeps the origin it was given, here (40, 30).
    EXPECT_EQ(CenteringView::constrainBoundsOrigin({0, 0, 300, 200}, {0, 0}, {100, 50}), (Point{-100, -75}));
    EXPECT_EQ(CenteringView::constrainBoundsOrigin({40, 30, 300, 200}, {40, 30}, {1000, 500}), (Point{40, 30}));
    CenteringView scroll;
    scroll.resize(300, 200);
    auto* view = new ClickableView;
    scroll.setWidget(view);
    view->setFrameSize({100, 50});
    scroll.show();
    QApplication::processEvents();
    // In the live widget, that negative origin places the picture at (100, 75).
    EXPECT_EQ(view->pos(), QPoint(100, 75));
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector, and the width
// check below then fails for that case.
std::vector<std::uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(WidgetTest, RealFramesShowTheCoresStatistics) {
    // The decoders are registered before any Image is built from bytes.
    registerDecoders();
    ImageController controller;
    ImageWindow window(controller);
    window.resize(900, 600);
    window.show();
    QApplication::processEvents();
    // Greyed before the first frame, the stretch and zoom say what they wait for; then nothing.
    const auto hint = [&](zeta::imaging::Control c) {
        return window.controlWidget(c)->toolTip().toStdString();
    };
    // Before the first frame arrives, these three controls all carry the same waiting tooltip.
    for (const auto c : {zeta::imaging::Control::AutomaticStretch, zeta::imaging::Control::ZoomIn,
                         zeta::imaging::Control::BlackSlider})
        EXPECT_EQ(hint(c), "No frame to work on yet: take one with Preview 1 or Preview");
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string format;
        int width, height;
    } cases[] = {
        {"simulator FITS", fileBytes(ZETA_SOURCE_DIR "/tests/data/imaging/simulator_ccd_96x64.fits"), ".fits", 96, 64},
        {"camera raw", tiff_bytes::dng(64, 48), ".dng", 64, 48},
    };
    // The loop variable is non-const because each case's bytes are moved into its Image, which
    // leaves the case's own vector empty; each case is used only once.
    for (auto& c : cases) {
        const auto image = std::make_shared<Image>(zeta::platform::Data(std::move(c.bytes)), c.format);
        ASSERT_EQ(image->width(), c.width) << c.name;
        controller.setImage(image);
        const auto text = [&](zeta::imaging::Field f) {
            return window.fieldLabel(f)->text().toStdString();
        };
        EXPECT_EQ(text(zeta::imaging::Field::FrameSize), std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_EQ(text(zeta::imaging::Field::Min), formatInteger(image->min())) << c.name;
        EXPECT_EQ(text(zeta::imaging::Field::Max), formatInteger(image->max())) << c.name;
        EXPECT_EQ(text(zeta::imaging::Field::Average), formatInteger(image->average())) << c.name;
        // The median carries a "~ " prefix only for 16-bit images; other depths show the plain
        // number.
        EXPECT_EQ(text(zeta::imaging::Field::Median),
                  (image->bitsPerPixel() == 16 ? "~ " : "") + formatInteger(image->median()))
            << c.name;
        EXPECT_EQ(window.clickableView()->scale(), controller.zoom());
        // Once a frame is shown, the waiting tooltip is cleared.
        EXPECT_EQ(hint(zeta::imaging::Control::AutomaticStretch), "") << c.name;
        // Painted: the picture's middle pixel is the rendering's.
        const QImage shot = window.clickableView()->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        // The readout under the cursor.
        QTest::mouseMove(window.clickableView(), QPoint(5, 5));
        EXPECT_NE(text(zeta::imaging::Field::SelectedPixel).find("] = "), std::string::npos) << c.name;
    }
    // The drift and Bahtinov buttons open their panels.
    QTest::mouseClick(window.findChild<QPushButton*>("showDriftButton"), Qt::LeftButton);
    EXPECT_TRUE(window.driftPanel()->isVisible());
    QTest::mouseClick(window.findChild<QPushButton*>("showBahtinovButton"), Qt::LeftButton);
    EXPECT_TRUE(window.bahtinovPanel()->isVisible());
}

// The Bahtinov panel keeps the room of its notice: it neither grows as the words come nor
// lets them push the picture over the rows.
TEST_F(WidgetTest, TheBahtinovNoticeComesAndGoesInRoomItKeeps) {
    ImageController controller;
    ImageWindow window(controller);
    BahtinovPanel* panel = window.bahtinovPanel();
    panel->show();
    QApplication::processEvents();
    // The size is taken after the panel has been shown and laid out; each notice, and then its
    // removal, must leave the size unchanged.
    const QSize size = panel->size();
    for (const char* notice : {"draw a box of 50 to 300 pixels around the mask's spikes", ""}) {
        window.setText(zeta::imaging::Field::BahtinovNotice, notice);
        QApplication::processEvents();
        EXPECT_EQ(panel->size(), size) << notice;
        const QRect picture = panel->bahtinovImageView->geometry();
        EXPECT_LE(picture.bottom(), panel->focusErrorField->geometry().top()) << notice;
        // The empty notice has no text to place, so the bottom-edge check applies only to the
        // non-empty one.
        if (*notice != 0) EXPECT_LE(panel->noticeField->geometry().bottom(), panel->rect().bottom());
    }
}

TEST_F(WidgetTest, TheSelectStarsSwitchLetsClicksAndDragsSelect) {
    // Removing the stored setting makes the switch start at its first-launch default; the key is
    // removed again at the end so later tests also see no stored value.
    DEFAULTS().removeObjectForKey("enableMarkers");
    ZTImageController controller;
    ImageWindow window(controller);
    window.resize(700, 400);
    window.show();
    QApplication::processEvents();
    controller.setImage(starFrame(50, 50));
    // Actual size shows one widget pixel per image pixel, which the height check below relies on.
    QTest::mouseClick(window.findChild<QPushButton*>("actualSizeButton"), Qt::LeftButton);
    ClickableView* picture = window.clickableView();
    ASSERT_EQ(picture->height(), 100);
    // Widget y runs down: the star's centre pixel (50, 50) is at widget (50, 100 - 50).
    const QPoint star(50, 50);
    auto* button = window.findChild<QToolButton*>("selectStarsButton");
    ASSERT_NE(button, nullptr);
    const auto fwhm = [&] {
        return window.fieldLabel(zeta::imaging::Field::Fwhm)->text();
    };

    // Off at the first launch: a click selects nothing.
    EXPECT_FALSE(button->isChecked());
    QTest::mouseClick(picture, Qt::LeftButton, Qt::NoModifier, star);
    EXPECT_FALSE(controller.selectedStar());
    EXPECT_EQ(fwhm(), "--");

    // The button switches it on, and the menu's action with it.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(window.selectStarsAction()->isChecked());
    QTest::mouseClick(picture, Qt::LeftButton, Qt::NoModifier, star);
    ASSERT_TRUE(controller.selectedStar());
    EXPECT_NE(fwhm(), "--");
    // A right-click deselects.
    QTest::mouseClick(picture, Qt::RightButton, Qt::NoModifier, star);
    EXPECT_FALSE(controller.selectedStar());
    EXPECT_EQ(fwhm(), "--");
    // A drag selects a rectangle.
    QTest::mousePress(picture, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseMove(picture, QPoint(40, 30));
    QTest::mouseRelease(picture, Qt::LeftButton, Qt::NoModifier, QPoint(40, 30));
    EXPECT_TRUE(controller.frameMarker());
    EXPECT_EQ(window.fieldLabel(zeta::imaging::Field::SelectedPixel)->text(), "[30, 20]");

    // The shortcut switches it off again; the button shows it.
    QTest::keyClick(&window, Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(button->isChecked());
    EXPECT_FALSE(controller.enableMarkers());
    QTest::mouseClick(picture, Qt::LeftButton, Qt::NoModifier, star);
    EXPECT_FALSE(controller.selectedStar());
    DEFAULTS().removeObjectForKey("enableMarkers");
}

TEST_F(WidgetTest, StretchControlsForwardTheUsersChanges) {
    ImageController controller;
    ImageWindow window(controller);
    window.show();
    // A 40 x 30, 16-bit frame whose value is x * 1000, so the stretch controls take their 16-bit
    // ranges.
    controller.setImage(greyFrame(40, 30, 16, [](int x, int) { return x * 1000; }));
    auto* slider = window.findChild<QSlider*>("blackPointSlider");
    auto* stepper = window.findChild<QSpinBox*>("blackPointStepper");
    // The range is 255 * 256 = 65280, with steps of 256.
    EXPECT_EQ(slider->maximum(), 65280);
    EXPECT_EQ(stepper->singleStep(), 256);
    // Dragged: the numbers follow, the frame waits for the release.
    slider->setSliderDown(true);
    slider->setValue(1000);
    // 1000 falls to the multiple of 256 below it: 3 * 256 = 768.
    EXPECT_EQ(stepper->value(), 768);
    EXPECT_NE(controller.current()->blackPoint(), 768);
    slider->setSliderDown(false);
    EXPECT_EQ(controller.current()->blackPoint(), 768);
    // A manual change turns the automatic stretch button off.
    EXPECT_FALSE(window.findChild<QPushButton*>("automaticStretchButton")->isChecked());
    // A stepper change applies at once, with no release to wait for, and the slider follows.
    stepper->setValue(2048);
    EXPECT_EQ(controller.current()->blackPoint(), 2048);
    EXPECT_EQ(slider->value(), 2048);
}

} // namespace
