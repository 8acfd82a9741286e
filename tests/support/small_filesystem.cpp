#include "support/small_filesystem.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <sys/mount.h>
#include <unistd.h>

namespace test_support {

SmallFilesystem::SmallFilesystem(std::uint64_t bytes) : folder_(base_.path() / "small") {
    std::filesystem::create_directories(folder_);
    if (::geteuid() == 0) {
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
        // Root without the power to mount (a container) falls back to the limit.
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    if (mounted_) return;
    if (::getrlimit(RLIMIT_FSIZE, &savedLimit_) != 0) throw std::runtime_error("getrlimit failed");
    rlimit limit = savedLimit_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        std::signal(SIGXFSZ, savedHandler_);
        throw std::runtime_error(std::string("setrlimit failed: ") + std::strerror(errno));
    }
}

SmallFilesystem::~SmallFilesystem() {
    if (mounted_) {
        // Lazily, should a file still be open there: the folder is free at once either way.
        ::umount2(folder_.c_str(), MNT_DETACH);
        return;
    }
    ::setrlimit(RLIMIT_FSIZE, &savedLimit_);
    std::signal(SIGXFSZ, savedHandler_);
}

std::string SmallFilesystem::fullReason() const {
    return std::strerror(mounted_ ? ENOSPC : EFBIG);
}

} // namespace test_support
