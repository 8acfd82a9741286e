#pragma once
// A client's administration calls kept in memory: a catalogue whose loads can be made to
// fail, found services, and server connections that record what was asked.

#include "app/indigo_admin.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>

namespace app_test {

class FakeAdmin final : public zeta::app::IndigoAdmin {
public:
    std::vector<std::string> names;
    std::map<std::string, zeta::app::DriverInfo> drivers;
    // Names listed here load as not loaded; every other name loads as loaded.
    std::set<std::string> failingLoads;
    std::vector<std::string> services;
    std::vector<zeta::app::ServerAddress> servers;
    std::vector<zeta::app::ServerAddress> unreachable;          // addServer fails for these
    std::map<std::string, zeta::indigo::RemoteStatus> statuses; // by host; connected when absent
    std::vector<std::string> calls;
    // Counted by restartServer, which tests read as local-server restarts.
    std::atomic<int> restarts{0};
    // Counted by restart, which tests read as new enumerations.
    std::atomic<int> enumerations{0};

    // Takes no lock, so it is meant to be called before the object is shared with a launch.
    void addCatalogueDriver(const std::string& name, bool loaded) {
        names.push_back(name);
        drivers[name] = zeta::app::DriverInfo{name, name + " label", "2.0", loaded, std::nullopt};
    }

    std::vector<std::string> driverNames() const override {
        std::lock_guard lock(mutex_);
        return names;
    }
    std::optional<zeta::app::DriverInfo> driver(const std::string& name) const override {
        std::lock_guard lock(mutex_);
        const auto found = drivers.find(name);
        if (found == drivers.end()) return std::nullopt;
        return found->second;
    }
    void loadDriver(const std::string& name) override {
        std::lock_guard lock(mutex_);
        calls.push_back("load " + name);
        // An unknown name gets a default entry through operator[] but is not added to names, so
        // driverNames does not list it.
        drivers[name].loaded = failingLoads.count(name) == 0;
    }
    void unloadDriver(const std::string& name) override {
        std::lock_guard lock(mutex_);
        calls.push_back("unload " + name);
        drivers[name].loaded = false;
    }
    std::vector<std::string> serviceNames() const override { return services; }
    std::vector<zeta::app::ServerAddress> configuredServers() const override { return servers; }
    bool addServer(const zeta::app::ServerAddress& server, std::string& failure) override {
        calls.push_back("add " + server.host + ":" + std::to_string(server.port));
        if (std::find(unreachable.begin(), unreachable.end(), server) != unreachable.end()) {
            failure = "Connection refused";
            return false;
        }
        servers.push_back(server);
        return true;
    }
    void removeServer(const zeta::app::ServerAddress& server) override {
        calls.push_back("remove " + server.host + ":" + std::to_string(server.port));
        servers.erase(std::remove(servers.begin(), servers.end(), server), servers.end());
    }
    std::optional<zeta::indigo::RemoteStatus> serverStatus(const zeta::app::ServerAddress& server) const override {
        // A server that is not configured has no status at all.
        if (std::find(servers.begin(), servers.end(), server) == servers.end()) return std::nullopt;
        const auto found = statuses.find(server.host);
        return found != statuses.end() ? found->second : zeta::indigo::RemoteStatus{};
    }
    void retryServer(const zeta::app::ServerAddress& server) override {
        calls.push_back("retry " + server.host + ":" + std::to_string(server.port));
    }
    void restartServer() override { ++restarts; }
    LocalServerState localServer() const override {
        std::lock_guard lock(mutex_);
        return server;
    }
    void setServer(LocalServerState state) {
        std::lock_guard lock(mutex_);
        server = std::move(state);
    }
    void restart() override { ++enumerations; }

    std::vector<std::string> takeCalls() {
        std::lock_guard lock(mutex_);
        // Clearing after the move leaves the member empty, since a moved-from vector's contents
        // are unspecified, so the next take sees only newer calls.
        auto taken = std::move(calls);
        calls.clear();
        return taken;
    }

private:
    mutable std::mutex mutex_;
    LocalServerState server;
};

} // namespace app_test
