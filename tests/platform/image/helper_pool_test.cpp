// Kept helper programs, run for real (test_helper.cpp): a job's answer, how a helper that
// fails a job ended, and the helper that takes the next job.

#include "platform/image/helper_pool.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using zeta::platform::HelperPool;
using zeta::platform::HelperProcess;

namespace {

using namespace std::chrono_literals;

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The job's answer when it is the job's bytes back, else empty.
struct Asked {
    HelperPool::Outcome outcome;
    std::string echo;
};

Asked ask(HelperPool& pool, std::string_view job) {
    Asked asked;
    asked.outcome = pool.run(bytesOf(job), [&](HelperProcess& helper) {
        asked.echo.assign(job.size(), '\0');
        return helper.receive(reinterpret_cast<std::uint8_t*>(asked.echo.data()), job.size()) && asked.echo == job;
    });
    return asked;
}

std::int32_t pidOf(HelperPool& pool) {
    std::int32_t pid = -1;
    const auto outcome = pool.run(bytesOf("pid"), [&](HelperProcess& helper) {
        return helper.receive(reinterpret_cast<std::uint8_t*>(&pid), sizeof pid);
    });
    return outcome.answered ? pid : -1;
}

} // namespace

TEST(HelperPool, OneHelperTakesFrameAfterFrame) {
    HelperPool pool(TEST_HELPER_PATH, 10s);
    const std::int32_t pid = pidOf(pool);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 50; ++i) {
        const std::string job = "frame " + std::to_string(i) + std::string(std::size_t(1) << (i % 20), 'x');
        const Asked asked = ask(pool, job);
        ASSERT_TRUE(asked.outcome.answered) << i << ": " << asked.outcome.ending;
    }
    EXPECT_EQ(pidOf(pool), pid);
    EXPECT_EQ(pool.started(), 1u);
}

TEST(HelperPool, AHelperThatFailsAJobSaysHowItEndedAndTheNextJobIsAnswered) {
    const struct {
        const char* job;
        std::string ending;
    } cases[] = {
        {"segv", "ended by SIGSEGV"},
        {"exit", "exited with status 3"},
        {"hang", "was stopped at its deadline"},
        // Out of protocol: the helper is ended all the same, its input closed.
        {"junk", "answered out of protocol"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        HelperPool pool(TEST_HELPER_PATH, 1s);
        const Asked failed = ask(pool, c.job);
        EXPECT_FALSE(failed.outcome.answered);
        EXPECT_EQ(failed.outcome.ending, c.ending);
        EXPECT_TRUE(ask(pool, "next frame").outcome.answered);
        EXPECT_EQ(pool.started(), 2u);
    }
}

TEST(HelperPool, AHelperEndedByAnEarlierJobIsReplacedForTheNextOne) {
    HelperPool pool(TEST_HELPER_PATH, 10s);
    // Poisoned by one job, it ends at the next: that job is given to a new helper.
    ASSERT_TRUE(pool.run(bytesOf("poison"),
                         [](HelperProcess& helper) {
                             std::uint8_t ok[2];
                             return helper.receive(ok, sizeof ok);
                         })
                    .answered);
    EXPECT_TRUE(ask(pool, "a good frame").outcome.answered);
    EXPECT_EQ(pool.started(), 2u);

    // Ended while it waited: the next job starts another.
    ::kill(pidOf(pool), SIGKILL);
    EXPECT_TRUE(ask(pool, "another good frame").outcome.answered);
    EXPECT_EQ(pool.started(), 3u);

    // A job that ends the helper started for it is not given again.
    HelperPool fresh(TEST_HELPER_PATH, 10s);
    EXPECT_EQ(ask(fresh, "segv").outcome.ending, "ended by SIGSEGV");
    EXPECT_EQ(fresh.started(), 1u);
}

TEST(HelperPool, FramesAtTheSameTimeDoNotWaitForEachOther) {
    HelperPool pool(TEST_HELPER_PATH, 10s, 2);
    // Four jobs held at once: each has a helper of its own.
    constexpr int kThreads = 4;
    std::atomic<int> inside{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                const std::string job = "thread " + std::to_string(t) + " frame " + std::to_string(i);
                const auto outcome = pool.run(bytesOf(job), [&](HelperProcess& helper) {
                    if (i == 0) {
                        ++inside;
                        while (inside < kThreads)
                            std::this_thread::yield();
                    }
                    std::string echo(job.size(), '\0');
                    return helper.receive(reinterpret_cast<std::uint8_t*>(echo.data()), echo.size()) && echo == job;
                });
                if (!outcome.answered) failed = true;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(failed);
    // Two are kept: the later frames start fewer than one each.
    EXPECT_GE(pool.started(), std::size_t(kThreads));
    EXPECT_LT(pool.started(), std::size_t(kThreads) * 10);
}

TEST(HelperPool, AProgramThatCannotBeStartedSaysSo) {
    HelperPool pool("/nonexistent/helper", 1s);
    EXPECT_EQ(ask(pool, "frame").outcome.ending, "could not be started");
}
