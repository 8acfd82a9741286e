#include "Common/connection_restore.h"

#include <cmath>

namespace zeta::common {

namespace {

bool complete(const RestoreStep& step, const ConnectionRestore::Has& has) {
    return has(step.property) && (step.with.empty() || has(step.with));
}

// What a device reports back is what it was sent, give or take the rounding of the wire.
bool sameValues(const ConnectionRestore::Values& asked, const ConnectionRestore::Values& reported) {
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
    if (applied_) return std::nullopt;
    std::vector<int> steps;
    applied_ = true;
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
    if (!applied_) return steps;
    for (std::size_t i = 0; i < table_.size(); ++i) {
        const RestoreStep& step = table_[i];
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
    sent_.clear();
}

bool ConnectionRestore::applied() const {
    std::lock_guard lock(mutex_);
    return applied_;
}

void ConnectionRestore::hold(const std::string& device, std::string_view property, Values values) {
    std::lock_guard lock(mutex_);
    auto& properties = held_[device];
    if (auto found = properties.find(property); found != properties.end())
        found->second = std::move(values);
    else
        properties.emplace(std::string(property), std::move(values));
    // The user's own choice answers for itself.
    if (auto pending = sent_.find(property); pending != sent_.end()) sent_.erase(pending);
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

void ConnectionRestore::sent(std::string_view property, Values values) {
    std::lock_guard lock(mutex_);
    if (auto found = sent_.find(property); found != sent_.end())
        found->second = std::move(values);
    else
        sent_.emplace(std::string(property), std::move(values));
}

std::optional<ConnectionRestore::Values> ConnectionRestore::refused(std::string_view property, bool alert,
                                                                    const Values& reported) {
    std::lock_guard lock(mutex_);
    const auto pending = sent_.find(property);
    if (pending == sent_.end()) return std::nullopt;
    const bool taken = sameValues(pending->second, reported);
    if (!alert && !taken) return std::nullopt;
    Values asked = std::move(pending->second);
    sent_.erase(pending);
    if (!alert) return std::nullopt;
    return asked;
}

} // namespace zeta::common
