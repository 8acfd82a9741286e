/*
 * Keeps the preferences sheet's load wishes in state_, keyed by row index in the catalogue's
 * current order, and turns them into load and unload calls on the IndigoAdmin. loadPreferences
 * sets each row's wish from its driver's loaded flag, setWantedState changes one row's wish, and
 * savePreferences hands a copy of the wishes to apply on a background queue. The row queries read
 * the catalogue again on each call, so a row index means whichever name sits at that position at
 * that moment. View reloads are posted through main_.
 */
#include "app/drivers_controller.h"

namespace zeta::app {

void DriversController::addDriver(const std::shared_ptr<INDIGO::Driver>&) {
    reloadOnMainQueue();
}

void DriversController::reloadOnMainQueue() {
    // view_ is read when the posted block runs, not when it is posted, so a view cleared in
    // between gets no call.
    main_.async([this] {
        if (view_ != nullptr) view_->reloadDrivers();
    });
}

void DriversController::loadPreferences() {
    // Cleared first so that no wish is left from an earlier fill; a name whose driver lookup fails
    // gets no entry, and apply leaves that row alone.
    state_.clear();
    const auto names = admin_->driverNames();
    for (std::size_t row = 0; row < names.size(); ++row) {
        if (const auto driver = admin_->driver(names[row])) state_[row] = driver->loaded;
    }
    reloadOnMainQueue();
}

void DriversController::savePreferences() {
    // The wishes are copied: the sheet may be shown (and the wishes reset) while this runs.
    dispatch::globalQueue(dispatch::QoS::Background).async([admin = admin_, wishes = state_] {
        apply(*admin, wishes);
    });
}

std::size_t DriversController::numberOfRows() const {
    return admin_->driverNames().size();
}

std::optional<bool> DriversController::wantedState(std::size_t row) const {
    const auto found = state_.find(row);
    if (found == state_.end()) return std::nullopt;
    return found->second;
}

// Example: description "CCD Simulator" and version "2.0" give "CCD Simulator (2.0)". A row past
// the end, or a name with no driver, gives none.
std::optional<std::string> DriversController::rowText(std::size_t row) const {
    const auto names = admin_->driverNames();
    if (row >= names.size()) return std::nullopt;
    const auto driver = admin_->driver(names[row]);
    if (!driver) return std::nullopt;
    return driver->description + " (" + driver->version + ")";
}

std::optional<DriverState> DriversController::rowState(std::size_t row) const {
    const auto names = admin_->driverNames();
    if (row >= names.size()) return std::nullopt;
    const auto driver = admin_->driver(names[row]);
    if (!driver) return std::nullopt;
    return stateOf(*driver);
}

// Cases in order: not loaded gives an empty state (a blank cell); loaded with no process (a
// library) gives "loaded"; otherwise the process state decides. A Running process with restarts 2
// and ended "crashed" reads "Running, started again after it crashed."; with restarts 0 or an
// empty ended it reads plain "running". Only Ended sets failed.
DriverState DriversController::stateOf(const DriverInfo& driver) {
    using indigo::SubprocessState;
    if (!driver.loaded) return {};
    if (!driver.process) return {"loaded", "Loaded."};
    const indigo::SubprocessStatus& process = *driver.process;
    switch (process.state) {
    case SubprocessState::Running:
        if (process.restarts == 0 || process.ended.empty()) return {"running", "Running."};
        return {"started again", "Running, started again after it " + process.ended + "."};
    case SubprocessState::Restarting:
        return {"starting again", "It " + process.ended + "; starting it again."};
    case SubprocessState::Ended:
        return {"stopped: OK starts it", "Stopped: " + process.why + ". OK starts it again.", true};
    }
    // Reached only for a state outside the three cases above; it gives the blank state.
    return {};
}

// None puts the row back among those without a wish, which apply skips.
void DriversController::setWantedState(std::size_t row, std::optional<bool> wanted) {
    if (wanted)
        state_[row] = *wanted;
    else
        state_.erase(row);
}

void DriversController::applyDriverStates() {
    apply(*admin_, state_);
}

// Walks the catalogue in its current order and matches wishes by row index, not by name.
void DriversController::apply(IndigoAdmin& admin, const std::map<std::size_t, bool>& wishes) {
    const auto names = admin.driverNames();
    for (std::size_t row = 0; row < names.size(); ++row) {
        const auto driver = admin.driver(names[row]);
        if (!driver) continue;
        const auto wish = wishes.find(row);
        // A driver that reached the catalogue after the sheet was filled has no wish: left alone.
        if (wish == wishes.end()) continue;
        // A driver that ended and is not started again on its own is what OK starts again.
        const bool ended = driver->process && driver->process->state == indigo::SubprocessState::Ended;
        // Ticked: load when the driver is not loaded, or when it is loaded but its process has
        // Ended. Unticked: unload only what is loaded. A ticked driver that is already running, or
        // an unticked one that is not loaded, gets no call.
        if (wish->second && (!driver->loaded || ended))
            admin.loadDriver(driver->name);
        else if (!wish->second && driver->loaded)
            admin.unloadDriver(driver->name);
    }
}

} // namespace zeta::app
