#pragma once
// A folder where no file can be made: a read-only bind mount of itself when the test may
// mount (root, whom permissions do not stop), else a folder without write permission.
// Writable again, and removed, when the object goes.

#include "support/temp_dir.h"

#include <filesystem>
#include <string>

namespace test_support {

class ReadOnlyFolder {
public:
    ReadOnlyFolder();
    ~ReadOnlyFolder();
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    const std::filesystem::path& path() const { return folder_; }
    // What creating a file there is told: "Read-only file system" or "Permission denied"; ""
    // where neither could be had (root that may not mount): the folder takes files then.
    std::string refusal() const;

private:
    TempDir base_{"zeta-read-only"};
    std::filesystem::path folder_;
    bool mounted_ = false;
};

} // namespace test_support
