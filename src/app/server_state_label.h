#pragma once
// Where the main window and the preferences sheet say how Zeta's own server stands: the whole
// sentence below the sheet's port (room kept for it, so the fields do not move), or a few
// words at the end of the main window's menu bar with the sentence as tooltip. Red when the
// server does not listen.

#include "app/server_state_controller.h"

#include <QLabel>

namespace zeta::app {

class ServerStateLabel final : public QLabel, public ServerStateView {
public:
    enum class Place { Sheet, Window };

    ServerStateLabel(ServerStateController& controller, Place place, QWidget* parent);
    ~ServerStateLabel() override;
    ServerStateLabel(const ServerStateLabel&) = delete;
    ServerStateLabel& operator=(const ServerStateLabel&) = delete;

    void showServerState(const std::string& brief, const std::string& sentence, bool failed) override;

private:
    void bind(ServerStateView* view);

    ServerStateController& controller_;
    const Place place_;
};

} // namespace zeta::app
