#pragma once
// Whether a file open for writing can still grow by a number of bytes: what its filesystem
// has free for it and the process's file-size limit. A writer that must finish its file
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

} // namespace zeta::imaging
