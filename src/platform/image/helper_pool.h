#pragma once
// Helper programs kept running from one job to the next, so that a frame costs no process
// start and finds the memory the last one left (helper_child.h). A job takes an idle helper,
// or starts one when none is idle, so that frames decoded at the same time never wait for
// each other; up to keptIdle helpers wait for the next jobs, more are ended when their job is
// done. A helper that ends during a job, or overruns its time, is reaped and replaced at the
// next job. The pool owns every helper it keeps: its destructor kills and reaps them. Any
// thread.

#include "platform/image/helper_process.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace zeta::platform {

class HelperPool {
public:
    HelperPool(std::string path, HelperProcess::Clock::duration jobTime, std::size_t keptIdle = 2);
    ~HelperPool();
    HelperPool(const HelperPool&) = delete;
    HelperPool& operator=(const HelperPool&) = delete;

    // What came of a job: answered, or how the helper ended, in words for a log line ("ended by
    // SIGSEGV", "could not be started", "answered out of protocol").
    struct Outcome {
        bool answered = false;
        std::string ending;
    };
    // Sends the job to a helper, and answer(helper) reads the reply with helper.receive(),
    // saying whether it was whole and in protocol. A helper that ends during a job that is not
    // the first it was given may have been damaged by an earlier one: the job is given once
    // more to a helper started for it, and answer called again.
    Outcome run(std::span<const std::uint8_t> job, const std::function<bool(HelperProcess&)>& answer);

    // Helpers started so far (for tests and benchmarks).
    std::size_t started() const;

private:
    struct Kept {
        std::unique_ptr<HelperProcess> process;
        bool used = false; // has answered a job
    };
    Kept take();
    void giveBack(Kept kept);

    const std::string path_;
    const HelperProcess::Clock::duration jobTime_;
    const std::size_t keptIdle_;
    mutable std::mutex mutex_;
    std::vector<Kept> idle_;
    std::size_t started_ = 0;
};

} // namespace zeta::platform
