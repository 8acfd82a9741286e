// A helper program for the tests of kept helpers: serves jobs as the decoders' helpers do
// (helper_child.h), and answers each by what it asks.
//   "pid"      its process id (32-bit)
//   "segv"     faults
//   "exit"     exits with status 3
//   "hang"     never answers
//   "junk"     answers "abcd" and waits for the next job
//   "poison"   answers "ok", and faults at the next job
//   anything else: the job's bytes back

#include "platform/image/helper_child.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unistd.h>
#include <vector>

int main() {
    using namespace zeta::platform::helper_child;
    bool poisoned = false;
    return serveJobs(10, [&poisoned](std::vector<std::uint8_t>&& job) {
        const std::string_view asked(reinterpret_cast<const char*>(job.data()), job.size());
        if (poisoned || asked == "segv") {
            // As a fault in a library would end it, past any sanitizer's handler.
            std::signal(SIGSEGV, SIG_DFL);
            std::raise(SIGSEGV);
        }
        if (asked == "exit") std::_Exit(3);
        if (asked == "hang") ::pause();
        if (asked == "junk") return writeStandardOutput("abcd", 4);
        if (asked == "poison") {
            poisoned = true;
            return writeStandardOutput("ok", 2);
        }
        if (asked == "pid") {
            const auto pid = static_cast<std::int32_t>(::getpid());
            return writeStandardOutput(&pid, sizeof pid);
        }
        return writeStandardOutput(job.data(), job.size());
    });
}
