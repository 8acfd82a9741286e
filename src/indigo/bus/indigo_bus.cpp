// Attaching clients and devices, and carrying events and requests between them.

#include "indigo/bus/blob_modes.h"
#include "indigo/bus/indigo_bus_internal.h"
#include "indigo/bus/indigo_timer_internal.h"
#include "indigo/bus/record.h"
#include "indigo/bus/text_field.h"
#include "indigo/indigo_log.h"
#include "indigo/indigo_property.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace zeta::indigo {

// Each thread gets its own list the first time it calls here. The list starts with room for 16
// entries, so the first few pushes on a thread do not reallocate.
std::vector<const void*>& callsOnThisThread() {
    thread_local std::vector<const void*> calls = [] {
        std::vector<const void*> reserved;
        reserved.reserve(16);
        return reserved;
    }();
    return calls;
}

Bus& Bus::instance() {
    // The bus is made on first use and never deleted. It is therefore never destroyed at process
    // exit, and calls made while static objects are being torn down still find it.
    static Bus* bus = new Bus();
    return *bus;
}

namespace {

// Compares at most INDIGO_NAME_SIZE characters, so two fixed-size name fields that fill their
// whole buffer without a terminator still compare correctly.
bool sameName(const char* a, const char* b) {
    return std::strncmp(a, b, INDIGO_NAME_SIZE) == 0;
}

} // namespace

// Defines are counted once per record per device. Defining the same record again under the same
// device adds no second count and takes no second reference.
void Bus::track(const indigo_device* device, indigo_property* property) {
    std::lock_guard lock(definedMutex_);
    auto& records = defined_[device];
    if (std::find(records.begin(), records.end(), property) != records.end()) return;
    records.push_back(property);
    // The definitions count lets indigo_update_property_for skip a record that no device has
    // defined. The retained reference keeps the record alive until the caller of untrack or
    // untrackAll releases it.
    headerOf(property)->definitions.fetch_add(1);
    retainRecord(property);
}

// This only searches the records tracked under this device pointer. Example: it holds (CCD,INFO),
// (CCD,MODE) and (Guider,X), and the delete is (CCD,""). Guider,X is kept, and INFO then MODE are
// returned in the order they were defined.
std::vector<indigo_property*> Bus::untrack(const indigo_device* device, const indigo_property* deleted) {
    std::vector<indigo_property*> removed;
    std::lock_guard lock(definedMutex_);
    auto found = defined_.find(device);
    if (found == defined_.end()) return removed;
    const bool everyName = deleted->name[0] == '\0';
    // Every device is selected only when both the name and the device name are empty. An empty
    // name with a device name selects every record of that device name.
    const bool everyDevice = everyName && deleted->device[0] == '\0';
    auto& records = found->second;
    // The predicate returns true for records to keep. stable_partition moves the removed records
    // to the tail in their original order.
    auto kept = std::stable_partition(records.begin(), records.end(), [&](const indigo_property* record) {
        if (everyDevice) return false;
        if (!sameName(record->device, deleted->device)) return true;
        return !everyName && !sameName(record->name, deleted->name);
    });
    removed.assign(kept, records.end());
    records.erase(kept, records.end());
    // The emptied entry is erased so the map does not keep a key for a device with nothing
    // defined.
    if (records.empty()) defined_.erase(found);
    // The counts drop under the lock, but the references are not released here. The caller
    // releases them only after the delete has reached clients, so callbacks still read valid
    // records.
    for (indigo_property* record : removed)
        headerOf(record)->definitions.fetch_sub(1);
    return removed;
}

std::vector<indigo_property*> Bus::untrackAll(const indigo_device* device) {
    std::vector<indigo_property*> removed;
    std::lock_guard lock(definedMutex_);
    auto found = defined_.find(device);
    if (found == defined_.end()) return removed;
    // swap moves the whole list out without copying it. The device's records are then released by
    // the caller, not here.
    removed.swap(found->second);
    defined_.erase(found);
    for (indigo_property* record : removed)
        headerOf(record)->definitions.fetch_sub(1);
    return removed;
}

