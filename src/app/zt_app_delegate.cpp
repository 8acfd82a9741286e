#include "app/zt_app_delegate.h"

#include "Common/indigo_client.h"
#include "camera/camera_controller.h"
#include "ccd_ica/indigo_ccd_ica.h"
#include "focus/sequencer_controller.h"
#include "indigo/indigo_log.h"
#include "indigo/indigo_server.h"
#include "platform/constants.h"
#include "platform/dispatch.h"

namespace zeta::app {

ZTAppDelegate::ZTAppDelegate(std::shared_ptr<IndigoAdmin> admin) {
    auto client = std::make_shared<INDIGO>();
    client->setInProcessDrivers({&indigo_ccd_ica});
    setIndigo(client);
    admin_ = admin ? std::move(admin) : makeIndigoAdmin(client);
    messagesController_ = std::make_unique<MessagesController>();
    driversController_ = std::make_unique<DriversController>(admin_);
    servicesController_ = std::make_unique<ServicesController>(admin_);
    serverStateController_ = std::make_unique<ServerStateController>(admin_);
    messagesController_->setIndigo(client);
    driversController_->setIndigo(client);
    servicesController_->setIndigo(client);
    serverStateController_->setIndigo(client);
    deviceController_ = std::make_unique<DeviceController>();
    propertiesController_ = std::make_unique<PropertiesController>();
    propertiesController_->setIndigo(client);
}

ZTAppDelegate::~ZTAppDelegate() = default;

void ZTAppDelegate::addWindowController(BaseController* controller) {
    if (controller == nullptr) return;
    windowControllers_.push_back(controller);
    controller->setIndigo(indigo());
}

bool ZTAppDelegate::canQuit() {
    if (cameraWindow_.previewInProgress.load() || cameraWindow_.captureInProgress.load()) return false;
    for (BaseController* controller : windowControllers_) {
        if (!controller->canQuit()) return false;
    }
    return true;
}

std::string ZTAppDelegate::runningOperation() {
    // A sequence runs its rows as capture runs: it is named first, with its own way to stop.
    for (BaseController* controller : windowControllers_) {
        const auto* sequencer = dynamic_cast<const SequencerController*>(controller);
        if (sequencer != nullptr && sequencer->sequenceInProgress())
            return "The sequencer is running: Abort in the sequencer stops it.";
    }
    bool capture = cameraWindow_.captureInProgress.load();
    bool preview = cameraWindow_.previewInProgress.load();
    for (BaseController* controller : windowControllers_) {
        if (const auto* camera = dynamic_cast<const zeta::camera::CameraController*>(controller)) {
            capture = capture || camera->captureInProgress();
            preview = preview || camera->previewInProgress();
        }
    }
    if (capture) return "A capture run is under way: Stop in the camera window ends it.";
    if (preview) return "Preview or live view is running: Stop in the camera window ends it.";
    return {};
}

void ZTAppDelegate::applicationDidFinishLaunching() {
    // The server binds any free port; the one it gets is published.
    indigo_server_tcp_port = 0;
    // The client, with a server of our own and the services found on the network.
    indigo()->startWithLocalServer(true, true);
    deviceController_->initialize();
    // Every window hears of the devices already on the bus, not only those that come later.
    dispatch::globalQueue().async(
        [client = indigo()] { indigo_enumerate_properties(client->client(), INDIGO_ALL_PROPERTIES); });
    // The camera driver is on the bus already; adding it again changes nothing.
    indigo_add_driver(&indigo_ccd_ica, true, nullptr);
    // Colours the user chose, with the built-in ones where none was chosen.
    MARKER_COLOR() = DEFAULTS().colorForKey("markerColor", MARKER_COLOR());
    GRAPH_COLOR_1() = DEFAULTS().colorForKey("graphColor1", GRAPH_COLOR_1());
    GRAPH_COLOR_2() = DEFAULTS().colorForKey("graphColor2", GRAPH_COLOR_2());
    if (window() != nullptr)
        window()->setBackgroundColor(DEFAULTS().colorForKey("backgroundColor", window()->backgroundColor()));
    // Then what every application does: banner, tooltip delay, first-start help.
    ApplicationDelegate::applicationDidFinishLaunching();
}

void ZTAppDelegate::preferences() {
    if (preferencePanel() == nullptr) return;
    const platform::Color background = window() != nullptr ? window()->backgroundColor() : platform::Color::white();
    preferencePanel()->setValues(loadPreferences(DEFAULTS(), background));
    driversController_->loadPreferences();
    servicesController_->loadPreferences();
    preferencePanel()->beginSheet();
}

void ZTAppDelegate::preferencesOK() {
    if (preferencePanel() == nullptr) return;
    preferencePanel()->endSheet();
    const PreferencesValues values = preferencePanel()->values();
    // Read before anything is applied: what the server runs with now.
    const auto server = serverSettings(values);
    const bool restartServer = !server || serverRestartNeeded(admin_->localServer(), *server);
    MARKER_COLOR() = values.markerColor;
    GRAPH_COLOR_1() = values.graphColor1;
    GRAPH_COLOR_2() = values.graphColor2;
    if (window() != nullptr) window()->setBackgroundColor(values.backgroundColor);
    storePreferences(DEFAULTS(), values);
    indigo_set_log_level(static_cast<indigo_log_levels>(values.logLevel));

    driversController_->savePreferences();
    servicesController_->savePreferences();
    for (BaseController* controller : windowControllers_)
        controller->savePreferences();

    // Only when what the server runs with changed (or it does not listen: this is how it tries
    // again), so that its clients keep their connections. The restart shuts the old server down
    // and waits for it before binding again; OKs pressed while it waits are taken up by it.
    if (restartServer) admin_->restartServer();
    dispatch::globalQueue().async([admin = admin_] { admin->restart(); });
    indigo_add_driver(&indigo_ccd_ica, true, nullptr);
    DEFAULTS().synchronize();
}

} // namespace zeta::app
