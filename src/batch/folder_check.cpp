/*
 * Tests whether a folder accepts new files by creating and then removing a uniquely named probe
 * file.
 */
#include "batch/folder_check.h"

#include "batch/batch_naming.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace zeta::batch {

std::string folderRefusal(const std::string& folder) {
    const std::string pattern = folder + "/.zeta-check-XXXXXX";
    // mkostemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated buffer.
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return errorText(errno);
    ::close(fd);
    ::unlink(path.data());
    return {};
}

} // namespace zeta::batch
