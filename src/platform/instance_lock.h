#pragma once
// An exclusive lock on a file for as long as the object lives. The system keeps it with the
// open file (flock), so a process that ends in any way, a crash included, leaves none behind;
// the descriptor is closed on exec, so a program the process starts does not keep it either.

#include <filesystem>
#include <string>

namespace zeta::platform {

class InstanceLock {
public:
    // Tries once, without waiting; the file (and its folder) is made when absent.
    explicit InstanceLock(std::filesystem::path file);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    bool held() const { return fd_ >= 0; }
    const std::filesystem::path& file() const { return file_; }
    // Why it is not held: "" when held, else the system's reason.
    const std::string& failure() const { return failure_; }
    // True when it is not held because another holds it.
    bool heldElsewhere() const { return heldElsewhere_; }

private:
    std::filesystem::path file_;
    int fd_ = -1;
    std::string failure_;
    bool heldElsewhere_ = false;
};

} // namespace zeta::platform
