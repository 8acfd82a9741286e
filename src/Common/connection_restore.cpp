/*
 * Tracks what each device holds and what the user chose, so that values can be sent back after a
 * reconnect. connected and defined hand out restore steps once per connection. sent and reported
 * pair a request with the device's answer: a matching answer closes it, an alert hands back what
 * to restore. lost moves a device's last reported values into back_, and wanted later offers them,
 * preferring nothing over a user's choice. State is shared under mutex_. reset ends a connection
 * but keeps held_, holds_ and back_.
 */
#include "Common/connection_restore.h"

#include <cmath>

namespace zeta::common {

namespace {

// A step is ready when its property is defined and, if it names a second property in with, that
// one is too.
bool complete(const RestoreStep& step, const ConnectionRestore::Has& has) {
    return has(step.property) && (step.with.empty() || has(step.with));
}

// What a device reports back is what it was sent, give or take the rounding of the wire.
bool sameValues(const ConnectionRestore::Values& asked, const ConnectionRestore::Values& reported) {
    // Names present only in reported are ignored. Every reported entry with an asked name must
    // match: asked 100 against 100.00005 differs by 5e-5, within 1e-6*100, so it counts as the
    // same.
    for (const auto& [name, value] : asked) {
        bool found = false;
        for (const auto& [reportedName, reportedValue] : reported) {
            if (reportedName != name) continue;
            found = true;
            if (!(std::fabs(reportedValue - value) <= 1e-6 * std::max(1.0, std::fabs(value)))) return false;
        }
        if (!found) return false;
    }
    return true;
}

} // namespace

ConnectionRestore::ConnectionRestore(std::vector<RestoreStep> table)
    : table_(std::move(table)), done_(table_.size(), false) {}

std::optional<std::vector<int>> ConnectionRestore::connected(const Has& has) {
    std::lock_guard lock(mutex_);
    // Only the first call after construction or reset yields steps; later calls return nullopt
    // until reset.
    if (applied_) return std::nullopt;
    std::vector<int> steps;
    applied_ = true;
    // connections_ counts connections, so lost can tell which back_ entries wanted already took up
    // in this one.
    ++connections_;
    done_.assign(table_.size(), false);
    for (std::size_t i = 0; i < table_.size(); ++i) {
        if (!complete(table_[i], has)) continue;
        done_[i] = true;
        steps.push_back(table_[i].id);
    }
    return steps;
}

std::vector<int> ConnectionRestore::defined(std::string_view property, const Has& has) {
    std::lock_guard lock(mutex_);
    std::vector<int> steps;
    // Before connected, definitions release nothing; connected itself picks up whatever is already
    // defined.
    if (!applied_) return steps;
    for (std::size_t i = 0; i < table_.size(); ++i) {
        const RestoreStep& step = table_[i];
        // A step fires once per connection, when the property just defined is its own or its with
        // and both are now present.
        if (done_[i] || (step.property != property && step.with != property) || !complete(step, has)) continue;
        done_[i] = true;
        steps.push_back(step.id);
    }
    return steps;
}

void ConnectionRestore::reset() {
    std::lock_guard lock(mutex_);
    applied_ = false;
    done_.assign(table_.size(), false);
    // Pending requests belong to the old connection, but what the device held and what was kept to
    // give back stay.
    sent_.clear();
}

bool ConnectionRestore::applied() const {
    std::lock_guard lock(mutex_);
    return applied_;
}

namespace {

template <class Map, class Value>
void put(Map& map, std::string_view key, Value value) {
    // The find takes the string_view, so a new key is only copied into a string when it is
    // inserted.
    if (auto found = map.find(key); found != map.end())
        found->second = std::move(value);
    else
        map.emplace(std::string(key), std::move(value));
}

template <class Map>
void drop(Map& map, const std::string& device, std::string_view property) {
    const auto properties = map.find(device);
    if (properties == map.end()) return;
    if (auto found = properties->second.find(property); found != properties->second.end())
        properties->second.erase(found);
}

} // namespace

void ConnectionRestore::hold(const std::string& device, std::string_view property, Values values) {
    std::lock_guard lock(mutex_);
    // The user's values are kept in held_; choseLocked then drops any pending request and any
    // older device values for that property.
    put(held_[device], property, std::move(values));
    choseLocked(device, property);
}

void ConnectionRestore::chose(const std::string& device, std::string_view property) {
    std::lock_guard lock(mutex_);
    choseLocked(device, property);
}

void ConnectionRestore::choseLocked(const std::string& device, std::string_view property) {
    // The user's own choice answers for itself, and comes before what the device held.
    if (auto pending = sent_.find(property); pending != sent_.end()) sent_.erase(pending);
    drop(back_, device, property);
    drop(holds_, device, property);
}

void ConnectionRestore::asked(const std::string& device, std::string_view property) {
    std::lock_guard lock(mutex_);
    drop(holds_, device, property);
}

std::optional<ConnectionRestore::Values> ConnectionRestore::held(const std::string& device,
                                                                 std::string_view property) const {
    std::lock_guard lock(mutex_);
    const auto properties = held_.find(device);
    if (properties == held_.end()) return std::nullopt;
    const auto values = properties->second.find(property);
    if (values == properties->second.end()) return std::nullopt;
    return values->second;
}

void ConnectionRestore::sent(const std::string& device, std::string_view property, Values values, Source source) {
    std::lock_guard lock(mutex_);
    std::optional<Values> before;
    if (const auto holds = holds_.find(device); holds != holds_.end())
        if (const auto found = holds->second.find(property); found != holds->second.end()) before = found->second;
    put(sent_, property, Sent{std::move(values), source, std::move(before)});
}

std::optional<ConnectionRestore::Restore>
ConnectionRestore::reported(const std::string& device, std::string_view property, Report report, const Values& values) {
    std::lock_guard lock(mutex_);
    const auto hold = [&] {
        if (applied_) put(holds_[device], property, values);
    };
    const auto pending = sent_.find(property);
    // No request pending: this is just the device's state, recorded only while a connection is
    // applied.
    if (pending == sent_.end()) {
        hold();
        return std::nullopt;
    }
    const bool alert = report == Report::Alert;
    const bool taken = sameValues(pending->second.values, values);
    if (!alert && !pending->second.echoed) {
        if (!taken) {
            // The device's own report, crossing the request: what it goes on with if it refuses.
            hold();
            pending->second.before = values;
            return std::nullopt;
        }
        // An Idle echo of the request keeps it pending until a later report settles it; a matching
        // report of any other kind closes it at once.
        if (report == Report::Idle) {
            pending->second.echoed = true;
            return std::nullopt;
        }
    }
    // From here the request is closed, whether by a matching report, any report after an echo, or
    // an alert.
    Sent asked = std::move(pending->second);
    sent_.erase(pending);
    // Answered: from now on the device's own reports say what it holds.
    drop(back_, device, property);
    if (!alert) {
        hold();
        return std::nullopt;
    }
    // Only an alert yields a Restore: what was asked, where it came from, and what the device held
    // before.
    return Restore{std::move(asked.values), asked.source, std::move(asked.before)};
}

void ConnectionRestore::lost(const std::string& device) {
    std::lock_guard lock(mutex_);
    const auto holds = holds_.find(device);
    if (holds == holds_.end()) return;
    auto& back = back_[device];
    for (const auto& [property, values] : holds->second) {
        // A value wanted already handed back in this connection is not overwritten by what the
        // device reported after it.
        if (auto found = back.find(property); found != back.end() && found->second.askedIn == connections_) continue;
        put(back, property, Back{values});
    }
    // Kept to give back; the next connection's reports say what it holds then.
    holds_.erase(holds);
}

std::optional<ConnectionRestore::Restore> ConnectionRestore::wanted(const std::string& device,
                                                                    std::string_view property) {
    std::lock_guard lock(mutex_);
    std::optional<Values> chosen;
    if (const auto held = held_.find(device); held != held_.end())
        if (const auto found = held->second.find(property); found != held->second.end()) chosen = found->second;
    Back* kept = nullptr;
    if (const auto back = back_.find(device); back != back_.end())
        if (const auto found = back->second.find(property); found != back->second.end()) kept = &found->second;
    // With nothing kept from before, the user's choice alone, if any, is offered.
    if (kept == nullptr) {
        if (!chosen) return std::nullopt;
        return Restore{*chosen, Source::Chosen};
    }
    kept->askedIn = connections_;
    const bool same = chosen && sameValues(*chosen, kept->values);
    // Kept values win; they count as Chosen only when they match the user's choice within
    // sameValues.
    return Restore{kept->values, same ? Source::Chosen : Source::HeldBefore};
}

} // namespace zeta::common
