/*
 * Makes a folder that refuses new files: as root it bind-mounts the folder onto itself and
 * remounts that bind read-only, otherwise, or when either mount fails, it takes the folder's write
 * permission away. The destructor undoes both, and refusal() tests the folder by really creating a
 * file.
 */
#include "support/read_only_folder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace test_support {

ReadOnlyFolder::ReadOnlyFolder() : folder_(base_.path() / "read-only") {
    std::filesystem::create_directories(folder_);
    // A first bind mount cannot be read-only by itself; the read-only flag takes a second remount
    // with MS_REMOUNT | MS_BIND | MS_RDONLY.
    if (::geteuid() == 0 && ::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) == 0) {
        mounted_ = true;
        if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0) return;
        ::umount2(folder_.c_str(), MNT_DETACH);
        // The writable bind is already detached here, so clearing the flag keeps the destructor
        // from unmounting again; the permission fallback below then applies.
        mounted_ = false;
    }
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
}

ReadOnlyFolder::~ReadOnlyFolder() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    std::error_code ignored;
    // Write permission comes back so TempDir can remove the folder; errors are ignored because a
    // destructor must not throw.
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all, ignored);
}

std::string ReadOnlyFolder::refusal() const {
    const auto probe = folder_ / "probe";
    // O_EXCL fails rather than reuse a leftover file; a probe that succeeds is removed at once, so
    // the folder stays empty.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

} // namespace test_support
