#pragma once
// Whether a file open for writing can still grow by a number of bytes: what its filesystem
// has free for it and the process's file-size limit; and whether it is still there at all. A writer that must finish its file
// properly (an index at the end) asks before each piece, so that a full disk stops it
// between two pieces instead of in the middle of one.
//
// Stateless; any thread.

#include <cstdint>
#include <sys/types.h>

namespace zeta::imaging {

// 0 when the file (fd, now `end` bytes long) can take `bytes` more; else the errno a write
// would meet: ENOSPC for a full filesystem, EFBIG past the file-size limit. A filesystem
// that does not say what it has free counts as having room.
int roomError(int fd, off_t end, std::uint64_t bytes);

// ENOENT when the file is in no folder any more (removed, or its folder removed, under the
// writer): what goes into it now is lost as it is closed. 0 otherwise.
int removedError(int fd);

} // namespace zeta::imaging