namespace {

// While a device enumerates for a client, its defines on this thread go to that client only.
struct EnumerationTarget {
    bool active = false;
    indigo_client* client = nullptr;
};

EnumerationTarget& enumerationTarget() {
    thread_local EnumerationTarget target;
    return target;
}

// Saves the target that was in force and restores it on destruction, so a nested enumeration on
// the same thread gives the outer one back. A null client makes the target inactive, and defines
// then reach every client.
class EnumerationScope {
public:
    explicit EnumerationScope(indigo_client* client) : saved_(enumerationTarget()) {
        enumerationTarget() = EnumerationTarget{client != nullptr, client};
    }
    ~EnumerationScope() { enumerationTarget() = saved_; }
    EnumerationScope(const EnumerationScope&) = delete;
    EnumerationScope& operator=(const EnumerationScope&) = delete;

private:
    EnumerationTarget saved_;
};

// Only uniqueness matters, so relaxed ordering is enough. Adding 1 makes the first event number 1,
// which keeps 0 free to mean "outside any event".
std::atomic<std::uint64_t> eventCounter{0};
thread_local std::uint64_t eventOnThisThread = 0;
thread_local indigo_dialect dialectOnThisThread = INDIGO_EVERY_DIALECT;

// Numbers one event for the length of its hand-out (a callback may post events of its own),
// and says whose dialect it is for.
class EventScope {
public:
    // The outer event's number and dialect are saved and restored. A callback that posts its own
    // event gets a fresh number, and when that event ends the outer one is current again.
    explicit EventScope(indigo_dialect dialect) : saved_(eventOnThisThread), savedDialect_(dialectOnThisThread) {
        eventOnThisThread = eventCounter.fetch_add(1, std::memory_order_relaxed) + 1;
        dialectOnThisThread = dialect;
    }
    ~EventScope() {
        eventOnThisThread = saved_;
        dialectOnThisThread = savedDialect_;
    }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

private:
    std::uint64_t saved_;
    indigo_dialect savedDialect_;
};

// Calls fn(client) for every attached client, each inside a CallGuard, as one event. Clients
// in process speak the bus's dialect; a wire client tells its own apart (currentEventDialect).
template <class Fn>
void forEachClient(Fn&& fn, indigo_dialect dialect = INDIGO_EVERY_DIALECT) {
    // The scope covers the whole loop, so every client called for this event sees the same
    // currentEventSerial.
    EventScope event(dialect);
    auto clients = Bus::instance().clients.snapshot();
    for (const auto& entry : *clients) {
        CallGuard<indigo_client> guard(*entry);
        // Clients whose guard did not enter are skipped. For the INDI dialect only remote clients
        // are called; with INDIGO_EVERY_DIALECT every entered client is called.
        if (!guard.entered() || (dialect == INDIGO_INDI_DIALECT && !entry->record->is_remote)) continue;
        fn(entry->record);
    }
}

// Calls fn(device) for every attached device of that name (empty: every device).
template <class Fn>
void forEachDeviceNamed(const char* name, Fn&& fn) {
    auto devices = Bus::instance().devices.snapshot();
    for (const auto& entry : *devices) {
        // Inside the guard even to read the name: a device detached meanwhile may be freed.
        CallGuard<indigo_device> guard(*entry);
        // An empty name matches every device. Otherwise only devices whose name equals it are
        // called.
        if (!guard.entered() || (name[0] != '\0' && !sameName(entry->record->name, name))) continue;
        fn(entry->record);
    }
}

// The message may be null; it is passed to each client's delete_property as given.
void sendDelete(indigo_device* device, indigo_property* property, const char* message) {
    forEachClient([&](indigo_client* client) {
        if (client->delete_property != nullptr) client->delete_property(client, device, property, message);
    });
}

void releaseAll(const std::vector<indigo_property*>& records) {
    for (indigo_property* record : records)
        releaseRecord(record);
}

// Deletes from every client what the device still has defined; used when it detaches.
void deleteRemaining(indigo_device* device) {
    // The records leave the map under the lock first. The deletes are then sent without holding
    // that lock, and the references are dropped only after every client has been handed its
    // delete.
    const std::vector<indigo_property*> remaining = Bus::instance().untrackAll(device);
    for (indigo_property* record : remaining)
        sendDelete(device, record, nullptr);
    releaseAll(remaining);
}

// A request with an empty device name reaches no device but still reports INDIGO_OK. The devices'
// own results are not collected.
indigo_result dispatchChange(indigo_client* client, indigo_property* request) {
    if (request->device[0] == '\0') return INDIGO_OK;
    forEachDeviceNamed(request->device, [&](indigo_device* device) {
        if (device->change_property != nullptr) device->change_property(device, client, request);
    });
    return INDIGO_OK;
}

// The checks run in order: names and count, then arrays, then each item name. Items are indexed
// only after they are known to be non-null, and a count of 0 passes even with null arrays.
bool validRequest(const char* device, const char* name, int count, const char** items, const void* values) {
    if (device == nullptr || name == nullptr || name[0] == '\0' || count < 0) {
        indigo_error("indigo: change request without a device or property name refused");
        return false;
    }
    if (count > 0 && (items == nullptr || values == nullptr)) {
        indigo_error("indigo: change request for %s.%s without items refused", device, name);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (items[i] == nullptr) {
            indigo_error("indigo: change request for %s.%s with an unnamed item refused", device, name);
            return false;
        }
    }
    return true;
}

// Makes the request record, lets fill set each item's value, and sends it.
template <class Fill>
indigo_result sendRequest(indigo_client* client, indigo_property* request, int count, const char** items, Fill&& fill) {
    // A null request means the record could not be made, so the change fails without reaching any
    // device.
    if (request == nullptr) return INDIGO_FAILED;
    for (int i = 0; i < count; ++i) {
        copyField(request->items[i].name, items[i]);
        // Each item's name is copied before fill writes its value, so item i carries name i and
        // value i.
        fill(request->items[i], i);
    }
    const indigo_result result = dispatchChange(client, request);
    // The request is released right after dispatch, because each device's change_property has been
    // called synchronously by then.
    releaseRecord(request);
    return result;
}

} // namespace

