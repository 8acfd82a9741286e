/*
 * Carries bus events to one network peer and the peer's requests back onto the bus. WireClient
 * registers as a remote bus client whose four callbacks all go to onEvent. onEvent filters each
 * event by the peer's getProperties rules, enableBLOB rules and dialect, then queues a piece on
 * the Link. A Snapshot copies each event once and is shared through a thread-local cache by every
 * WireClient that hears it; it renders text lazily per dialect, streams large frames, or publishes
 * them to a BlobStore for URL mode. BlobPool recycles large frame buffers process-wide. Incoming
 * messages pass through handle to getProperties, enableBlob or change; mutex_ guards heard_,
 * blobRules_ and dialect_, which those write and onEvent reads.
 */
#include "indigo/wire/indigo_wire_client.h"

#include "indigo/bus/indigo_bus_internal.h"
#include "indigo/bus/record.h"
#include "indigo/bus/text_field.h"
#include "indigo/indigo_log.h"
#include "indigo/indigo_property.h"
#include "indigo/wire/indigo_base64.h"
#include "indigo/wire/indigo_blob_loan.h"
#include "indigo/wire/indigo_name_map.h"
#include "indigo/wire/indigo_wire_mirror.h"
#include "indigo/wire/indigo_xml_writer.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace zeta::indigo::wire {

namespace {

// Passed as a plain int through onEvent and Snapshot.
enum EventKind { kDefine, kUpdate, kDelete, kMessage };

// Base64 length beyond which an update is streamed rather than held as text.
constexpr std::size_t kLargeBlob = std::size_t{1} << 20;

// Records are made with malloc in Snapshot, so they are released with free.
struct FreeRecord {
    void operator()(indigo_property* property) const { std::free(property); }
};

// Only an Ok report carries a frame: a device that goes Busy or Alert may still hold the last
// one, which a peer would take for new.
bool carriesFrame(int kind, const indigo_property& property) {
    return kind == kUpdate && property.state == INDIGO_OK_STATE;
}

bool hasBytes(const indigo_item& item) {
    // An item carries bytes only when it has both a pointer and a positive size.
    return item.blob.value != nullptr && item.blob.size > 0;
}

// True only for an Ok update in which at least one item has bytes.
bool bringsFrame(const indigo_property& property) {
    if (!carriesFrame(kUpdate, property)) return false;
    for (int i = 0; i < property.count; ++i)
        if (hasBytes(property.items[i])) return true;
    return false;
}

// Copies of frames their poster does not lend, one per update that peers hear. Fresh memory of
// that size costs a page fault per page on every frame; the last buffers given back are kept
// and used again. Once the slow peer they were made for has gone, a release gives back the
// kept ones, and those still being sent as they come back.
class BlobPool {
public:
    static BlobPool& instance() {
        // The pool is never deleted, so a SharedBytes freed late, whose deleter calls instance(),
        // still finds it.
        static BlobPool* pool = new BlobPool();
        return *pool;
    }

    SharedBytes copy(const void* data, std::size_t size) {
        std::unique_ptr<BlobBytes> buffer;
        std::uint64_t round = 0;
        // Only requests of at least 1 MiB look for a kept buffer; smaller ones are always
        // allocated fresh. The round is read under the same lock, to tag the buffer.
        if (size >= kKeptSize) {
            std::lock_guard lock(mutex_);
            round = round_;
            for (auto it = free_.begin(); it != free_.end(); ++it) {
                // First fit by capacity, not best fit.
                if ((*it)->capacity() >= size) {
                    buffer = std::move(*it);
                    free_.erase(it);
                    break;
                }
            }
        }
        if (buffer == nullptr) {
            buffer = std::make_unique<BlobBytes>();
            buffer->resize(size);
            // held_ adds the capacity of every buffer made and subtracts it only when the buffer
            // is freed, so it counts buffers in use and buffers kept alike.
            held_ += buffer->capacity();
        } else {
            // A reused buffer already has capacity >= size, so the resize only sets the length.
            buffer->resize(size);
        }
        std::memcpy(buffer->data(), data, size);
        // The deleter carries the round the buffer was handed out in. If releaseKept runs before
        // the buffer comes back, the round no longer matches and giveBack frees it instead of
        // keeping it.
        return SharedBytes(buffer.release(), [round](const BlobBytes* done) { instance().giveBack(done, round); });
    }

