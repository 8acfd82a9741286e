#include "app/app_launch.h"

#include "app/app_style.h"

namespace zeta::app {

AppLaunch::AppLaunch(std::shared_ptr<IndigoAdmin> admin) : delegate_(std::move(admin)) {
    installAppStyle();
    windows_.registerControllers(delegate_);
    windows_.connectDeviceLists(delegate_);
    delegate_.applicationWillFinishLaunching();
    window_ = std::make_unique<MainWindow>(delegate_);
    windows_.buildWidgets(*window_);
    window_->restoreLayout();
}

AppLaunch::~AppLaunch() {
    terminate();
}

void AppLaunch::finishLaunching() {
    window_->show();
    delegate_.applicationDidFinishLaunching();
    launched_ = true;
}

void AppLaunch::terminate() {
    if (launched_) delegate_.applicationWillTerminate();
    // The controllers go before the client their windows hold: nothing of the bus (a server
    // thread's log line) may reach them once they are gone.
    if (delegate_.indigo()) delegate_.indigo()->stopDelivering();
    launched_ = false;
    windows_.detachViews();
}

} // namespace zeta::app