std::uint64_t currentEventSerial() {
    return eventOnThisThread;
}

indigo_dialect currentEventDialect() {
    return dialectOnThisThread;
}

} // namespace zeta::indigo

using zeta::indigo::Bus;
using zeta::indigo::CallGuard;
using zeta::indigo::headerOf;

extern "C" {

// Attaching fails if this device pointer is attached already. The device's own attach runs inside
// a guard on its entry, and its result is recorded in last_result and returned.
indigo_result indigo_attach_device(indigo_device* device) {
    if (device == nullptr) return INDIGO_FAILED;
    Bus& bus = Bus::instance();
    if (!bus.devices.add(device)) {
        indigo_error("indigo: device '%s' is attached already", device->name);
        return INDIGO_FAILED;
    }
    auto entry = bus.devices.find(device);
    indigo_result result = INDIGO_OK;
    if (entry != nullptr && device->attach != nullptr) {
        CallGuard<indigo_device> guard(*entry);
        if (guard.entered()) result = device->attach(device);
    }
    device->last_result = result;
    return result;
}

indigo_result indigo_detach_device(indigo_device* device) {
    if (device == nullptr) return INDIGO_FAILED;
    Bus& bus = Bus::instance();
    auto entry = bus.devices.find(device);
    // exchange(true) lets only the first detach of an attachment go on; a concurrent or repeated
    // one gets INDIGO_FAILED.
    if (entry == nullptr || entry->detaching.exchange(true)) return INDIGO_FAILED;
    // Calls in flight on other threads end before the device frees what they read.
    bus.devices.remove(device);
    zeta::indigo::retireAttachment(*entry);
    // By this point the device is off the list, so forEachDeviceNamed no longer reaches it. The
    // device's detach runs first, then its timers are cancelled, and whatever it still has defined
    // is withdrawn from every client.
    const indigo_result result = device->detach != nullptr ? device->detach(device) : INDIGO_OK;
    zeta::indigo::cancelTimersOf(device);
    zeta::indigo::deleteRemaining(device);
    return result;
}

indigo_result indigo_define_property(indigo_device* device, indigo_property* property, const char* message) {
    // A record without a bus header was not made by this bus and is refused.
    if (headerOf(property) == nullptr) return INDIGO_FAILED;
    // Tracking comes before the hand-out, so updates sent from a client's define_property callback
    // already see a nonzero definitions count.
    Bus::instance().track(device, property);
    // The target is copied once. While a device enumerates for one client on this thread, only
    // that client receives the define.
    const zeta::indigo::EnumerationTarget target = zeta::indigo::enumerationTarget();
    zeta::indigo::forEachClient([&](indigo_client* client) {
        if (target.active && client != target.client) return;
        if (client->define_property != nullptr) client->define_property(client, device, property, message);
    });
    return INDIGO_OK;
}

indigo_result indigo_update_property(indigo_device* device, indigo_property* property, const char* message) {
    return indigo_update_property_for(device, property, message, INDIGO_EVERY_DIALECT);
}

indigo_result indigo_update_property_for(indigo_device* device, indigo_property* property, const char* message,
                                         indigo_dialect dialect) {
    zeta::indigo::RecordHeader* header = headerOf(property);
    if (header == nullptr) return INDIGO_FAILED;
    // If no device has the record defined, there is no one to update, so the call succeeds without
    // calling any client. The load is relaxed because it only gates work.
    if (header->definitions.load(std::memory_order_relaxed) == 0) return INDIGO_OK; // nobody has it defined
    const bool blob = property->type == INDIGO_BLOB_VECTOR;
    zeta::indigo::forEachClient(
        [&](indigo_client* client) {
            if (client->update_property == nullptr) return;
            // A BLOB vector is not sent to a client whose mode for this device and property is
            // INDIGO_ENABLE_BLOB_NEVER.
            if (blob && zeta::indigo::blobMode(client, property->device, property->name) == INDIGO_ENABLE_BLOB_NEVER)
                return;
            client->update_property(client, device, property, message);
        },
        dialect);
    return INDIGO_OK;
}

indigo_result indigo_delete_property(indigo_device* device, indigo_property* property, const char* message) {
    // A null record, or one with both names empty, means every property of the device. The bus
    // makes a record carrying the device's name and an empty property name, deletes through it,
    // and then releases it.
    if (property == nullptr || (property->device[0] == '\0' && property->name[0] == '\0')) {
        if (device == nullptr) return INDIGO_FAILED;
        // Withdraw everything of the device, named by a record of our own.
        indigo_property* all =
            indigo_init_text_property(nullptr, device->name, "", "", "", INDIGO_IDLE_STATE, INDIGO_RO_PERM, 0);
        if (all == nullptr) return INDIGO_FAILED;
        const indigo_result result = indigo_delete_property(device, all, message);
        indigo_release_property(all);
        return result;
    }
    zeta::indigo::RecordHeader* header = headerOf(property);
    if (header == nullptr) return INDIGO_FAILED;
    const std::vector<indigo_property*> removed = Bus::instance().untrack(device, property);
    const bool everything = property->name[0] == '\0';
    // A delete of one named record is withheld from clients only when nothing was removed just now
    // and no device has that record defined. A delete of every record of a device is always sent.
    if (!everything && removed.empty() && header->definitions.load() == 0)
        return INDIGO_OK; // never defined: nothing to withdraw
    // The delete goes out before the removed records are released, so clients receive records that
    // are still valid.
    zeta::indigo::sendDelete(device, property, message);
    zeta::indigo::releaseAll(removed);
    return INDIGO_OK;
}

indigo_result indigo_send_message(indigo_device* device, const char* message) {
    zeta::indigo::forEachClient([&](indigo_client* client) {
        if (client->send_message != nullptr) client->send_message(client, device, message);
    });
    return INDIGO_OK;
}

indigo_result indigo_attach_client(indigo_client* client) {
    if (client == nullptr) return INDIGO_FAILED;
    // The bus keeps BLOB mode records per client itself, so a client must arrive without records
    // of its own.
    if (client->enable_blob_mode_records != nullptr) {
        indigo_error("indigo: client '%s' attached with BLOB mode records of its own", client->name);
        return INDIGO_FAILED;
    }
    Bus& bus = Bus::instance();
    if (!bus.clients.add(client)) {
        indigo_error("indigo: client '%s' is attached already", client->name);
        return INDIGO_FAILED;
    }
    auto entry = bus.clients.find(client);
    indigo_result result = INDIGO_OK;
    if (entry != nullptr && client->attach != nullptr) {
        CallGuard<indigo_client> guard(*entry);
        if (guard.entered()) result = client->attach(client);
    }
    client->last_result = result;
    return result;
}

indigo_result indigo_detach_client(indigo_client* client) {
    if (client == nullptr) return INDIGO_FAILED;
    Bus& bus = Bus::instance();
    auto entry = bus.clients.find(client);
    if (entry == nullptr || entry->detaching.exchange(true)) return INDIGO_FAILED;
    // Callbacks in flight on other threads end before the client lets go of what they use.
    bus.clients.remove(client);
    zeta::indigo::retireAttachment(*entry);
    // BLOB modes are forgotten only after the client's detach callback has returned.
    const indigo_result result = client->detach != nullptr ? client->detach(client) : INDIGO_OK;
    zeta::indigo::forgetBlobModes(client);
    return result;
}

indigo_result indigo_enumerate_properties(indigo_client* client, indigo_property* property) {
    // A null request enumerates everything.
    if (property == nullptr) property = INDIGO_ALL_PROPERTIES;
    // Enumeration goes by device and name: a request made with a typed record must not
    // narrow it to properties of that type.
    indigo_property* typeless = nullptr;
    if (property->type != 0) {
        typeless = indigo_init_text_property(nullptr, property->device, property->name, "", "", INDIGO_IDLE_STATE,
                                             INDIGO_RO_PERM, 0);
        if (typeless == nullptr) return INDIGO_FAILED;
        // The typeless copy is made by the bus and released after enumeration. The caller's record
        // is not changed.
        typeless->type = static_cast<indigo_property_type>(0);
        property = typeless;
    }
    zeta::indigo::forEachDeviceNamed(property->device, [&](indigo_device* device) {
        if (device->enumerate_properties == nullptr) return;
        // A scope is opened per device, so every define during that device's enumerate_properties
        // goes only to this client, or to all clients when the client is null.
        zeta::indigo::EnumerationScope scope(client);
        device->enumerate_properties(device, client, property);
    });
    indigo_release_property(typeless);
    return INDIGO_OK;
}

indigo_result indigo_change_text_property(indigo_client* client, const char* device, const char* name, int count,
                                          const char** items, const char** values) {
    if (!zeta::indigo::validRequest(device, name, count, items, values)) return INDIGO_FAILED;
    // Label and group are left empty. The request carries only device, name and item values.
    indigo_property* request =
        indigo_init_text_property(nullptr, device, name, "", "", INDIGO_IDLE_STATE, INDIGO_RW_PERM, count);
    return zeta::indigo::sendRequest(client, request, count, items, [&](indigo_item& item, int i) {
        zeta::indigo::copyField(item.text.value, values[i]);
    });
}

indigo_result indigo_change_number_property(indigo_client* client, const char* device, const char* name, int count,
                                            const char** items, const double* values) {
    if (!zeta::indigo::validRequest(device, name, count, items, values)) return INDIGO_FAILED;
    indigo_property* request =
        indigo_init_number_property(nullptr, device, name, "", "", INDIGO_IDLE_STATE, INDIGO_RW_PERM, count);
    return zeta::indigo::sendRequest(client, request, count, items, [&](indigo_item& item, int i) {
        item.number.value = values[i];
        // The value and the target are both set to the requested number.
        item.number.target = values[i];
    });
}

indigo_result indigo_change_switch_property(indigo_client* client, const char* device, const char* name, int count,
                                            const char** items, const bool* values) {
    if (!zeta::indigo::validRequest(device, name, count, items, values)) return INDIGO_FAILED;
    // The request uses the any-of-many rule, so it can carry any combination of switch values.
    indigo_property* request = indigo_init_switch_property(nullptr, device, name, "", "", INDIGO_IDLE_STATE,
                                                           INDIGO_RW_PERM, INDIGO_ANY_OF_MANY_RULE, count);
    return zeta::indigo::sendRequest(client, request, count, items,
                                     [&](indigo_item& item, int i) { item.sw.value = values[i]; });
}

indigo_result indigo_change_property(indigo_client* client, indigo_property* property) {
    // The caller's record is handed to devices as it is, without a copy, and it needs a device
    // name and a property name.
    if (property == nullptr || property->device[0] == '\0' || property->name[0] == '\0') return INDIGO_FAILED;
    return zeta::indigo::dispatchChange(client, property);
}

indigo_result indigo_enable_blob(indigo_client* client, indigo_property* property, indigo_enable_blob_mode mode) {
    // The records live with the attachment: a client not attached would keep them forever.
    if (client == nullptr || Bus::instance().clients.find(client) == nullptr) return INDIGO_FAILED;
    if (property == nullptr) property = INDIGO_ALL_PROPERTIES;
    // The mode is stored before devices are told of it, so a device that sends from its
    // enable_blob callback already meets the new mode.
    zeta::indigo::setBlobMode(client, property->device, property->name, mode);
    zeta::indigo::forEachDeviceNamed(property->device, [&](indigo_device* device) {
        if (device->enable_blob != nullptr) device->enable_blob(device, client, property, mode);
    });
    return INDIGO_OK;
}

indigo_enable_blob_mode indigo_get_enable_blob_mode(const indigo_client* client, const char* device, const char* name) {
    return zeta::indigo::blobMode(client, device, name);
}

} // extern "C"
