#pragma once
// The child side of a decoder helper process: limits, and the jobs it serves one after
// another. Each job is a 64-bit length in the machine's byte order and that many bytes on
// standard input; the helper writes its whole answer on standard output and waits for the
// next, until the parent closes its end.

#include "platform/image/frame_size.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace zeta::platform::helper_child {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// Sanitizers reserve terabytes of address space for themselves: no address-space limit then.
inline constexpr bool kLimitAddressSpace = !kSanitized;

// The largest job taken: a parent never sends more than the largest image file it reads.
inline constexpr std::uint64_t kMaxJobBytes = kMaxImageFileBytes;

// A helper idle this long gives back the memory its last job left.
inline constexpr int kIdleMs = 2000;

// A damaged input must not take the machine's memory with it (0: no limit).
inline void limitAddressSpace(rlim_t bytes) {
    if (kLimitAddressSpace && bytes != 0) {
        const rlimit memory{bytes, bytes};
        setrlimit(RLIMIT_AS, &memory);
    }
}

// Nor its processor: the job may use that many seconds more than the helper has so far. Only
// the soft limit moves (SIGXCPU ends the helper there), so that the next job can have its own.
inline void limitJobTime(rlim_t seconds) {
    rusage usage{};
    rlimit cpu{};
    if (getrusage(RUSAGE_SELF, &usage) != 0 || getrlimit(RLIMIT_CPU, &cpu) != 0) return;
    const auto used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
    cpu.rlim_cur = cpu.rlim_max == RLIM_INFINITY ? used + seconds : std::min(cpu.rlim_max, used + seconds);
    setrlimit(RLIMIT_CPU, &cpu);
}

// Exactly length bytes of standard input; the count read when it ends first, -1 on an error.
inline std::int64_t readExactly(void* bytes, std::size_t length) {
    auto* p = static_cast<std::uint8_t*>(bytes);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(STDIN_FILENO, p + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

inline bool writeStandardOutput(const void* bytes, std::size_t length) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    while (length > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Waits for the next job; after kIdleMs without one, idle() and the C library give their
// kept memory back once. False when input is closed or fails.
template <class Idle>
bool awaitJob(Idle& idle) {
    bool rested = false;
    for (;;) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        const int rc = ::poll(&fd, 1, rested ? -1 : kIdleMs);
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
        if (rc == 0 && !rested) {
            idle();
            ::malloc_trim(0);
            rested = true;
        }
    }
}

// Serves jobs until the parent closes its end (0) or a job cannot be read or answered (1).
// answer(std::vector<std::uint8_t>&& input) writes the whole answer and says whether it could;
// each job has cpuSeconds of processor time.
template <class Answer, class Idle>
int serveJobs(rlim_t cpuSeconds, Answer answer, Idle idle) {
    for (;;) {
        if (!awaitJob(idle)) return 1;
        std::uint64_t length = 0;
        const std::int64_t got = readExactly(&length, sizeof length);
        if (got == 0) return 0;
        if (got != sizeof length || length > kMaxJobBytes) return 1;
        limitJobTime(cpuSeconds);
        std::vector<std::uint8_t> input(static_cast<std::size_t>(length));
        if (readExactly(input.data(), input.size()) != static_cast<std::int64_t>(length)) return 1;
        if (!answer(std::move(input))) return 1;
    }
}

template <class Answer>
int serveJobs(rlim_t cpuSeconds, Answer answer) {
    return serveJobs(cpuSeconds, answer, [] {});
}

} // namespace zeta::platform::helper_child
