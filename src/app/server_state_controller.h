#pragma once
// ServerStateController: says how Zeta's own server stands, in the preferences sheet below its
// port and at the end of the main window's menu bar, so that a port another program holds is
// seen where the user acts, not only in the message log. Each announcement of the client's
// services (updateServices) reads the state again.

#include "Common/base_controller.h"
#include "Common/main_hop.h"
#include "app/indigo_admin.h"

#include <memory>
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

    static std::string brief(const LocalServerState& state);
    static std::string sentence(const LocalServerState& state);

private:
    void show(ServerStateView* view) const;

    std::shared_ptr<IndigoAdmin> admin_;
    ServerStateView* sheetView_ = nullptr;
    ServerStateView* windowView_ = nullptr;
    common::MainHop hop_;
};

} // namespace zeta::app
