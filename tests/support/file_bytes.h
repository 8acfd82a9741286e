#pragma once
// A file's bytes, read at once: files of tens of megabytes read a byte at a time took the
// sanitized tests seconds each. Empty when the file cannot be read.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace test_support {

inline std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return {};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(static_cast<std::streamoff>(in.tellg())));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

} // namespace test_support
