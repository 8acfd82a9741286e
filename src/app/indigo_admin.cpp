// The administration calls of the shared client.

#include "app/indigo_admin.h"

#include "Common/driver.h"
#include "Common/indigo_client.h"

namespace zeta::app {

namespace {

// Forwards each IndigoAdmin call to the shared INDIGO client it holds; each server call first
// finds the client's entry by exact host and port.
class ClientAdmin final : public IndigoAdmin {
public:
    explicit ClientAdmin(std::shared_ptr<INDIGO> indigo) : indigo_(std::move(indigo)) {}

    std::vector<std::string> driverNames() const override { return indigo_->driverNames(); }

    // The DriverInfo holds values taken at call time, so it does not follow later changes of the
    // driver.
    std::optional<DriverInfo> driver(const std::string& name) const override {
        const auto driver = indigo_->driver(name);
        if (!driver) return std::nullopt;
        return DriverInfo{driver->name(), driver->description(), driver->version(), driver->state(), driver->process()};
    }

    // A name the client no longer knows is ignored, here and in unloadDriver.
    void loadDriver(const std::string& name) override {
        if (const auto driver = indigo_->driver(name)) driver->load();
    }

    void unloadDriver(const std::string& name) override {
        if (const auto driver = indigo_->driver(name)) driver->unload();
    }

    std::vector<std::string> serviceNames() const override {
        std::vector<std::string> names;
        for (const INDIGO::Service& service : indigo_->services())
            names.push_back(service.name);
        return names;
    }

    std::vector<ServerAddress> configuredServers() const override {
        std::vector<ServerAddress> servers;
        for (const INDIGO::ConfiguredServer& server : indigo_->configuredServers())
            servers.push_back(ServerAddress{server.host, server.port});
        return servers;
    }

    bool addServer(const ServerAddress& server, std::string& failure) override {
        // Success is judged only by a non-null result; failure is passed by address to the
        // client's addServer.
        return indigo_->addServer(server.host, server.port, &failure) != nullptr;
    }

    void removeServer(const ServerAddress& server) override {
        // A host and port that match no configured server do nothing.
        if (indigo_server_entry* entry = entryOf(server)) indigo_->removeServer(entry);
    }

    std::optional<indigo::RemoteStatus> serverStatus(const ServerAddress& server) const override {
        const indigo_server_entry* entry = entryOf(server);
        if (entry == nullptr) return std::nullopt;
        // serverStatus and retryServer are called on INDIGO itself and take the entry, not the
        // client.
        return INDIGO::serverStatus(entry);
    }

    void retryServer(const ServerAddress& server) override {
        if (indigo_server_entry* entry = entryOf(server)) INDIGO::retryServer(entry);
    }

    void restartServer() override { indigo_->restartServer(); }
    LocalServerState localServer() const override { return indigo_->localServer(); }
    void restart() override { indigo_->restart(); }

private:
    // Linear search over configuredServers(), asked for again on each call; the first entry with
    // both host and port equal wins, so the same host on another port is not matched. Returns null
    // when nothing matches.
    indigo_server_entry* entryOf(const ServerAddress& server) const {
        for (const INDIGO::ConfiguredServer& entry : indigo_->configuredServers()) {
            if (entry.host == server.host && entry.port == server.port) return entry.entry;
        }
        return nullptr;
    }

    std::shared_ptr<INDIGO> indigo_;
};

} // namespace

std::unique_ptr<IndigoAdmin> makeIndigoAdmin(std::shared_ptr<INDIGO> indigo) {
    // The interface is owned by the caller, while the client stays shared with its other holders.
    return std::make_unique<ClientAdmin>(std::move(indigo));
}

} // namespace zeta::app
