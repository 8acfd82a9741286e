/*
 * Answers from the process's file-size limit and the free blocks of the file's filesystem whether
 * an open file can grow, and from its link count whether it is still in a folder.
 */
#include "imaging/file_room.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace zeta::imaging {

int roomError(int fd, off_t end, std::uint64_t bytes) {
    // A negative end counts as 0; with end 1000 and bytes 500 the limit is checked against 1500,
    // the whole length the file would reach.
    const std::uint64_t wanted = static_cast<std::uint64_t>(end < 0 ? 0 : end) + bytes;
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        wanted > static_cast<std::uint64_t>(limit.rlim_cur))
        return EFBIG;
    struct statvfs fs {};
    if (fd >= 0 && ::fstatvfs(fd, &fs) == 0 && fs.f_frsize > 0) {
        // What an unprivileged writer may take: root's reserve is no room to count on.
        const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
        // The free space is compared with the added bytes alone.
        if (bytes > free) return ENOSPC;
    }
    return 0;
}

int removedError(int fd) {
    struct stat status {};
    // A link count of 0 means no folder entry names the file any more.
    return fd >= 0 && ::fstat(fd, &status) == 0 && status.st_nlink == 0 ? ENOENT : 0;
}

} // namespace zeta::imaging
