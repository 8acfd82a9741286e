/*
 * Tracks which files each exposure of a capture run still owes, and turns that into saved-frame
 * totals and sentences. requested() pushes an exposure; unrequested(), failed() and stopped() pop
 * it while it holds no file. came() gives each arriving file to the earliest exposure, from
 * current_ on, that still misses that kind, and pass() settles the exposures it skips over.
 * formatChanged() lets a fileless newest exposure wait for either format. Every public member
 * locks mutex_, and savedLocked() expects the lock to be held; finish() freezes the totals until
 * the next start() and folds a sequence row into sequence_.
 */
#include "camera/run_files.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace zeta::camera {
namespace {

std::string upper(std::string_view text) {
    std::string out(text);
    // The unsigned char parameter keeps std::toupper defined for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
    return out;
}

bool namesJpeg(std::string_view text) {
    const std::string u = upper(text);
    // JPG is checked on its own because it is not a substring of JPEG; ".jpg" and "Large fine
    // jpeg" both match.
    return u.find("JPEG") != std::string::npos || u.find("JPG") != std::string::npos;
}

// Any falls through to the generic words, so a one-file format reads "the file of frame 1".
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
    // The one and many words carry their own leading space (and, from filesPart, the closing
    // parenthesis): plural(1, " file", " files") gives "1 file".
    return std::to_string(n) + (n == 1 ? one : many);
}

// " (4 files)" where the files are not one a frame; a video's frames are in it, and the files
// beside it are told as such.
std::string filesPart(const RunFiles::Saved& saved) {
    // A video run mentions only the numbered files beside it, nothing when there are 0; otherwise
    // the part shows only where files differ from frames, e.g. 2 frames with 4 files give " (4
    // files)" and 3 with 3 give nothing.
    if (saved.video)
        return saved.files == 0 ? std::string() : " (" + plural(saved.files, " file", " files") + " beside the video)";
    return saved.files == saved.frames ? std::string() : " (" + plural(saved.files, " file)", " files)");
}

std::vector<FileKind> orAny(std::vector<FileKind> kinds) {
    // An empty format becomes one file of any kind, so every exposure owes at least one file.
    return kinds.empty() ? std::vector<FileKind>{FileKind::Any} : kinds;
}

// The place in `missing` that a file of this kind fills: its own kind before a file of any.
std::vector<FileKind>::iterator owedPlace(std::vector<FileKind>& missing, FileKind kind) {
    const auto own = std::find(missing.begin(), missing.end(), kind);
    // Gives missing.end() when neither is left, which callers read as not owed.
    return own != missing.end() ? own : std::find(missing.begin(), missing.end(), FileKind::Any);
}

// The files received make every file of the format.
bool makes(std::vector<FileKind> format, const std::vector<FileKind>& received) {
    // format is a copy: each received kind strikes out one place it fills and received files that
    // fit nowhere are ignored, e.g. {Any} against {Jpeg} is made.
    for (const FileKind kind : received) {
        const auto place = owedPlace(format, kind);
        if (place != format.end()) format.erase(place);
    }
    return format.empty();
}

} // namespace

std::vector<FileKind> filesOfImageFormat(std::string_view label) {
    // Only the first '+' splits, and each side is Jpeg if it names JPEG or JPG, else Raw, in label
    // order: "RAW + JPEG Fine" gives {Raw, Jpeg}.
    const std::size_t plus = label.find('+');
    if (plus == std::string_view::npos) return {FileKind::Any};
    std::vector<FileKind> kinds;
    for (const std::string_view part : {label.substr(0, plus), label.substr(plus + 1)})
        kinds.push_back(namesJpeg(part) ? FileKind::Jpeg : FileKind::Raw);
    return kinds;
}

FileKind kindOfFormat(std::string_view format) {
    // Anything that does not name JPEG or JPG counts as Raw, so ".cr2" gives Raw.
    return namesJpeg(format) ? FileKind::Jpeg : FileKind::Raw;
}

std::string videoRefusal(std::string_view label, std::string_view popup, bool dslr, std::string_view output) {
    // Numbered files and cameras without DSLR settings are never refused.
    if (!dslr || (output != "SER" && output != "AVI" && output != "MOV")) return {};
    // One file of raw pixels only: a camera's raw file decodes to deeper pixels than a video holds.
    if (label.find('+') != std::string_view::npos || namesJpeg(label) || upper(label).find("RAW") == std::string::npos)
        return {};
    // Reached only for a one-file label containing RAW and no JPEG, e.g. "RAW" with output "AVI".
    return "The camera's raw files cannot go into a video: choose a format with JPEG in " + std::string(popup) +
           ", or Numbered files in Output";
}