    // Freed outside the lock, as the vector goes after it.
    void releaseKept() {
        std::vector<std::unique_ptr<BlobBytes>> kept;
        std::lock_guard lock(mutex_);
        // Bumping the round makes buffers still out be freed when they return, not kept.
        ++round_;
        kept.swap(free_);
        for (const auto& buffer : kept)
            held_ -= buffer->capacity();
    }

    std::size_t held() const { return held_.load(); }

private:
    static constexpr std::size_t kKeptSize = std::size_t{1} << 20;
    static constexpr std::size_t kKept = 2;

    // Takes ownership back from the shared pointer. The unique_ptr frees the buffer unless it is
    // moved into free_.
    void giveBack(const BlobBytes* done, std::uint64_t round) {
        std::unique_ptr<BlobBytes> buffer(const_cast<BlobBytes*>(done));
        const std::size_t bytes = buffer->capacity();
        if (bytes >= kKeptSize) {
            std::lock_guard lock(mutex_);
            // At most kKept buffers, two, are kept, and only from the current round; a third large
            // buffer returned is freed.
            if (round == round_ && free_.size() < kKept) {
                free_.push_back(std::move(buffer));
                return;
            }
        }
        held_ -= bytes;
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<BlobBytes>> free_;
    std::uint64_t round_ = 0; // releases so far
    std::atomic<std::size_t> held_{0};
};

// One event as the peers are to see it: a copy of the record (BLOB bytes included) taken
// while the device's callback runs, written out at most once per dialect on a writer
// thread, and shared by every peer that hears the event.
class Snapshot {
public:
    // When a property is given, its device field replaces the device name. A peer timeout is
    // looked up only for define and update events.
    Snapshot(int kind, indigo_device* device, const indigo_property* property, const char* message) : kind_(kind) {
        if (message != nullptr) message_ = message;
        if (device != nullptr) device_ = field(device->name);
        if (property == nullptr) return;
        device_ = field(property->device);
        if (kind == kDefine || kind == kUpdate)
            timeout_ = MirrorDevices::peerTimeout(device, std::string(field(property->name)));
        // The copy includes the record and its items.
        const std::size_t size = recordSize(property->count);
        record_.reset(static_cast<indigo_property*>(std::malloc(size)));
        // If malloc fails, record_ stays null and usable() is false unless this is a message.
        if (record_ == nullptr) return;
        std::memcpy(static_cast<void*>(record_.get()), property, size);
        // In a BLOB copy the item pointers still point into the device's memory, so each one is
        // replaced or cleared below.
        if (property->type != INDIGO_BLOB_VECTOR) return;
        blobs_.resize(static_cast<std::size_t>(property->count));
        const bool newFrame = carriesFrame(kind, *property);
        for (int i = 0; i < property->count; ++i) {
            indigo_item& item = record_->items[i];
            // A frame's bytes are borrowed when the poster lent them, and otherwise copied through
            // the pool. The copy's item points at them, and blobs_ keeps them alive for as long as
            // the snapshot lives.
            if (newFrame && hasBytes(item)) {
                const auto size = static_cast<std::size_t>(item.blob.size);
                SharedBytes copy = borrowBytes(item.blob.value, size);
                if (copy == nullptr) copy = BlobPool::instance().copy(item.blob.value, size);
                item.blob.value = const_cast<std::uint8_t*>(copy->data());
                // weight_ is the summed base64 length of the frames, the size they will have as
                // text.
                weight_ += base64Length(copy->size());
                blobs_[static_cast<std::size_t>(i)] = std::move(copy);
            } else {
                // Items with no new frame lose their pointer, so no writer reads device memory
                // after the callback returns.
                item.blob.value = nullptr;
                item.blob.size = 0;
            }
        }
    }

    // A message needs no record; any other kind is unusable without its copy.
    bool usable() const { return kind_ == kMessage || record_ != nullptr; }

