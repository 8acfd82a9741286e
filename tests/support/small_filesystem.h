#pragma once
// A folder where files can grow to a few bytes only, as on a full disk: a tmpfs of that size
// mounted there when the test may mount (root with the power to), else the process's file
// size limit (RLIMIT_FSIZE, with SIGXFSZ ignored so that a write past it fails instead of
// killing the process). The mount is taken away, or the limit and the signal restored, when
// the object goes.
//
// The limit holds for every file the process writes and a tmpfs for all its files together:
// keep one growing file in the folder, and keep the object's life short.

#include "support/temp_dir.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/resource.h>

namespace test_support {

class SmallFilesystem {
public:
    // Room for about `bytes` in the folder (a tmpfs rounds up to its pages).
    explicit SmallFilesystem(std::uint64_t bytes);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    const std::filesystem::path& path() const { return folder_; }
    // What a write that does not fit is told: "No space left on device" on the tmpfs, "File
    // too large" past the limit.
    std::string fullReason() const;
    bool mounted() const { return mounted_; }

private:
    TempDir base_{"zeta-small-fs"};
    std::filesystem::path folder_;
    bool mounted_ = false;
    rlimit savedLimit_{};
    void (*savedHandler_)(int) = nullptr;
};

} // namespace test_support
