/*
 * Builds the application's controllers and wires them together. The constructor makes the image,
 * camera, batch, solver, focuser, filter-wheel and sequencer controllers, plus a sequence capture
 * over the camera and batch ones. It links them through callbacks that hold raw pointers, which
 * stay valid because the set owns every one of them. registerControllers hands them to the
 * delegate and records it, and buildWidgets then makes the views and places them in the main
 * window. connectDeviceLists joins the device popups to the delegate's device controller, and
 * detachViews clears the views before teardown.
 */
#include "app/window_set.h"

#include "app/application_device.h"
#include "app/main_window.h"
#include "app/zt_app_delegate.h"
#include "batch/batch_controller.h"
#include "batch/batch_widget.h"
#include "camera/camera_controller.h"
#include "camera/camera_widget.h"
#include "camera/dslr_window.h"
#include "camera/sequence_capture.h"
#include "camera/zt_camera_controller.h"
#include "focus/focuser_controller.h"
#include "focus/focuser_widget.h"
#include "focus/sequencer_controller.h"
#include "focus/sequencer_panel.h"
#include "focus/wheel_controller.h"
#include "focus/wheel_widget.h"
#include "image_window/focus_panel_widgets.h"
#include "image_window/image_controller.h"
#include "image_window/image_window.h"
#include "solver/solver_browser.h"
#include "solver/solver_controller.h"
#include "solver/solver_panel.h"

#include <QKeySequence>
#include <QMenu>