void RunFiles::start(std::vector<FileKind> perExposure, std::int64_t count, bool sequenceRow, bool video) {
    // Resets the exposures, the file numbering and finished_; a run that is no sequence row ends
    // the sequence, and a row adds to sequence_ only while beginSequence() has run since the last
    // such run.
    std::lock_guard lock(mutex_);
    perExposure_ = orAny(std::move(perExposure));
    exposures_.clear();
    current_ = 0;
    files_ = 0;
    count_ = count;
    video_ = video;
    finished_ = false;
    if (!sequenceRow) inSequence_ = false;
    sequenceRow_ = sequenceRow && inSequence_;
}

void RunFiles::beginSequence(std::int64_t frames) {
    std::lock_guard lock(mutex_);
    // sequence_ starts at zero with of set to the sequence's frames, which every row's Saved
    // reports as asked for.
    sequence_ = {0, 0, frames, false};
    inSequence_ = true;
    rowsEnded_ = 0;
}

bool RunFiles::continuesSequence() const {
    std::lock_guard lock(mutex_);
    // True only after finish() of a row of this sequence, so its first row starts fresh.
    return inSequence_ && rowsEnded_ > 0;
}

void RunFiles::requested() {
    std::lock_guard lock(mutex_);
    // owed and missing both start as the current format; no file yet and not taken.
    exposures_.push_back({perExposure_, perExposure_, {}, std::nullopt, 0, -1, false});
}

void RunFiles::unrequested() {
    std::lock_guard lock(mutex_);
    // Only an exposure with no file is dropped; one that brought a file keeps its place so its
    // files still count.
    if (!exposures_.empty() && exposures_.back().files == 0) exposures_.pop_back();
}

void RunFiles::taken() {
    std::lock_guard lock(mutex_);
    if (!exposures_.empty()) exposures_.back().taken = true;
}

void RunFiles::failed() {
    std::lock_guard lock(mutex_);
    if (!exposures_.empty() && exposures_.back().files == 0) exposures_.pop_back();
}

void RunFiles::stopped(bool stoppedTaken) {
    std::lock_guard lock(mutex_);
    // Walks back over the newest exposures that neither ended Ok nor brought a file: with
    // stoppedTaken the newest of them is marked taken and kept, still owing its files; otherwise
    // all of them are dropped.
    while (!exposures_.empty() && !exposures_.back().taken && exposures_.back().files == 0) {
        if (stoppedTaken) {
            exposures_.back().taken = true;
            break;
        }
        exposures_.pop_back();
    }
}

void RunFiles::formatChanged(std::vector<FileKind> perExposure) {
    std::lock_guard lock(mutex_);
    std::vector<FileKind> format = orAny(std::move(perExposure));
    if (format == perExposure_) return;
    const std::vector<FileKind> before = std::exchange(perExposure_, format);
    // An exposure that already has a file keeps the format it had.
    if (exposures_.empty() || exposures_.back().files > 0) return;
    // Asked before the report reached us, the newest may have been taken under either: it
    // waits for the larger set of files, and the files it brings before the next exposure's
    // tell if it was the smaller.
    Exposure& newest = exposures_.back();
    // E.g. from {Any} to {Raw, Jpeg}: the newest waits for {Raw, Jpeg} with otherwise {Any}, and
    // if only a JPEG comes before the next exposure's file, pass() settles it as {Any}. Equal
    // sizes favour the new format.
    const bool larger = format.size() >= before.size();
    newest.owed = newest.missing = larger ? format : before;
    newest.otherwise = larger ? before : format;
}

void RunFiles::pass(Exposure& exposure) {
    // Only an exposure still missing files is settled: if what it received fills its otherwise
    // format, it was taken under that and is complete. Either way the alternative is dropped, so a
    // later file cannot decide it again.
    if (!exposure.missing.empty() && exposure.otherwise && makes(*exposure.otherwise, exposure.received)) {
        exposure.owed = *exposure.otherwise;
        exposure.missing.clear();
    }
    exposure.otherwise.reset();
}

