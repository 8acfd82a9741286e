#pragma once
// An INDI peer for a journey: indiserver with the given simulators on a free port of
// 127.0.0.1 (stopped by pid when the object goes), added to the application the way a user
// adds it, and read back with indi_getprop.

#include "support/indi_server.h"
#include "support/process.h"
#include "support/temp_dir.h"

#include <memory>
#include <string>
#include <vector>

namespace journey {

class JourneyPeer {
public:
    // Starts indiserver with these drivers (e.g. "indi_simulator_ccd"); throws JourneyError
    // when it does not listen.
    explicit JourneyPeer(const std::vector<std::string>& drivers);

    int port() const { return server_->port(); }
    test_support::IndiServer& server() { return *server_; }

    // indiserver killed (its drivers end with it), and started again on the same port.
    void kill();
    void startAgain();

    // Preferences → Services: host and port typed in, Add, OK.
    void addThroughServices() const;
    // Preferences → Services: the server's row (connected) clicked, Remove, OK.
    void removeThroughServices() const;

    // The peer's own value of "Device.PROPERTY.ITEM" (indi_getprop), "" when it has none.
    std::string value(const std::string& what) const;

private:
    std::vector<std::string> drivers_;
    std::unique_ptr<test_support::IndiServer> server_;
};

// What the server on this port of 127.0.0.1 holds for "Device.PROPERTY.ITEM" (indi_getprop),
// "" when it has none: Zeta's own server too.
std::string valueOn(int port, const std::string& what);

// Every value the peer reports for "Device.PROPERTY.ITEM" while this object lives, as
// indi_getprop -m prints them: what a device was asked for, even when a later update (an
// exposure counting down) has replaced it. Stopped by pid when it goes.
class PeerWatch {
public:
    // Returns once the watch has the peer's current value; throws JourneyError otherwise.
    PeerWatch(const JourneyPeer& peer, const std::string& what);

    // The values reported so far, oldest first (the current one at the start included).
    std::vector<std::string> values() const;

private:
    std::string what_;
    test_support::TempDir folder_{"zeta-peer-watch"};
    test_support::Process process_;
};

} // namespace journey
