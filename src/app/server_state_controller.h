#pragma once
// ServerStateController: says how Zeta's own server stands, in the preferences sheet below its
// port and at the end of the main window's menu bar, so that a port another program holds is
// seen where the user acts, not only in the message log. Each announcement of the client's
// services (updateServices) reads the state again.

#include "Common/base_controller.h"
#include "Common/main_hop.h"
#include "app/indigo_admin.h"

#include <memory>
#include <optional>
#include <string>

namespace zeta::app {

class ServerStateView {
public:
    virtual ~ServerStateView() = default;
    // brief: a few words for a crowded place; sentence: the whole of it, and what to do when
    // failed (the server does not listen and the user must act).
    virtual void showServerState(const std::string& brief, const std::string& sentence, bool failed) = 0;
};

class ServerStateController : public BaseController {
public:
    explicit ServerStateController(std::shared_ptr<IndigoAdmin> admin) : admin_(std::move(admin)) {}

    void setSheetView(ServerStateView* view);
    void setWindowView(ServerStateView* view);

    void updateServices() override;

    // What the sheet's fields would have the server run with, as they are typed (none while
    // the port is not one): the sheet says before OK when OK restarts a server that other
    // programs are connected to.
    void sheetSettingsAction(std::optional<LocalServerSettings> typed);

    static std::string brief(const LocalServerState& state);
    static std::string sentence(const LocalServerState& state);
    // What OK with these settings does to the clients of the server; empty when nothing.
    static std::string restartNotice(const LocalServerState& state, const std::optional<LocalServerSettings>& typed);

private:
    void show(ServerStateView* view, bool sheet) const;

    std::shared_ptr<IndigoAdmin> admin_;
    ServerStateView* sheetView_ = nullptr;
    ServerStateView* windowView_ = nullptr;
    std::optional<LocalServerSettings> typed_;
    common::MainHop hop_;
};

} // namespace zeta::app
