#pragma once
// A helper program fed jobs one after another (helper_child.h): its standard input and output
// are one end of a socket pair, the parent writes a job, then reads the answer. Every wait has
// a deadline; a helper that overruns it is killed. The destructor kills and reaps a helper
// still running, so no process outlives its owner.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace zeta::platform {

// Where a helper program is: the path in the environment variable when set, else the file
// of that name beside the running executable, else the given path in the build tree.
std::string findHelperProgram(const char* name, const char* environmentVariable, const char* buildPath);

// What a decoder helper answers first: "ZERR" and the reason it refuses the bytes, or the
// kind of its frame ("ZFIT", "ZRAW"), then width and height (32-bit) and two 16-bit words of
// layout, in the machine's byte order; the frame's samples follow.
struct HelperAnswer {
    bool refused = false;
    std::string reason;
    std::uint32_t width = 0, height = 0;
    std::uint16_t layout[2] = {};
};

class HelperProcess {
public:
    using Clock = std::chrono::steady_clock;

    HelperProcess() = default;
    ~HelperProcess();
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Starts the program (no arguments, standard error discarded); false when it cannot.
    bool start(const std::string& path);
    // The time by which the current job must be answered.
    void setDeadline(Clock::time_point deadline) { deadline_ = deadline; }
    // Writes one job: its length, then its bytes; false when the helper stops reading or the
    // deadline passes.
    bool sendJob(const std::uint8_t* bytes, std::size_t length);
    // Reads exactly length bytes of the helper's output; false at its end or the deadline.
    bool receive(std::uint8_t* bytes, std::size_t length);
    // A text the helper sends as its 32-bit length and its bytes, when at most maxLength long.
    bool receiveText(std::string& text, std::uint32_t maxLength = 4096);
    // A decoder helper's answer up to its frame's samples (HelperAnswer); false when it is of
    // another kind than frameKind or cut off.
    bool receiveAnswer(const char* frameKind, HelperAnswer& answer);
    // True while the helper runs; a helper that has ended is reaped and says how in ending().
    bool running();
    // Ends the helper after a job it did not answer: closes its input, waits for it to exit
    // until the deadline and kills it there. True when it exited with status 0.
    bool finish();
    // How the helper ended, once running() or finish() has seen it end: empty after status 0,
    // else words for a log line ("ended by SIGFPE").
    const std::string& ending() const { return ending_; }
    // True when finish() had to kill the helper at the deadline.
    bool overran() const { return overran_; }

private:
    bool waitFor(short events);
    void reaped(int status);
    void kill();

    Clock::time_point deadline_ = Clock::now();
    int socket_ = -1;
    pid_t pid_ = -1;
    std::string ending_;
    bool overran_ = false;
};

} // namespace zeta::platform