    // Slot 0 is INDI and slot 1 is INDIGO. Each slot is rendered once, under the lock, and never
    // reset, so the returned view stays valid while the snapshot lives.
    std::string_view render(Dialect dialect) {
        const int slot = dialect == Dialect::Indi ? 0 : 1;
        std::lock_guard lock(mutex_);
        if (!rendered_[slot]) {
            std::string out;
            write(out, dialect, nullptr);
            rendered_[slot] = std::move(out);
        }
        return *rendered_[slot];
    }

    // Not cached here, because the URLs differ by client; UrlPiece keeps its own text.
    std::string renderWithUrls(Dialect dialect, const std::vector<std::string>& urls) {
        std::string out;
        write(out, dialect, &urls);
        return out;
    }

    // The server paths of the BLOB items, published once however many peers ask.
    std::vector<std::string> publish(BlobStore& store) {
        std::lock_guard lock(mutex_);
        if (!published_) {
            published_ = true;
            for (std::size_t i = 0; i < blobs_.size(); ++i) {
                const indigo_item& item = record_->items[i];
                if (blobs_[i] == nullptr) {
                    paths_.emplace_back();
                    continue;
                }
                const std::string key =
                    device_ + '\n' + std::string(field(record_->name)) + '\n' + std::string(field(item.name));
                paths_.push_back(store.publish(key, blobs_[i], field(item.blob.format)));
            }
        }
        return paths_;
    }

    // An estimate for queue accounting: frame text plus 256, plus 160 per item. For example, a
    // 10-item number vector weighs 256 + 1600 = 1856.
    std::size_t weight() const {
        return weight_ + 256 + (record_ != nullptr ? static_cast<std::size_t>(record_->count) * 160 : 0);
    }

    // A frame is written as it is encoded rather than held whole as text.
    bool large() const { return kind_ == kUpdate && weight_ > kLargeBlob; }
    // Streaming bypasses the render cache and encodes the record again for each peer.
    bool stream(Dialect dialect, const TextSink& sink) const {
        return streamUpdate(*record_, message_ ? message_->c_str() : nullptr, namesFor(dialect), sink, timeout_);
    }

private:
    // A delete writes only the property name; every other kind not listed falls to writeMessage.
    void write(std::string& out, Dialect dialect, const std::vector<std::string>* urls) const {
        const OutgoingNames& names = namesFor(dialect);
        const char* message = message_ ? message_->c_str() : nullptr;
        switch (kind_) {
        case kDefine:
            writeDefinition(out, *record_, message, names, timeout_);
            break;
        case kUpdate:
            writeUpdate(out, *record_, message, names, urls, timeout_);
            break;
        case kDelete:
            writeDelete(out, device_, field(record_->name), message, names);
            break;
        default:
            writeMessage(out, device_, message);
            break;
        }
    }

    const int kind_;
    std::string device_;
    std::string timeout_; // a relayed property's, as its peer gave it
    std::optional<std::string> message_;
    std::unique_ptr<indigo_property, FreeRecord> record_;
    std::vector<SharedBytes> blobs_;
    std::size_t weight_ = 0;

