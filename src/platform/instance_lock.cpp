/*
 * Takes the lock with one non-blocking flock in the constructor and lets it go by closing the
 * descriptor in the destructor; on any failure fd_ stays -1 and held() is false.
 */
#include "platform/instance_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace zeta::platform {

InstanceLock::InstanceLock(std::filesystem::path file) : file_(std::move(file)) {
    std::error_code error;
    // A folder that cannot be made is not reported here; open then fails and gives the reason.
    std::filesystem::create_directories(file_.parent_path(), error);
    const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        failure_ = std::strerror(errno);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        heldElsewhere_ = errno == EWOULDBLOCK;
        failure_ = std::strerror(errno);
        ::close(fd);
        return;
    }
    fd_ = fd;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

} // namespace zeta::platform