namespace zeta::app {

// sequenceCapture_ is made from *camera_ and *batch_, so both must already be constructed when its
// initializer runs.
WindowSet::WindowSet()
    : image_(std::make_unique<ZTImageController>()), camera_(std::make_unique<ZTCameraController>()),
      batch_(std::make_unique<BatchController>()), solver_(std::make_unique<SolverController>()),
      focuser_(std::make_unique<zeta::focus::ZTFocuserController>()),
      wheel_(std::make_unique<zeta::focus::WheelController>()), sequencer_(std::make_unique<SequencerController>()),
      sequenceCapture_(std::make_unique<zeta::camera::SequenceCapture>(*camera_, *batch_)) {
    // Frames loaded by the batch controller are shown by the image controller. The solver reads
    // the current image through one callback and hears through another when it changes.
    batch_->setImageHandler(
        [image = image_.get()](std::shared_ptr<Image> frame) { image->setImage(std::move(frame)); });
    solver_->setCurrentImageSource([image = image_.get()] { return image->current(); });
    image_->setImageChanged([solver = solver_.get()] { solver->currentImageChanged(); });
    camera_->setImageController(image_.get());
    camera_->setBatchController(batch_.get());
    camera_->setFocuserController(focuser_.get());
    image_->setCameraController(camera_.get());
    batch_->setPreviewInProgress([camera = camera_.get()] { return camera->previewInProgress(); });
    // One set of callbacks describes the camera, sequencer and image controllers to the focuser
    // and the filter wheel; both are given it further down.
    zeta::focus::Neighbours neighbours;
    neighbours.previewInProgress = [camera = camera_.get()] {
        return camera->previewInProgress();
    };
    neighbours.captureInProgress = [camera = camera_.get()] {
        return camera->captureInProgress();
    };
    neighbours.frameCount = [camera = camera_.get()] {
        return camera->frameCount();
    };
    neighbours.sequenceInProgress = [sequencer = sequencer_.get()] {
        return sequencer->sequenceInProgress();
    };
    neighbours.starSelected = [image = image_.get()] {
        return image->selectedStar().has_value();
    };
    neighbours.selectedStar = [image = image_.get()] {
        // A reading carries whether a star is selected, with the peak, HFD and FWHM values the
        // image controller reports at the moment of the call.
        zeta::focus::StarReading star;
        star.selected = image->selectedStar().has_value();
        star.peak = image->peakValue();
        star.hfd = image->hfdValue();
        star.fwhm = image->fwhmValue();
        return star;
    };
    // Each frame shown runs the focuser's autofocus step. starShown lives in the mutable lambda
    // from one call to the next and starts false. Example: frames with a star, a star, then none
    // refresh the focuser only on the first and third frames.
    image_->setFrameShown([focuser = focuser_.get(), image = image_.get(), starShown = false]() mutable {
        focuser->autofocus();
        // The autofocus button follows the selected star; a refresh per change, not per frame.
        const bool star = image->selectedStar().has_value();
        if (star != starShown) {
            starShown = star;
            focuser->updateGUI();
        }
    });
    neighbours.focuserChanged = [camera = camera_.get()] {
        camera->showFocusStacking();
    };
    focuser_->setNeighbours(neighbours);
    wheel_->setNeighbours(neighbours);
    sequencer_->setCamera(sequenceCapture_.get());
    // While a sequence is in progress the camera's own runs are held, and each camera refresh is
    // passed on to the sequencer.
    camera_->setRunsHeld([sequencer = sequencer_.get()] { return sequencer->sequenceInProgress(); });
    camera_->setRefreshed([sequencer = sequencer_.get()] { sequencer->cameraChanged(); });
    // The camera window's refresh takes the focuser window's along.
    sequencer_->setSequenceChanged([camera = camera_.get(), wheel = wheel_.get()] {
        camera->updateGUI();
        wheel->updateGUI();
    });
}

WindowSet::~WindowSet() {
    // The capture worker steps the focuser and closes batches: it ends before they go.
    camera_->shutDown();
}

zeta::camera::CameraController& WindowSet::cameraController() {
    return *camera_;
}

void WindowSet::registerControllers(ZTAppDelegate& delegate) {
    delegate_ = &delegate;
    delegate.addWindowController(image_.get());
    delegate.addWindowController(camera_.get());
    delegate.addWindowController(batch_.get());
    delegate.addWindowController(solver_.get());
    delegate.addWindowController(focuser_.get());
    delegate.addWindowController(wheel_.get());
    delegate.addWindowController(sequencer_.get());
}

void WindowSet::connectDeviceLists(ZTAppDelegate& delegate) {
    DeviceController& device = delegate.deviceController();
    // Each popup goes to the device controller as a shared_ptr whose deleter does nothing, so
    // releasing a handle does not delete a popup that a controller owns. popupHandles_ keeps the
    // handles for as long as the set lives.
    const auto join = [&](DeviceController::Panel panel, DevicePopup& popup, std::function<void()> action) {
        // The controllers own the popups; the handle only tells the device while the set lives.
        std::shared_ptr<DevicePopup> handle(&popup, [](DevicePopup*) {});
        device.connectPanel(panel, handle, std::move(action));
        popupHandles_.push_back(std::move(handle));
    };
    join(DeviceController::Camera, camera_->camerasPopUp(), [camera = camera_.get()] { camera->cameraAction(); });
    join(DeviceController::Focuser, focuser_->focusersPopUp(),
         [focuser = focuser_.get()] { focuser->focuserAction(); });
    join(DeviceController::Wheel, wheel_->wheelsPopUp(), [wheel = wheel_.get()] { wheel->wheelAction(); });
    // These callbacks hold a reference to the delegate's device controller, so that controller
    // must still exist whenever a list change is reported.
    camera_->setDeviceListChanged([&device] { device.updateCameraList(); });
    // The camera window says what a capture run will do to the focuser chosen here.
    focuser_->setDeviceListChanged([&device, camera = camera_.get()] {
        device.updateFocuserList();
        camera->showFocusStacking();
    });
    wheel_->setDeviceListChanged([&device] { device.updateWheelList(); });
}

// Each controller's awakeFromNib runs after its widget is made and before the widget is docked or
// added to the window. The filter wheel gets an updateGUI call in its place.
void WindowSet::buildWidgets(MainWindow& window) {
    auto* imageWindow = new ImageWindow(*image_);
    window.setCentralView(imageWindow);
    // The panels open from the menu as from their buttons, which analyse what is selected.
    window.windowMenu()->addAction(QObject::tr("&PSF"), imageWindow, [imageWindow] { imageWindow->showPSF(); });
    window.windowMenu()->addAction(QObject::tr("&Drift"), imageWindow, [imageWindow] { imageWindow->showDrift(); });
    window.windowMenu()->addAction(QObject::tr("B&ahtinov"), imageWindow,
                                   [imageWindow] { imageWindow->showBahtinov(); });
    for (QWidget* panel :
         {static_cast<QWidget*>(imageWindow->psfPanel()), static_cast<QWidget*>(imageWindow->driftPanel()),
          static_cast<QWidget*>(imageWindow->bahtinovPanel())})
        window.followPanel(panel);
    window.viewMenu()->addAction(imageWindow->selectStarsAction());

    dslrWindow_ = new zeta::camera::DslrWindow(*camera_);
    // delegate_ is set only by registerControllers; if buildWidgets runs before it, the DSLR
    // window gets no preferences handler.
    if (delegate_) dslrWindow_->setPreferencesHandler([delegate = delegate_] { delegate->preferences(); });
    // The DSLR window reads and changes the output format through the batch controller, which
    // keeps it in the settings store.
    dslrWindow_->setOutputFormatHandlers(
        [batch = batch_.get()] { return batch->outputFormat(); },
        [batch = batch_.get()](const std::string& format) { batch->setOutputFormat(format); });
    camera_->awakeFromNib();
    window.addDock(QObject::tr("Camera"), dslrWindow_, Qt::LeftDockWidgetArea, dslrWindow_->runControls(),
                   QObject::tr("&Camera"), QKeySequence(QObject::tr("Ctrl+1")));
    window.viewMenu()->addSeparator();
    window.viewMenu()->addAction(dslrWindow_->liveViewMenu());

    auto* focuserWidget = new zeta::focus::FocuserWidget(*focuser_);
    focuser_->awakeFromNib();
    window.addDock(QObject::tr("Focuser"), focuserWidget, Qt::RightDockWidgetArea, nullptr, QObject::tr("&Focuser"),
                   QKeySequence(QObject::tr("Ctrl+2")));
    window.viewMenu()->addAction(focuserWidget->rewindAction());
    auto* wheelWidget = new zeta::focus::WheelWidget(*wheel_);
    // Shown at once, on its entry without a wheel, before any wheel comes.
    wheel_->updateGUI();
    window.addDock(QObject::tr("Filter Wheel"), wheelWidget, Qt::RightDockWidgetArea, nullptr,
                   QObject::tr("Filter &Wheel"), QKeySequence(QObject::tr("Ctrl+3")));

    // The sequencer, batch and solver panels are owned by the set through unique_ptr, and the main
    // window is given raw pointers to them.
    sequencerPanel_ = std::make_unique<SequencerPanel>(*sequencer_);
    sequencer_->awakeFromNib();
    sequencerPanel_->setObjectName("sequencerPanel");
    window.addWindow(QObject::tr("&Sequencer"), sequencerPanel_.get(), true, QKeySequence(QObject::tr("Ctrl+Shift+E")));

    batchWidget_ = std::make_unique<BatchWidget>(*batch_);
    batchWidget_->setObjectName("batchWindow");
    window.addWindow(QObject::tr("Capture &Batches"), batchWidget_.get(), false,
                     QKeySequence(QObject::tr("Ctrl+Shift+B")));

    solverPanel_ = std::make_unique<SolverPanel>(*solver_);
    // The solver browser is made and started only when the solver's awakeFromNib returns true;
    // otherwise solverBrowser_ stays null.
    if (solver_->awakeFromNib()) {
        solverBrowser_ = std::make_unique<zeta::solver::SolverBrowser>(*solver_);
        solverBrowser_->start();
    }
    solverPanel_->setObjectName("solverPanel");
    window.addWindow(QObject::tr("Plate S&olver"), solverPanel_.get(), true, QKeySequence(QObject::tr("Ctrl+Shift+O")));
}

// Meant to run before the widgets are destroyed. Afterwards every controller's view is null, and a
// controller such as the batch one then returns early from its refresh. The browser is reset
// before the views are cleared.
void WindowSet::detachViews() {
    // A plan typed into a panel still open when the application quits is kept too.
    sequencer_->save();
    solverBrowser_.reset();
    image_->setView(nullptr);
    camera_->setView(nullptr);
    camera_->setZTView(nullptr);
    batch_->setView(nullptr);
    solver_->setView(nullptr);
    focuser_->setView(nullptr);
    wheel_->setView(nullptr);
    sequencer_->setView(nullptr);
}

} // namespace zeta::app
