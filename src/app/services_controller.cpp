/*
 * Keeps the sheet's list of entered servers (`configuredServers_`) apart from the client's real
 * connections and brings the two in line only in `savePreferences`. Table rows are the found
 * services (`services_`, refreshed by `numberOfRows`) followed by the entered servers, and `row`,
 * `shouldSelectRow` and `removeAction` all index into that joined sequence, so `numberOfRows` must
 * run before them for indices to agree. Servers that `addServer` rejects are kept in `refused_`
 * with their reason, stay listed across `loadPreferences`, and are tried again on each save.
 * Reloads queued by `updateServices` first check a weak pointer to `lifetime_`.
 */
#include "app/services_controller.h"

#include "Common/indigo_client.h"
#include "app/port_text.h"

#include <algorithm>
#include <chrono>

namespace zeta::app {

// Text that `parsePortText` rejects, or a parsed port below 1, falls back to `kDefaultPort`: a
// parsed 0 gives 7624.
int ServicesController::remotePort(std::string_view text) {
    const auto port = parsePortText(text);
    return port && *port >= 1 ? *port : kDefaultPort;
}

// Unlike `remotePort`, bad text gives nullopt so the caller can refuse it; only empty text means
// the default.
std::optional<int> ServicesController::enteredPort(std::string_view text) {
    if (text.empty()) return kDefaultPort;
    const auto port = parsePortText(text);
    if (!port || *port < 1) return std::nullopt;
    return port;
}

void ServicesController::updateServices() {
    // The weak pointer expires once `lifetime_` is destroyed with the controller, so a reload
    // queued before then does nothing.
    dispatch::mainQueue().async([this, alive = std::weak_ptr<int>(lifetime_)] {
        if (!alive.expired()) reload();
    });
}

void ServicesController::reload() {
    // Without a view, counting still refreshes `services_`, keeping `row()` in step with the
    // client's names.
    if (view_ != nullptr)
        view_->reloadServices();
    else
        numberOfRows();
}

std::string ServicesController::stateText(const indigo::RemoteStatus& status) {
    using indigo::RemoteState;
    // Adds ": reason" only when there is a reason.
    const auto because = [&status] {
        return status.reason.empty() ? std::string() : ": " + status.reason;
    };
    switch (status.state) {
    case RemoteState::Connected:
        return "connected";
    case RemoteState::NotAnswering:
        return "connected, not answering";
    case RemoteState::Connecting:
        return "connecting";
    case RemoteState::Lost: {
        // Rounded up, so any remaining wait shows at least its next whole second: 3.2 s of
        // `retryIn` shows "4 s".
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(status.retryIn).count();
        // OK in the preferences tries it at once: the wait may be up to a minute.
        return "lost, trying again in " + std::to_string(seconds) + " s; OK tries now" +
               (status.reason.empty() ? std::string() : " (" + status.reason + ")");
    }
    case RemoteState::CutOff:
        return "cut off" + because() + " (OK tries it again)";
    }
    return {};
}

const ServicesController::Refused* ServicesController::refused(const ServerAddress& server) const {
    for (const Refused& entry : refused_) {
        if (entry.server == server) return &entry;
    }
    return nullptr;
}

void ServicesController::loadPreferences() {
    // The admin's servers come first; refused ones it does not hold are appended so they stay
    // listed and marked.
    configuredServers_ = admin_->configuredServers();
    for (const Refused& entry : refused_) {
        if (std::find(configuredServers_.begin(), configuredServers_.end(), entry.server) == configuredServers_.end())
            configuredServers_.push_back(entry.server);
    }
    // Clears any entry error left from the last showing.
    if (view_ != nullptr) view_->showEntryError({});
    // Shown at once: rows left from the last showing would name servers no longer in the list.
    reload();
}

void ServicesController::savePreferences() {
    // First pass: each server the client holds but the list no longer names is removed.
    const auto connected = admin_->configuredServers();
    for (const ServerAddress& entry : connected) {
        if (std::find(configuredServers_.begin(), configuredServers_.end(), entry) == configuredServers_.end())
            admin_->removeServer(entry);
    }
    // Built from scratch, so a server that connects on this save stops being marked refused.
    std::vector<Refused> refusedNow;
    for (const ServerAddress& server : configuredServers_) {
        // Read again each time: a server entered twice is connected once.
        const auto now = admin_->configuredServers();
        // Already held by the client: only a Lost or CutOff one is retried, then the loop moves
        // on.
        if (std::find(now.begin(), now.end(), server) != now.end()) {
            // Kept, and waiting to be tried again: OK tries it now.
            const auto status = admin_->serverStatus(server);
            if (status && (status->state == indigo::RemoteState::Lost || status->state == indigo::RemoteState::CutOff))
                admin_->retryServer(server);
            continue;
        }
        std::string reason;
        if (admin_->addServer(server, reason)) continue;
        // A server entered twice and refused gets one entry and one message.
        if (std::any_of(refusedNow.begin(), refusedNow.end(), [&](const Refused& r) { return r.server == server; }))
            continue;
        refusedNow.push_back(Refused{server, reason});
        if (indigo())
            indigo()->message("Can't connect to the server " + server.host + ":" + std::to_string(server.port) +
                              (reason.empty() ? "" : ": " + reason));
    }
    // Replaces the old list wholesale; refused servers no longer in the list drop out here.
    refused_ = std::move(refusedNow);
    reload();
}

std::size_t ServicesController::numberOfRows() {
    services_ = admin_->serviceNames();
    if (view_ != nullptr) view_->setRemoveEnabled(false);
    // Remove is disabled on each count, since a reload leaves no row selected. The count is found
    // services plus entered servers.
    return services_.size() + configuredServers_.size();
}

std::optional<ServiceRow> ServicesController::row(std::size_t index) const {
    // Found services come first, with the second field set to mark them as found.
    if (index < services_.size()) return ServiceRow{services_[index], true};
    index -= services_.size();
    if (index >= configuredServers_.size()) return std::nullopt;
    const ServerAddress& server = configuredServers_[index];
    // Host "alpha" on 7624 reads "alpha (7624)", then " - connected" once `stateText` is added.
    std::string text = server.host + " (" + std::to_string(server.port) + ")";
    // A refused mark takes precedence over any status the admin holds.
    if (const Refused* entry = refused(server)) {
        text += " - refused" + (entry->reason.empty() ? std::string() : ": " + entry->reason) + " (OK tries it again)";
        return ServiceRow{std::move(text), false, true};
    }
    // Not yet applied by OK: no state to tell.
    const auto status = admin_->serverStatus(server);
    if (!status) return ServiceRow{std::move(text), false, false};
    text += " - " + stateText(*status);
    // Red for NotAnswering, Lost and CutOff; Connected and Connecting are not.
    const bool failed =
        status->state != indigo::RemoteState::Connected && status->state != indigo::RemoteState::Connecting;
    return ServiceRow{std::move(text), false, failed};
}

bool ServicesController::shouldSelectRow(std::size_t index) {
    // Found services cannot be selected; indices past both lists are refused too.
    if (index < services_.size()) return false;
    index -= services_.size();
    if (index >= configuredServers_.size()) return false;
    if (view_ != nullptr) {
        view_->setRemoveEnabled(true);
        // The selected server's host and port fill the fields.
        view_->setHostText(configuredServers_[index].host);
        view_->setPortText(std::to_string(configuredServers_[index].port));
    }
    return true;
}

bool ServicesController::addAction(std::string_view host, std::string_view portText) {
    const auto refuse = [this](const std::string& reason) {
        if (view_ != nullptr) view_->showEntryError(reason);
        return false;
    };
    // The host is checked first, so an empty host with a bad port shows only the host message.
    if (host.empty()) return refuse("Enter the server's host name.");
    const auto port = enteredPort(portText);
    if (!port) return refuse("The port must be a whole number from 1 to 65535.");
    if (view_ != nullptr) view_->showEntryError({});
    // Duplicates are appended as typed; a save connects them once and marks a refusal once.
    configuredServers_.push_back(ServerAddress{std::string(host), *port});
    reload();
    return true;
}

void ServicesController::removeAction(std::optional<std::size_t> selectedRow) {
    // No selection, or a found-service row, removes nothing and only reloads.
    if (selectedRow && *selectedRow >= services_.size()) {
        const std::size_t index = *selectedRow - services_.size();
        if (index < configuredServers_.size()) {
            const ServerAddress removed = configuredServers_[index];
            configuredServers_.erase(configuredServers_.begin() + static_cast<std::ptrdiff_t>(index));
            // Gone from the list, no longer waiting to be tried again.
            if (std::find(configuredServers_.begin(), configuredServers_.end(), removed) == configuredServers_.end())
                std::erase_if(refused_, [&](const Refused& r) { return r.server == removed; });
        }
    }
    reload();
}

} // namespace zeta::app
