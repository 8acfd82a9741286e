/*
 * Builds the words that say how the local server stands and gives them to up to two views, one in
 * the sheet and one in the window. Each `show` reads the state again from `admin_->localServer()`,
 * so no state is cached here. Only the sheet's text also carries a restart notice, worked out from
 * the settings last typed into the sheet (`typed_`). Setting a view shows it at once,
 * `updateServices` redraws both through `hop_`, and a view that is null is skipped.
 */
#include "app/server_state_controller.h"

#include "platform/constants.h"

namespace zeta::app {

namespace {

using Phase = LocalServerState::Phase;

std::string serverText() {
    return APP_NAME() + "'s server";
}

// Port 0 is named as "a free port" rather than a number: `portText(0)` gives "a free port",
// `portText(7624)` gives "port 7624".
std::string portText(int port) {
    return port == 0 ? std::string("a free port") : "port " + std::to_string(port);
}

} // namespace

void ServerStateController::setSheetView(ServerStateView* view) {
    sheetView_ = view;
    show(view, true);
}

void ServerStateController::setWindowView(ServerStateView* view) {
    windowView_ = view;
    show(view, false);
}

void ServerStateController::updateServices() {
    // The redraw runs later through `hop_`, and each view then reads the state afresh.
    hop_.async([this] {
        show(sheetView_, true);
        show(windowView_, false);
    });
}

void ServerStateController::sheetSettingsAction(std::optional<LocalServerSettings> typed) {
    // Equal settings, including two empty ones, skip the redraw; only the sheet's text depends on
    // `typed_`.
    if (typed == typed_) return;
    typed_ = std::move(typed);
    show(sheetView_, true);
}

void ServerStateController::show(ServerStateView* view, bool sheet) const {
    if (view == nullptr) return;
    const LocalServerState state = admin_->localServer();
    std::string said = sentence(state);
    if (sheet) {
        // The notice is added only for the sheet, after a space, and only when it is not empty.
        const std::string notice = restartNotice(state, typed_);
        if (!notice.empty()) said += " " + notice;
    }
    // The failed flag is true only in the Failed phase; Starting and Off are not marked.
    view->showServerState(brief(state), said, state.phase == Phase::Failed);
}

std::string ServerStateController::restartNotice(const LocalServerState& state,
                                                 const std::optional<LocalServerSettings>& typed) {
    // No notice without typed settings, without clients, or when `serverRestartNeeded` finds the
    // typed settings need no restart.
    if (!typed || !state.clients || !serverRestartNeeded(state, *typed)) return {};
    return "OK restarts it: its clients lose their connection.";
}

std::string ServerStateController::brief(const LocalServerState& state) {
    switch (state.phase) {
    case Phase::Off:
        return "Server: off";
    case Phase::Starting:
        return "Server: starting";
    case Phase::Listening:
        return "Server: port " + std::to_string(state.port);
    case Phase::Failed:
        if (state.portInUse) return "Server not listening: port " + std::to_string(state.port) + " in use";
        return "Server not listening";
    }
    // Reached only for a phase value outside the four cases; the view then gets empty text.
    return {};
}

std::string ServerStateController::sentence(const LocalServerState& state) {
    switch (state.phase) {
    case Phase::Off:
        return serverText() + " is not running.";
    case Phase::Starting:
        return serverText() + " is starting on " + portText(state.port) + ".";
    case Phase::Listening:
        return serverText() + " is listening on port " + std::to_string(state.port) + ".";
    case Phase::Failed:
        if (state.portInUse)
            return serverText() + " is not listening: another program holds port " + std::to_string(state.port) +
                   ". Choose another port and press OK.";
        // A failure other than a held port shows `state.reason` in parentheses.
        return serverText() + " is not listening (" + state.reason + "). Press OK to try again.";
    }
    return {};
}

} // namespace zeta::app