RunFiles::Came RunFiles::came(std::string_view format) {
    std::lock_guard lock(mutex_);
    const FileKind kind = kindOfFormat(format);
    // The file's index among the run's files; savedLocked() compares it with the batch's stored
    // item count.
    const std::int64_t place = files_++;
    // A file with no exposure asked for gets one under the current format.
    if (exposures_.empty()) exposures_.push_back({perExposure_, perExposure_, {}, std::nullopt, 0, -1, false});
    // Pops by unrequested(), failed() or stopped() can leave current_ past the end; this clamps it
    // to the newest.
    current_ = std::min(current_, exposures_.size() - 1);
    // Files come in the order of their exposures: the first exposure from the current one on
    // that is owed a file of this kind takes it, and those before it are past. A file no
    // exposure is owed goes with the newest.
    std::size_t at = exposures_.size() - 1;
    for (std::size_t i = current_; i < exposures_.size(); ++i) {
        const auto place = owedPlace(exposures_[i].missing, kind);
        if (place == exposures_[i].missing.end()) continue;
        exposures_[i].missing.erase(place);
        for (std::size_t j = current_; j < i; ++j)
            pass(exposures_[j]);
        current_ = i;
        at = i;
        break;
    }
    // A file no exposure is owed counts with the newest without touching missing or advancing
    // current_.
    Exposure& exposure = exposures_[at];
    ++exposure.files;
    exposure.last = place;
    exposure.received.push_back(kind);
    exposure.taken = true;
    // shared looks at owed, the format the exposure is held to be taken under, not at what has
    // arrived so far.
    return {static_cast<std::int64_t>(at), at == exposures_.size() - 1, exposure.owed.size() > 1};
}

bool RunFiles::complete() const {
    std::lock_guard lock(mutex_);
    // True when no exposure has been asked for.
    return std::all_of(exposures_.begin(), exposures_.end(), [](const Exposure& e) { return e.missing.empty(); });
}

std::string RunFiles::missing() const {
    std::lock_guard lock(mutex_);
    // Only the first missing kind of the earliest incomplete exposure is named, counted from 1:
    // index 1 missing {Raw} gives "the raw file of frame 2".
    for (std::size_t i = 0; i < exposures_.size(); ++i)
        if (!exposures_[i].missing.empty())
            return kindWords(exposures_[i].missing.front()) + " of frame " + std::to_string(i + 1);
    return {};
}

std::string RunFiles::fileWords(std::string_view path) const {
    // The extension comes from the last path component only, and video extensions are decided
    // before the lock is taken.
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string_view::npos ? std::string() : upper(name.substr(dot + 1));
    if (extension == "SER" || extension == "AVI" || extension == "MOV") return "a frame";
    std::lock_guard lock(mutex_);
    // E.g. IMG_1.CR2 under a RAW + JPEG format gives "a raw file"; under a one-file format outside
    // a video it gives "a frame".
    if (!video_ && perExposure_.size() < 2) return "a frame";
    return kindOfFormat(extension) == FileKind::Jpeg ? "a JPEG" : "a raw file";
}

std::int64_t RunFiles::framesComplete() const {
    std::lock_guard lock(mutex_);
    return std::count_if(exposures_.begin(), exposures_.end(),
                         [](const Exposure& e) { return e.missing.empty() && e.files > 0; });
}

RunFiles::Saved RunFiles::savedLocked(Stored stored) const {
    if (finished_) return finishedWith_;
    Saved saved;
    for (const Exposure& e : exposures_)
        saved.frames += e.missing.empty() && e.files > 0 && e.last < stored.items;
    saved.files = stored.files;
    saved.of = count_;
    saved.video = video_;
    if (!sequenceRow_) return saved;
    // A sequence row adds the earlier rows' totals and reports the sequence's frames as those
    // asked for.
    return {sequence_.frames + saved.frames, sequence_.files + saved.files, sequence_.of, video_ || sequence_.video};
}

RunFiles::Saved RunFiles::saved(Stored stored) const {
    std::lock_guard lock(mutex_);
    return savedLocked(stored);
}

RunFiles::Saved RunFiles::finish(Stored stored) {
    std::lock_guard lock(mutex_);
    // A repeat call gives the same Saved and does not count the row twice.
    if (finished_) return finishedWith_;
    const Saved saved = savedLocked(stored);
    if (sequenceRow_) {
        // savedLocked() already added the earlier rows, so sequence_ becomes the running total.
        sequence_ = saved;
        ++rowsEnded_;
    }
    exposures_.clear();
    current_ = 0;
    files_ = 0;
    // finished_ keeps saved() returning finishedWith_ until the next start().
    finished_ = true;
    finishedWith_ = saved;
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
