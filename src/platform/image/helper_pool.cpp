/*
 * Runs jobs on helper processes kept in an idle list under one mutex: run() takes a helper, sets
 * its deadline, sends the job and lets answer read the reply, then gives an answered helper back
 * or ends a failed one and reports how it ended.
 */
#include "platform/image/helper_pool.h"

#include <utility>

namespace zeta::platform {

HelperPool::HelperPool(std::string path, HelperProcess::Clock::duration jobTime, std::size_t keptIdle)
    : path_(std::move(path)), jobTime_(jobTime), keptIdle_(keptIdle) {}

HelperPool::~HelperPool() = default;

std::size_t HelperPool::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

HelperPool::Kept HelperPool::take() {
    {
        std::lock_guard lock(mutex_);
        while (!idle_.empty()) {
            Kept kept = std::move(idle_.back());
            idle_.pop_back();
            // One that ended while idle (killed, or out of memory) is only reaped.
            if (kept.process->running()) return kept;
        }
        ++started_;
    }
    // Started outside the lock, so a slow start holds up no other job; a start that fails leaves a
    // null process, which run() reports.
    Kept kept{std::make_unique<HelperProcess>(), false};
    if (!kept.process->start(path_)) kept.process.reset();
    return kept;
}

void HelperPool::giveBack(Kept kept) {
    std::lock_guard lock(mutex_);
    // One more than are kept ends as the argument goes, after the lock.
    if (idle_.size() < keptIdle_) idle_.push_back(std::move(kept));
}

HelperPool::Outcome HelperPool::run(std::span<const std::uint8_t> job,
                                    const std::function<bool(HelperProcess&)>& answer) {
    for (;;) {
        Kept kept = take();
        if (!kept.process) return {false, "could not be started"};
        HelperProcess& helper = *kept.process;
        helper.setDeadline(HelperProcess::Clock::now() + jobTime_);
        if (helper.sendJob(job.data(), job.size()) && answer(helper)) {
            kept.used = true;
            giveBack(std::move(kept));
            return {true, {}};
        }
        helper.finish();
        // Retried only when a helper that had answered before ended by itself; a fresh helper's
        // used is false, so its failure ends the loop.
        if (kept.used && !helper.overran() && !helper.ending().empty()) continue;
        return {false, helper.ending().empty() ? std::string("answered out of protocol") : helper.ending()};
    }
}

} // namespace zeta::platform
