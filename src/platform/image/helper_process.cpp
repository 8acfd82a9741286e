/*
 * Spawns a helper with one end of a non-blocking socket pair as its standard input and output,
 * then moves jobs and answers across that socket, each send and receive polling until the deadline
 * set by setDeadline. Whichever of running(), finish() or kill() first sees the process end reaps
 * it, and reaped() turns the wait status into the words ending() returns. setDeadline must come
 * before sendJob, receive and finish, which all measure against it.
 */
#include "platform/image/helper_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace zeta::platform {

// Each step falls through to the next on failure: an unset or empty variable, an unreadable
// /proc/self/exe, no file beside it; the error_code overloads throw nothing.
std::string findHelperProgram(const char* name, const char* environmentVariable, const char* buildPath) {
    if (const char* named = std::getenv(environmentVariable); named && *named) return named;
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto beside = exe.parent_path() / name;
        if (std::filesystem::exists(beside, error)) return beside.string();
    }
    return buildPath;
}

HelperProcess::~HelperProcess() {
    kill();
    if (socket_ >= 0) ::close(socket_);
}

bool HelperProcess::start(const std::string& path) {
    int pair[2];
    // Close-on-exec keeps both ends out of other spawned programs; the child's dup2 copies onto
    // stdin and stdout do not carry the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    // Frames of tens of megabytes cross the socket: with room for a few megabytes each side
    // wakes far less often. Only a wish; the system may grant less.
    for (const int end : pair)
        for (const int option : {SO_SNDBUF, SO_RCVBUF}) {
            // 4 << 20 bytes is 4 MiB, asked for both buffers of both ends.
            const int bytes = 4 << 20;
            (void)::setsockopt(end, SOL_SOCKET, option, &bytes, sizeof bytes);
        }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The helper has no business with the application's other descriptors.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    // Helpers hold frames of hundreds of megabytes in malloc's blocks: backed by huge pages
    // they cost a few hundred page faults instead of tens of thousands. Unless the user set
    // the C library's tunables himself.
    std::vector<char*> environment;
    // Only pointers are copied, and the added entry is a literal, so the vector need last only
    // until posix_spawn returns.
    for (char** e = environ; e && *e; ++e)
        environment.push_back(*e);
    if (!std::getenv("GLIBC_TUNABLES"))
        environment.push_back(const_cast<char*>("GLIBC_TUNABLES=glibc.malloc.hugetlb=1"));
    environment.push_back(nullptr);
    // posix_spawn returns its error number rather than setting errno; the parent closes the
    // child's end either way, so its reads see end of file once the helper exits.
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (rc != 0) {
        ::close(pair[0]);
        return false;
    }
    pid_ = pid;
    socket_ = pair[0];
    ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);
    return true;
}

bool HelperProcess::waitFor(short events) {
    for (;;) {
        // Milliseconds left, truncated: with 0.7 ms left this is 0 and the wait gives up; each
        // poll lasts at most 1000 ms and the time left is measured again after it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{socket_, events, 0};
        const int rc = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000)));
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) return false;
    }
}

bool HelperProcess::sendJob(const std::uint8_t* bytes, std::size_t length) {
    if (socket_ < 0) return false;
    // The 64-bit length goes first, in the machine's byte order: a 5-byte job is 13 bytes on the
    // socket.
    const std::uint64_t size = length;
    const auto sendBytes = [this](const std::uint8_t* p, std::size_t n) {
        while (n > 0) {
            // Never SIGPIPE: a helper that died is a failed job, not the end of the process.
            const ssize_t sent = ::send(socket_, p, n, MSG_NOSIGNAL);
            if (sent > 0) {
                p += sent;
                n -= static_cast<std::size_t>(sent);
            } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!waitFor(POLLOUT)) return false;
            } else if (!(sent < 0 && errno == EINTR)) {
                // Reached by any other error and by a send of 0 bytes; only EINTR loops to try
                // again.
                return false;
            }
        }
        return true;
    };
    return sendBytes(reinterpret_cast<const std::uint8_t*>(&size), sizeof size) && sendBytes(bytes, length);
}

bool HelperProcess::receive(std::uint8_t* bytes, std::size_t length) {
    if (socket_ < 0) return false;
    while (length > 0) {
        const ssize_t n = ::recv(socket_, bytes, length, 0);
        if (n > 0) {
            bytes += n;
            length -= static_cast<std::size_t>(n);
        } else if (n == 0) {
            // End of file: the helper closed its output or exited, so the missing bytes never
            // come.
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(POLLIN)) return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool HelperProcess::receiveText(std::string& text, std::uint32_t maxLength) {
    std::uint32_t length = 0;
    // Checked before allocating: with the default maximum, a claimed 5000 bytes is refused unread.
    if (!receive(reinterpret_cast<std::uint8_t*>(&length), sizeof length) || length > maxLength) return false;
    text.assign(length, '\0');
    return receive(reinterpret_cast<std::uint8_t*>(text.data()), length);
}

bool HelperProcess::receiveAnswer(const char* frameKind, HelperAnswer& answer) {
    answer = {};
    std::uint8_t kind[4];
    if (!receive(kind, sizeof kind)) return false;
    if (std::memcmp(kind, "ZERR", 4) == 0) {
        answer.refused = true;
        return receiveText(answer.reason);
    }
    std::uint8_t header[12];
    if (std::memcmp(kind, frameKind, 4) != 0 || !receive(header, sizeof header)) return false;
    // Width from header bytes 0 to 3, height from 4 to 7, the two layout words from 8 to 11.
    std::memcpy(&answer.width, header, 4);
    std::memcpy(&answer.height, header + 4, 4);
    std::memcpy(answer.layout, header + 8, 4);
    return true;
}

void HelperProcess::reaped(int status) {
    pid_ = -1;
    if (WIFSIGNALED(status)) {
        const char* name = ::sigabbrev_np(WTERMSIG(status));
        // SIGSEGV gives "ended by SIGSEGV"; a signal without an abbreviation is named by its
        // number.
        ending_ = name ? "ended by SIG" + std::string(name) : "ended by signal " + std::to_string(WTERMSIG(status));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        ending_ = "exited with status " + std::to_string(WEXITSTATUS(status));
    } else {
        ending_.clear();
    }
}

bool HelperProcess::running() {
    if (pid_ < 0) return false;
    int status = 0;
    pid_t done = 0;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {}
    if (done == 0) return true;
    if (done == pid_) {
        reaped(status);
    } else {
        // Reaped elsewhere (a process-wide child handler).
        pid_ = -1;
        ending_ = "ended";
    }
    return false;
}

bool HelperProcess::finish() {
    // Shutting both directions gives the helper end of input, so one waiting for more can exit.
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    // Already reaped earlier: the recorded ending decides, and an empty one counts as a clean
    // exit.
    if (pid_ < 0) return ending_.empty();
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            reaped(status);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (done < 0 && errno != EINTR) {
            // Reaped elsewhere (a process-wide child handler): how it ended is not known.
            pid_ = -1;
            ending_ = "ended";
            return false;
        }
        // Checked every 2 ms; past the deadline the helper is killed and overran() turns true,
        // which stops run() from retrying.
        if (Clock::now() >= deadline_) {
            kill();
            ending_ = "was stopped at its deadline";
            overran_ = true;
            return false;
        }
        ::usleep(2000);
    }
}

void HelperProcess::kill() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // Blocks until the killed process is reaped; kill() records no ending of its own.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    pid_ = -1;
}

} // namespace zeta::platform
