/*
 * Builds the names of a run's numbered files and claims them on disk. The template and each
 * optional name part are sanitized and joined into a base name. The first free "_NNN" number after
 * that base is then reserved by creating the file exclusively, so an existing file is never
 * overwritten. reserveNumberedForAll also skips any number a file of that base already holds under
 * any extension. writeAll and errorText write to the reserved descriptor and turn an errno into
 * words.
 */
#include "batch/batch_naming.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <unistd.h>

namespace zeta::batch {

// '/', bytes below 0x20 and DEL become '_', so a part can add no folder level and no control byte;
// all other bytes, multibyte UTF-8 included, pass unchanged.
std::string sanitizedPart(std::string_view part) {
    std::string out(part);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || byte < 0x20 || byte == 0x7f) c = '_';
    }
    return out;
}

std::string durationPart(double seconds) {
    std::array<char, 64> text{};
    // Under one second, four decimals keep short exposures apart: 0.005 gives "_0.0050s", while
    // 30.4 is rounded to whole seconds and gives "_30s".
    const int precision = seconds < 1.0 ? 4 : 0;
    auto written = std::to_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed, precision);
    // Only huge values overflow the buffer; they keep the general form.
    if (written.ec != std::errc()) written = std::to_chars(text.data(), text.data() + text.size(), seconds);
    std::string part = "_";
    part.append(text.data(), written.ptr);
    part += 's';
    return part;
}

std::string frameBaseName(std::string_view nameTemplate, const NameParts& parts, const NameEncoding& encoding) {
    std::string name = sanitizedPart(nameTemplate);
    // Appended piece by piece: "_" + part trips a false -Wrestrict in GCC 12's optimiser.
    if (encoding.filter && parts.filter) name.append("_").append(sanitizedPart(*parts.filter));
    if (encoding.mode && parts.mode) {
        std::string mode = sanitizedPart(*parts.mode);
        // Spaces in the mode become '_' as well, which sanitizedPart alone leaves in place.
        for (char& c : mode)
            if (c == ' ') c = '_';
        name.append("_").append(mode);
    }
    if (encoding.duration && parts.duration) name += durationPart(*parts.duration);
    if (encoding.temperature && parts.temperature) name.append("_").append(sanitizedPart(*parts.temperature));
    return name;
}

std::string sanitizedExtension(std::string_view extension) {
    return sanitizedPart(extension);
}

Reservation reserveNumber(const std::string& base, int number, const std::string& suffix) {
    char digits[16];
    // The number is padded to three digits: 7 gives "_007", so base "m31" and suffix ".fit" make
    // "m31_007.fit".
    std::snprintf(digits, sizeof digits, "_%03d", number);
    Reservation result;
    result.path = base + digits + suffix;
    result.number = number;
    // With O_EXCL the open fails with EEXIST when the name exists, so testing and claiming the
    // name happen in one step; the descriptor stays open in fd for the caller.
    const int fd = ::open(result.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        result.status = Reservation::Status::Reserved;
        result.fd = fd;
    } else {
        result.status = Reservation::Status::Failed;
        result.error = errno;
    }
    return result;
}

namespace {

// The first number from 001 not in `held` whose file can be made; AllTaken past 999.
Reservation reserveFirst(const std::string& base, const std::string& suffix, const std::set<int>& held) {
    for (int n = 1; n <= kMaxNumber; ++n) {
        if (held.count(n)) continue;
        Reservation result = reserveNumber(base, n, suffix);
        // Only EEXIST moves on to the next number; any other error, such as a folder that is not
        // writable, is returned at once rather than retried for every number.
        if (result.status == Reservation::Status::Failed && result.error == EEXIST) continue;
        return result;
    }
    // A default Reservation is returned when every number up to kMaxNumber is held or already
    // exists.
    return {};
}

// The numbers that files <base>_NNN.* hold in the base's folder (none when it cannot be read:
// the reservation then says why).
std::set<int> numbersHeld(const std::string& base) {
    std::set<int> held;
    const auto slash = base.rfind('/');
    // "/img" gives folder "/" (slash at 0), "a/b" gives "a", and a bare "b" gives ".".
    const std::string folder = slash == std::string::npos ? "." : base.substr(0, slash == 0 ? 1 : slash);
    const std::string prefix = (slash == std::string::npos ? base : base.substr(slash + 1)) + "_";
    std::error_code ec;
    // A folder that cannot be read stops the scan with ec set and leaves held as found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The name must be prefix, three characters and '.': for base "m31", "m31_012.fit" holds
        // 12, while "m31_12.fit" and "m31_0123.fit" are skipped.
        if (name.size() < prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
            name[prefix.size() + 3] != '.')
            continue;
        int number = 0;
        const char* digits = name.data() + prefix.size();
        const auto read = std::from_chars(digits, digits + 3, number);
        if (read.ec == std::errc() && read.ptr == digits + 3) held.insert(number);
    }
    return held;
}

} // namespace

Reservation reserveNumbered(const std::string& base, const std::string& suffix) {
    return reserveFirst(base, suffix, {});
}

Reservation reserveNumberedForAll(const std::string& base, const std::string& suffix) {
    return reserveFirst(base, suffix, numbersHeld(base));
}

bool writeAll(int fd, const std::uint8_t* bytes, std::size_t length) {
    // Partial writes continue from where they stopped, and EINTR retries the same write.
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            // A write that returns zero sets errno to ENOSPC, so the caller reports it as a full
            // disk.
            errno = ENOSPC;
            return false;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

std::string errorText(int error) {
    char buffer[256];
    // The GNU variant may return a static text instead of filling the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

} // namespace zeta::batch
