#pragma once
// A peer that reads the bus: a client of the server, or a driver subprocess that watches
// devices ("snooping"), its own among them. It is a client of the bus like any other (is_remote set): the
// events it is shown are copied on the posting thread and queued on its link, so a slow
// peer never holds up a device.
//
// What reaches the peer:
// - A server client hears nothing until its first getProperties; from then on it hears
//   every device that request covered (every device, when it named none), and so does a
//   device it sends a change to. A snooping driver hears only the properties it named.
// - BLOBs per its enableBLOB: Never (the default, as the protocol has it), Also, Only
//   (BLOBs of that device and nothing else of it) or URL (the item's URL on the server in
//   place of the bytes). The bus is told the same, so that it does not copy what is not
//   wanted. A peer of INDI's dialect hears only the BLOB updates that bring a frame: its
//   clients take each one for a new frame.
// - Names in the peer's dialect: a client whose getProperties says version 2.0 or later
//   gets the bus's names, others (and every driver) INDI's. An update a device posts for one
//   dialect only (indigo_update_property_for) reaches only the peers of that dialect.

#include "indigo/indigo_bus.h"
#include "indigo/wire/indigo_http.h"
#include "indigo/wire/indigo_wire_codes.h"
#include "indigo/wire/indigo_wire_link.h"
#include "indigo/wire/indigo_xml_message.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zeta::indigo::wire {

class WireClient {
public:
    enum class Role { ServerClient, SnoopingDriver };

    // blobs and urlBase ("http://host:port") serve URL mode; both may be empty.
    WireClient(std::string name, Role role, Link& link, BlobStore* blobs = nullptr, std::string urlBase = {});
    ~WireClient();
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    bool attach();
    // Waits until no event is being handed to it; after this nothing is queued.
    void detach();

    // A message from the peer: getProperties, enableBLOB or a change request; the rest is
    // not a client's to send and is dropped. False when the peer is this very process,
    // connected to its own server: the connection is to be closed.
    bool handle(WireMessage& message);

    indigo_client* record() { return &client_; }

    // Frames whose poster does not lend them (indigo_blob_loan.h) are copied for peers, and
    // the last copies are kept for reuse; this gives them back (once a slow peer has gone),
    // the copies still being sent as they are done with.
    static void releaseKeptCopies();
    // Bytes of frame copies that exist now: being sent, or kept.
    static std::size_t copyBytesHeld();

private:
    enum class BlobMode { Never, Also, Only, Url };
    // What a peer may ask to hear, and BLOB modes it may set, one rule per device or property
    // named: a peer naming ever new ones would otherwise grow them (and the bus's records of
    // its BLOB modes) without end.
    static constexpr std::size_t kMaxRules = 1024;
    struct Rule {
        std::string device; // empty: every device
        std::string name;   // empty: every property
    };
    struct BlobRule {
        std::string device;
        std::string name;
        BlobMode mode;
    };

    static WireClient* self(indigo_client* client) { return static_cast<WireClient*>(client->client_context); }

    void onEvent(int kind, indigo_device* device, indigo_property* property, const char* message);
    bool hears(const std::string& device, const std::string& name) const;
    // With mutex_ held: adds what the peer hears, within kMaxRules.
    void hearLocked(Rule rule);
    BlobMode blobMode(const std::string& device, const std::string& name) const;
    std::string busName(const std::string& wireProperty) const;

    void getProperties(const WireMessage& message);
    void enableBlob(const WireMessage& message);
    void change(const WireMessage& message);

    const std::string name_;
    const Role role_;
    Link& link_;
    BlobStore* const blobs_;
    const std::string urlBase_;

    indigo_client client_{};
    bool attached_ = false;

    mutable std::mutex mutex_;
    Dialect dialect_ = Dialect::Indi;
    std::vector<Rule> heard_;
    std::vector<BlobRule> blobRules_;
};

} // namespace zeta::indigo::wire