    std::mutex mutex_;
    // Indexed by the slot chosen in render.
    std::optional<std::string> rendered_[2];
    bool published_ = false;
    std::vector<std::string> paths_;
};

// Every peer's piece reports the snapshot's full weight, so each queue counts the frame.
class SnapshotPiece final : public OutgoingPiece {
public:
    SnapshotPiece(std::shared_ptr<Snapshot> snapshot, Dialect dialect)
        : snapshot_(std::move(snapshot)), dialect_(dialect) {}
    std::string_view bytes() override { return snapshot_->render(dialect_); }
    std::size_t weight() const override { return snapshot_->weight(); }
    bool streams() const override { return snapshot_->large(); }
    bool writeTo(const std::function<bool(std::string_view)>& write) override {
        // Large frames go to the sink in pieces as they are encoded; everything else goes as one
        // rendered text.
        return streams() ? snapshot_->stream(dialect_, write) : write(bytes());
    }

private:
    std::shared_ptr<Snapshot> snapshot_;
    Dialect dialect_;
};

class UrlPiece final : public OutgoingPiece {
public:
    UrlPiece(std::shared_ptr<Snapshot> snapshot, Dialect dialect, std::vector<std::string> urls)
        : snapshot_(std::move(snapshot)), dialect_(dialect), urls_(std::move(urls)) {}
    std::string_view bytes() override {
        if (text_.empty()) text_ = snapshot_->renderWithUrls(dialect_, urls_);
        return text_;
    }
    // A fixed weight, since only URLs are sent, not the frame bytes.
    std::size_t weight() const override { return 1024; }

private:
    std::shared_ptr<Snapshot> snapshot_;
    Dialect dialect_;
    std::vector<std::string> urls_;
    std::string text_;
};

// The snapshot of the event being handed out on this thread, made by its first hearer. The
// cache does not keep it alive: once every queue has written it, a frame's copy goes.
std::shared_ptr<Snapshot> sharedSnapshot(int kind, indigo_device* device, indigo_property* property,
                                         const char* message) {
    struct Cache {
        std::uint64_t event = 0;
        std::weak_ptr<Snapshot> snapshot;
    };
    // One entry per thread. Clients that hear the same event on this thread reuse its snapshot
    // while any holder keeps it alive. Serial 0 is never matched, so such events always get a
    // fresh snapshot.
    thread_local Cache cache;
    const std::uint64_t event = currentEventSerial();
    if (event != 0 && cache.event == event) {
        if (std::shared_ptr<Snapshot> shared = cache.snapshot.lock()) return shared;
    }
    auto snapshot = std::make_shared<Snapshot>(kind, device, property, message);
    // On allocation failure the cache is left untouched and the caller logs the loss.
    if (!snapshot->usable()) return nullptr;
    cache.event = event;
    cache.snapshot = snapshot;
    return snapshot;
}

int majorVersion(const std::string& version) {
    // atoi takes the leading integer, so "2.0" gives 2, and an empty or non-numeric version gives
    // 0, which keeps the peer on INDI.
    return std::atoi(version.c_str());
}

} // namespace

// Applies process-wide, not just to this client.
void WireClient::releaseKeptCopies() {
    BlobPool::instance().releaseKept();
}

std::size_t WireClient::copyBytesHeld() {
    return BlobPool::instance().held();
}

WireClient::WireClient(std::string name, Role role, Link& link, BlobStore* blobs, std::string urlBase)
    : name_(std::move(name)), role_(role), link_(link), blobs_(blobs), urlBase_(std::move(urlBase)) {
    // The callbacks below are captureless lambdas. Each one forwards to onEvent and always reports
    // INDIGO_OK to the bus.
    copyField(client_.name, name_.c_str());
    client_.is_remote = true;
    client_.version = INDIGO_VERSION_CURRENT;
    client_.client_context = this;
    client_.define_property = [](indigo_client* c, indigo_device* d, indigo_property* p, const char* m) {
        self(c)->onEvent(kDefine, d, p, m);
        return INDIGO_OK;
    };
    client_.update_property = [](indigo_client* c, indigo_device* d, indigo_property* p, const char* m) {
        self(c)->onEvent(kUpdate, d, p, m);
        return INDIGO_OK;
    };
    client_.delete_property = [](indigo_client* c, indigo_device* d, indigo_property* p, const char* m) {
        self(c)->onEvent(kDelete, d, p, m);
        return INDIGO_OK;
    };
    client_.send_message = [](indigo_client* c, indigo_device* d, const char* m) {
        self(c)->onEvent(kMessage, d, nullptr, m);
        return INDIGO_OK;
    };
}

WireClient::~WireClient() {
    detach();
}

// attached_ is set only after a successful attach, so detach undoes only what succeeded.
bool WireClient::attach() {
    if (indigo_attach_client(&client_) != INDIGO_OK) return false;
    attached_ = true;
    // Peers get no BLOBs until they ask for them.
    indigo_enable_blob(&client_, nullptr, INDIGO_ENABLE_BLOB_NEVER);
    return true;
}

// Safe to call twice; the destructor calls it again.
void WireClient::detach() {
    if (attached_) {
        attached_ = false;
        indigo_detach_client(&client_);
    }
}

// The caller holds mutex_. Rule{}, with an empty device and name, matches every device in hears.
void WireClient::hearLocked(Rule rule) {
    if (heard_.size() >= kMaxRules) {
        // Past the bound the peer hears every device: more than it asked for, never less.
        heard_.assign(1, Rule{});
        return;
    }
    heard_.push_back(std::move(rule));
}

// An empty rule device or name matches anything, and so does an empty queried name. For example,
// the rule {"CCD", "EXP"} hears ("CCD", "").
bool WireClient::hears(const std::string& device, const std::string& name) const {
    for (const Rule& rule : heard_) {
        if ((rule.device.empty() || rule.device == device) && (rule.name.empty() || name.empty() || rule.name == name))
            return true;
    }
    return false;
}

// The most specific matching rule wins: device and name rank 3, device only 2, name only 1,
// neither 0. An equal rank keeps the earlier rule, and no match gives Never.
WireClient::BlobMode WireClient::blobMode(const std::string& device, const std::string& name) const {
    BlobMode mode = BlobMode::Never;
    int best = -1;
    for (const BlobRule& rule : blobRules_) {
        if (!rule.device.empty() && rule.device != device) continue;
        if (!rule.name.empty() && rule.name != name) continue;
        const int rank = (rule.device.empty() ? 0 : 2) + (rule.name.empty() ? 0 : 1);
        if (rank > best) {
            best = rank;
            mode = rule.mode;
        }
    }
    return mode;
}

void WireClient::onEvent(int kind, indigo_device* device, indigo_property* property, const char* message) {
    // Snooping drivers never receive messages.
    if (kind == kMessage && role_ == Role::SnoopingDriver) return;
    const std::string deviceName(property != nullptr ? field(property->device)
                                 : device != nullptr ? field(device->name)
                                                     : "");
    const std::string name(property != nullptr ? field(property->name) : "");
    const bool blob = property != nullptr && property->type == INDIGO_BLOB_VECTOR;
    BlobMode mode;
    Dialect dialect;
    {
        std::lock_guard lock(mutex_);
        // A peer that has sent no getProperties hears nothing. Events with no device name pass as
        // soon as any rule exists. The mode and dialect are copied so the snapshot is built
        // outside the lock.
        if (heard_.empty() || (!deviceName.empty() && !hears(deviceName, name))) return;
        mode = blobMode(deviceName, name);
        dialect = dialect_;
    }
    // An update the device meant for the other dialect's clients only.
    const indigo_dialect meant = currentEventDialect();
    if (meant != INDIGO_EVERY_DIALECT && meant != (dialect == Dialect::Indi ? INDIGO_INDI_DIALECT : INDIGO_BUS_DIALECT))
        return;
    // Only drops non-BLOB properties, but events with no property name, such as messages, still
    // pass.
    if (mode == BlobMode::Only && !blob && !name.empty()) return;
    // Never drops only BLOB updates; definitions and deletions still reach the peer.
    if (blob && kind == kUpdate && mode == BlobMode::Never) return;
    // INDI clients take every BLOB vector for a new frame: the report of an exposure's start
    // (or failure) carries none, and its state reaches them through the exposure's own.
    if (blob && kind == kUpdate && dialect == Dialect::Indi && !bringsFrame(*property)) return;
    std::shared_ptr<Snapshot> snapshot = sharedSnapshot(kind, device, property, message);
    if (snapshot == nullptr) {
        indigo_error("indigo: %s: out of memory copying %s.%s", name_.c_str(), deviceName.c_str(), name.c_str());
        return;
    }
    // Items without bytes get an empty URL; the others get urlBase_ followed by the store's path.
    if (blob && kind == kUpdate && mode == BlobMode::Url && blobs_ != nullptr) {
        std::vector<std::string> urls;
        for (const std::string& path : snapshot->publish(*blobs_))
            urls.push_back(path.empty() ? std::string() : urlBase_ + path);
        link_.send(std::make_shared<UrlPiece>(std::move(snapshot), dialect, std::move(urls)));
        return;
    }
    link_.send(std::make_shared<SnapshotPiece>(std::move(snapshot), dialect));
}

// An INDI peer's names are mapped to bus names; INDIGO names pass through unchanged.
std::string WireClient::busName(const std::string& wireProperty) const {
    std::lock_guard lock(mutex_);
    return dialect_ == Dialect::Indi ? std::string(indigoPropertyName(wireProperty)) : wireProperty;
}

// Returns false only to close the connection, for a process connected to its own server. A
// malformed message is logged and the connection kept.
bool WireClient::handle(WireMessage& message) {
    if (!message.invalid.empty()) {
        indigo_error("indigo: %s: message dropped: %s", name_.c_str(), message.invalid.c_str());
        return true;
    }
    switch (message.kind) {
    case MessageKind::GetProperties:
        if (role_ == Role::ServerClient && message.client == processClientName()) {
            indigo_error("indigo: %s: this process connected to its own server; the connection is refused",
                         name_.c_str());
            return false;
        }
        getProperties(message);
        break;
    case MessageKind::EnableBlob:
        enableBlob(message);
        break;
    case MessageKind::New:
        // Only a ServerClient may change properties; from other roles a New is dropped.
        if (role_ == Role::ServerClient) change(message);
        break;
    case MessageKind::PingRequest: {
        std::string reply;
        writePingReply(reply, message.uid);
        link_.send(std::move(reply));
        break;
    }
    default:
        indigo_debug("indigo: %s: a client's message of a kind only devices send, dropped", name_.c_str());
        break;
    }
    return true;
}

void WireClient::getProperties(const WireMessage& message) {
    // The dialect only ever moves to INDIGO and is never set back to INDI.
    if (role_ == Role::ServerClient && majorVersion(message.version) >= kIndigoProtocolMajor) {
        std::lock_guard lock(mutex_);
        dialect_ = Dialect::Indigo;
    }
    const std::string name = message.name.empty() ? std::string() : busName(message.name);
    {
        std::lock_guard lock(mutex_);
        // A ServerClient's rule drops the name, so it hears the whole device. An identical rule is
        // not added twice.
        Rule rule{message.device, role_ == Role::ServerClient ? std::string() : name};
        bool known = false;
        for (const Rule& existing : heard_)
            known = known || (existing.device == rule.device && existing.name == rule.name);
        if (!known) hearLocked(std::move(rule));
    }
    indigo_property* request = nullptr;
    // A named device or property enumerates only that; otherwise everything is enumerated.
    if (!message.device.empty() || !name.empty()) {
        request = indigo_init_text_property(nullptr, message.device.c_str(), name.c_str(), "", "", INDIGO_IDLE_STATE,
                                            INDIGO_RO_PERM, 0);
        if (request == nullptr) return;
    }
    indigo_enumerate_properties(&client_, request != nullptr ? request : INDIGO_ALL_PROPERTIES);
    indigo_release_property(request);
}

void WireClient::enableBlob(const WireMessage& message) {
    // Any value not matched here, including "Never", gives Never. URL becomes Also when there is
    // no store to publish to.
    BlobMode mode = BlobMode::Never;
    if (message.blobMode == "Also")
        mode = BlobMode::Also;
    else if (message.blobMode == "Only")
        mode = BlobMode::Only;
    else if (message.blobMode == "URL")
        mode = blobs_ != nullptr ? BlobMode::Url : BlobMode::Also;
    const std::string name = message.name.empty() ? std::string() : busName(message.name);
    bool refused = false;
    {
        std::lock_guard lock(mutex_);
        bool found = false;
        // Every rule with the same device and name is updated. A new rule past kMaxRules is
        // refused and logged, and the bus is not told.
        for (BlobRule& rule : blobRules_) {
            if (rule.device == message.device && rule.name == name) {
                rule.mode = mode;
                found = true;
            }
        }
        if (!found && blobRules_.size() >= kMaxRules) {
            refused = true;
        } else if (!found) {
            blobRules_.push_back(BlobRule{message.device, name, mode});
        }
    }
    if (refused) {
        indigo_error("indigo: %s: enableBLOB for %s.%s ignored: it has asked for %zu already", name_.c_str(),
                     logQuote(message.device).c_str(), logQuote(name).c_str(), kMaxRules);
        return;
    }
    // Only is sent to the bus as Also; the filtering for Only happens in onEvent.
    const indigo_enable_blob_mode busMode = mode == BlobMode::Never ? INDIGO_ENABLE_BLOB_NEVER
                                            : mode == BlobMode::Url ? INDIGO_ENABLE_BLOB_URL
                                                                    : INDIGO_ENABLE_BLOB_ALSO;
    indigo_property* request =
        indigo_init_blob_property(nullptr, message.device.c_str(), name.c_str(), "", "", INDIGO_IDLE_STATE, 0);
    if (request == nullptr) return;
    indigo_enable_blob(&client_, request, busMode);
    indigo_release_property(request);
}

void WireClient::change(const WireMessage& message) {
    Dialect dialect;
    {
        std::lock_guard lock(mutex_);
        dialect = dialect_;
        // The peer starts hearing a device it changes, so it receives the resulting updates.
        if (!hears(message.device, std::string())) hearLocked(Rule{message.device, std::string()});
    }
    // For INDI, item names below are mapped using the property's wire name.
    const std::string name = dialect == Dialect::Indi ? std::string(indigoPropertyName(message.name)) : message.name;
    const int count = static_cast<int>(message.items.size());
    const char* device = message.device.c_str();
    indigo_property* request = nullptr;
    switch (message.type) {
    case INDIGO_TEXT_VECTOR:
        request =
            indigo_init_text_property(nullptr, device, name.c_str(), "", "", INDIGO_IDLE_STATE, INDIGO_RW_PERM, count);
        break;
    case INDIGO_NUMBER_VECTOR:
        request = indigo_init_number_property(nullptr, device, name.c_str(), "", "", INDIGO_IDLE_STATE, INDIGO_RW_PERM,
                                              count);
        break;
    case INDIGO_SWITCH_VECTOR:
        request = indigo_init_switch_property(nullptr, device, name.c_str(), "", "", INDIGO_IDLE_STATE, INDIGO_RW_PERM,
                                              INDIGO_ANY_OF_MANY_RULE, count);
        break;
    case INDIGO_BLOB_VECTOR:
        request = indigo_init_blob_property(nullptr, device, name.c_str(), "", "", INDIGO_IDLE_STATE, count);
        // The BLOB initialiser takes no permission, so write permission is set afterwards.
        if (request != nullptr) request->perm = INDIGO_RW_PERM;
        break;
    // Any other type builds no request, and the message is dropped.
    default:
        break;
    }
    if (request == nullptr) return;
    for (int i = 0; i < count; ++i) {
        const WireItem& wire = message.items[static_cast<std::size_t>(i)];
        indigo_item& item = request->items[i];
        const std::string itemName =
            dialect == Dialect::Indi ? std::string(indigoItemName(message.name, wire.name)) : wire.name;
        copyField(item.name, itemName.c_str());
        switch (message.type) {
        case INDIGO_TEXT_VECTOR:
            copyField(item.text.value, wire.text.c_str());
            break;
        case INDIGO_NUMBER_VECTOR:
            item.number.value = wire.value;
            // Both value and target take the sent number.
            item.number.target = wire.value;
            break;
        case INDIGO_SWITCH_VECTOR:
            item.sw.value = wire.on;
            break;
        case INDIGO_BLOB_VECTOR:
            copyField(item.blob.format, wire.format.c_str());
            copyField(item.blob.url, wire.url.c_str());
            item.blob.size = static_cast<std::int64_t>(wire.bytes.size());
            // The item points into the message's bytes without copying; the message stays alive
            // until indigo_change_property returns.
            item.blob.value = wire.bytes.empty() ? nullptr : const_cast<std::uint8_t*>(wire.bytes.data());
            break;
        default:
            break;
        }
    }
    indigo_change_property(&client_, request);
    indigo_release_property(request);
}

} // namespace zeta::indigo::wire
