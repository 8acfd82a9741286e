#include "camera/run_files.h"

#include <algorithm>
#include <cctype>

namespace zeta::camera {
namespace {

bool namesJpeg(std::string_view text) {
    std::string upper(text);
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    return upper.find("JPEG") != std::string::npos || upper.find("JPG") != std::string::npos;
}

std::string kindWords(FileKind kind) {
    switch (kind) {
    case FileKind::Jpeg:
        return "the JPEG";
    case FileKind::Raw:
        return "the raw file";
    case FileKind::Any:
        break;
    }
    return "the file";
}

std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
}

// " (4 files)" where the files are not one a frame.
std::string filesPart(const RunFiles::Saved& saved) {
    return saved.files == saved.frames ? std::string() : " (" + plural(saved.files, " file)", " files)");
}

} // namespace

std::vector<FileKind> filesOfImageFormat(std::string_view label) {
    const std::size_t plus = label.find('+');
    if (plus == std::string_view::npos) return {FileKind::Any};
    std::vector<FileKind> kinds;
    for (const std::string_view part : {label.substr(0, plus), label.substr(plus + 1)})
        kinds.push_back(namesJpeg(part) ? FileKind::Jpeg : FileKind::Raw);
    return kinds;
}

FileKind kindOfFormat(std::string_view format) {
    return namesJpeg(format) ? FileKind::Jpeg : FileKind::Raw;
}

void RunFiles::start(std::vector<FileKind> perExposure, std::int64_t count, bool sequenceRow) {
    std::lock_guard lock(mutex_);
    perExposure_ = perExposure.empty() ? std::vector<FileKind>{FileKind::Any} : std::move(perExposure);
    exposures_.clear();
    events_.clear();
    files_ = 0;
    count_ = count;
    if (!sequenceRow) inSequence_ = false;
    sequenceRow_ = sequenceRow && inSequence_;
}

void RunFiles::beginSequence(std::int64_t frames) {
    std::lock_guard lock(mutex_);
    sequence_ = {0, 0, frames};
    inSequence_ = true;
}

void RunFiles::requested() {
    std::lock_guard lock(mutex_);
    events_.push_back(std::nullopt);
    requestLocked();
}

void RunFiles::formatChanged(std::vector<FileKind> perExposure) {
    std::lock_guard lock(mutex_);
    perExposure_ = perExposure.empty() ? std::vector<FileKind>{FileKind::Any} : std::move(perExposure);
    // Every exposure of the run took the format the camera reports: its files are counted
    // again under it, in the order they came.
    exposures_.clear();
    files_ = 0;
    for (const std::optional<FileKind>& event : events_) {
        if (event)
            fileLocked(*event);
        else
            requestLocked();
    }
}

bool RunFiles::came(std::string_view format) {
    std::lock_guard lock(mutex_);
    const FileKind kind = kindOfFormat(format);
    events_.push_back(kind);
    return fileLocked(kind);
}

void RunFiles::requestLocked() {
    exposures_.push_back({perExposure_, 0, -1});
}

bool RunFiles::fileLocked(FileKind kind) {
    const std::int64_t place = files_++;
    if (exposures_.empty()) requestLocked();
    // The oldest exposure still owed a file of this kind takes it; a file no exposure is owed
    // goes with the newest.
    auto owed = exposures_.end() - 1;
    for (auto e = exposures_.begin(); e != exposures_.end(); ++e) {
        const auto k = std::find_if(e->missing.begin(), e->missing.end(),
                                    [&](FileKind m) { return m == kind || m == FileKind::Any; });
        if (k == e->missing.end()) continue;
        e->missing.erase(k);
        owed = e;
        break;
    }
    ++owed->files;
    owed->last = place;
    return owed == exposures_.end() - 1;
}

bool RunFiles::complete() const {
    std::lock_guard lock(mutex_);
    return std::all_of(exposures_.begin(), exposures_.end(), [](const Exposure& e) { return e.missing.empty(); });
}

std::string RunFiles::missing() const {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < exposures_.size(); ++i)
        if (!exposures_[i].missing.empty())
            return kindWords(exposures_[i].missing.front()) + " of frame " + std::to_string(i + 1);
    return {};
}

std::int64_t RunFiles::framesComplete() const {
    std::lock_guard lock(mutex_);
    return std::count_if(exposures_.begin(), exposures_.end(),
                         [](const Exposure& e) { return e.missing.empty() && e.files > 0; });
}

RunFiles::Saved RunFiles::savedLocked(std::int64_t written) const {
    Saved saved;
    for (const Exposure& e : exposures_)
        saved.frames += e.missing.empty() && e.files > 0 && e.last < written;
    saved.files = std::min(written, files_);
    saved.of = count_;
    if (!sequenceRow_) return saved;
    return {sequence_.frames + saved.frames, sequence_.files + saved.files, sequence_.of};
}

RunFiles::Saved RunFiles::saved(std::int64_t written) const {
    std::lock_guard lock(mutex_);
    return savedLocked(written);
}

RunFiles::Saved RunFiles::finish(std::int64_t written) {
    std::lock_guard lock(mutex_);
    const Saved saved = savedLocked(written);
    if (sequenceRow_) sequence_ = saved;
    exposures_.clear();
    events_.clear();
    files_ = 0;
    sequenceRow_ = false;
    return saved;
}

std::string RunFiles::savedWords(const Saved& saved) {
    return plural(saved.frames, " frame saved", " frames saved") + filesPart(saved);
}

std::string RunFiles::stoppedWords(const Saved& saved) {
    return "Stopped after " + std::to_string(saved.frames) + " of " + std::to_string(saved.of) + " frames" +
           filesPart(saved);
}

} // namespace zeta::camera
