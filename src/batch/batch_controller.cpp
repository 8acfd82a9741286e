/*
 * Saves the frames of capture runs and keeps the list of files they produced. hand() stamps each
 * frame with the folder and name template of the moment and queues it on the writer queue, which
 * room_ bounds. writeFrame puts the frame into the run's open SER or ffmpeg video, or into a
 * numbered file, and posts the result to the main queue, which extends images_ and refreshes the
 * view. openRun and close bracket a run. runLock_ guards the video writers and the run's listing,
 * and failureLock_ guards the failure text; only the first failure of a run is recorded. The
 * browsing actions load saved files and pass them to the image handler.
 */
#include "batch/batch_controller.h"

#include "Common/indigo_client.h"
#include "batch/batch_view.h"
#include "imaging/ffmpeg_writer.h"
#include "imaging/image.h"
#include "imaging/ser_writer.h"
#include "platform/dispatch.h"
#include "platform/image/frame_size.h"
#include "platform/system_log.h"
#include "platform/user_defaults.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Keys in the user defaults store, used by the output-format and name-encoding accessors below.
constexpr const char* kOutputFormat = "outputFormat";
constexpr const char* kEncodeFilter = "encodeFilter";
constexpr const char* kEncodeMode = "encodeMode";
constexpr const char* kEncodeDuration = "encodeDuration";
constexpr const char* kEncodeTemperature = "encodeTemperature";

// Removes a reserved file that nothing was written into.
void removeIfEmpty(const std::string& path) {
    // Only a regular file whose size is zero is removed; a failed stat, a folder or a file holding
    // bytes is left alone.
    struct stat status {};
    if (!path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0)
        ::unlink(path.c_str());
}

// The whole file, or why it is not read: a pipe or a device could give bytes without end,
// and a file larger than any frame's is not a picture worth gigabytes of memory.
struct FileBytes {
    std::optional<zeta::platform::Data> bytes;
    std::string refusal; // for the window, after the file's name; empty when it could not be opened
};

FileBytes readWholeFile(const std::string& path, std::uint64_t limit) {
    // O_NONBLOCK keeps open() from waiting on a FIFO with no writer. fstat then checks the
    // descriptor actually opened, not a path that could change in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // An empty refusal tells loadImage the file could not be opened, and it then says "could not
    // be read".
    if (fd < 0) return {};
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return {};
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return {std::nullopt, S_ISDIR(status.st_mode) ? " is a folder" : " is not a file Zeta can read as an image"};
    }
    if (static_cast<std::uint64_t>(status.st_size) > limit) {
        ::close(fd);
        // st_size >> 20 gives whole mebibytes, rounded down. Example: a 3,145,728-byte file is
        // reported as 3 MB.
        return {std::nullopt, " is too large for an image (" + std::to_string(status.st_size >> 20) + " MB)"};
    }
    std::vector<std::uint8_t> bytes;
    // The reserve uses the size fstat reported; the loop below does not rely on that size staying
    // the same.
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    std::uint8_t chunk[1 << 16];
    // The size is checked again as it is read: a file may grow while it is read.
    while (bytes.size() <= limit) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            // A read cut short by a signal is retried. Any other read error gives an empty
            // refusal, the same as a file that could not be opened.
            if (errno == EINTR) continue;
            ::close(fd);
            return {};
        }
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    if (bytes.size() > limit) return {std::nullopt, " is too large for an image"};
    return {zeta::platform::Data(std::move(bytes)), {}};
}

// "." + the text after the last "." of the file's name; "." + the whole path without one.
std::string formatOfPath(const std::string& path) {
    // The last dot must come after the last slash to count. Examples: "/a/b.fits" gives ".fits";
    // "/a.d/frame" gives "./a.d/frame", which matches no known extension.
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "." + path;
    return "." + path.substr(dot + 1);
}

// The videos a run writes: the image window shows single frames, and reading a video whole
// only to refuse it could take gigabytes.
bool isVideoPath(const std::string& path) {
    // Lower-cased so the match ignores case: "M31.SER" gives ".ser" and counts as a video.
    std::string extension = formatOfPath(path);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".ser" || extension == ".avi" || extension == ".mov";
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// defaults_ may be null, in which case defaults() uses the standard store.
BatchController::BatchController(zeta::platform::UserDefaults* defaults) : defaults_(defaults) {}

BatchController::~BatchController() {
    close();
}

zeta::platform::UserDefaults& BatchController::defaults() const {
    return defaults_ ? *defaults_ : zeta::platform::UserDefaults::standard();
}

// Messages go to the INDIGO client's log when a client is set, and to the system log otherwise.
void BatchController::log(const std::string& text) const {
    if (indigo())
        indigo()->message(text);
    else
        zeta::platform::systemLog(text);
}

std::optional<std::string> BatchController::folder() const {
    std::lock_guard guard(fieldsLock_);
    return folder_;
}

// Example: "/data//" is kept as "/data", while "/" stays "/" because the loop stops at a single
// character.
void BatchController::setFolder(std::optional<std::string> folder) {
    // Kept without its trailing "/" (the root stays "/").
    if (folder)
        while (folder->size() > 1 && folder->back() == '/')
            folder->pop_back();
    std::lock_guard guard(fieldsLock_);
    folder_ = std::move(folder);
}

std::optional<std::string> BatchController::nameTemplate() const {
    std::lock_guard guard(fieldsLock_);
    return nameTemplate_;
}

void BatchController::setNameTemplate(std::optional<std::string> nameTemplate) {
    std::lock_guard guard(fieldsLock_);
    nameTemplate_ = std::move(nameTemplate);
}

bool BatchController::hasVideo() const {
    std::lock_guard guard(runLock_);
    return ffmpegVideo_ || serVideo_;
}

std::string BatchController::outputFormat() const {
    return defaults().stringForKey(kOutputFormat, "FITS");
}

void BatchController::setOutputFormat(const std::string& format) {
    defaults().setObject(format, kOutputFormat);
    defaults().synchronize();
}

// Fields are given in the order filter, mode, duration, temperature. With nothing stored, the
// first three are on and temperature is off.
zeta::batch::NameEncoding BatchController::nameEncoding() const {
    auto& store = defaults();
    return {store.boolForKey(kEncodeFilter, true), store.boolForKey(kEncodeMode, true),
            store.boolForKey(kEncodeDuration, true), store.boolForKey(kEncodeTemperature, false)};
}

void BatchController::setEncodeFilter(bool on) {
    defaults().setBool(on, kEncodeFilter);
    defaults().synchronize();
}

void BatchController::setEncodeMode(bool on) {
    defaults().setBool(on, kEncodeMode);
    defaults().synchronize();
}

void BatchController::setEncodeDuration(bool on) {
    defaults().setBool(on, kEncodeDuration);
    defaults().synchronize();
}

void BatchController::setEncodeTemperature(bool on) {
    defaults().setBool(on, kEncodeTemperature);
    defaults().synchronize();
}

// exchange returns the earlier flag, so only the first failure of a run records its path and
// reason and returns true. A second failure returns false and leaves the first text in place.
bool BatchController::markRunFailed(const std::string& path, const std::string& reason) {
    std::lock_guard guard(failureLock_);
    if (runFailed_.exchange(true)) return false;
    failure_ = path + ": " + reason;
    failedPath_ = path;
    return true;
}

// The handler is called only for the failure that was recorded first, with the text failure()
// returns.
void BatchController::failRun(const std::string& path, const std::string& reason) {
    if (markRunFailed(path, reason) && runFailedHandler_) runFailedHandler_(failure());
}

std::string BatchController::failure() const {
    std::lock_guard guard(failureLock_);
    return failure_;
}

std::string BatchController::failedPath() const {
    std::lock_guard guard(failureLock_);
    return failedPath_;
}

void BatchController::open() {
    openRun(false);
}

void BatchController::openContinued() {
    openRun(true);
}

void BatchController::openRun(bool keepListed) {
    // A run left open by its caller is finished first: its writer must not outlive it.
    close();
    {
        std::lock_guard guard(runLock_);
        if (!keepListed) ++listing_;
        exposureNumbers_.clear();
        // failureLock_ is taken while runLock_ is held, the same order writeFrame uses when
        // markRunFailed is reached under the run's lock.
        std::lock_guard failureGuard(failureLock_);
        runFailed_.store(false);
        failure_.clear();
        failedPath_.clear();
        savedFrames_.store(0);
        savedFiles_.store(0);
    }
    if (!keepListed) {
        images_.clear();
        current_ = -1;
    }
    updateGUI();

    const std::string format = outputFormat();
    // Only AVI, MOV and SER open a video. Any other format, and a run with no folder or name
    // template, saves each frame as its own file.
    if (format != "AVI" && format != "MOV" && format != "SER") return;
    const auto folder = this->folder();
    const auto nameTemplate = this->nameTemplate();
    if (!folder || !nameTemplate) return;

    std::string extension = format;
    // The format is one of three upper-case names here, so shifting each letter lower-cases it:
    // "SER" becomes "ser".
    for (char& c : extension)
        c = static_cast<char>(c - 'A' + 'a');
    const std::string base = *folder + "/" + zeta::batch::sanitizedPart(*nameTemplate);
    auto reserved = zeta::batch::reserveNumbered(base, "." + extension);
    // AllTaken logs and goes on with numbered files. Failed also marks the run failed, so every
    // later frame of the run is dropped.
    switch (reserved.status) {
    case zeta::batch::Reservation::Status::AllTaken:
        log("No free name for the video " + base + "_NNN." + extension +
            " (001 to 999 exist), saving frames as "
            "numbered files");
        return;
    case zeta::batch::Reservation::Status::Failed:
        log("Failed to save video to " + reserved.path + ": " + zeta::batch::errorText(reserved.error));
        failRun(reserved.path, zeta::batch::errorText(reserved.error));
        return;
    case zeta::batch::Reservation::Status::Reserved:
        break;
    }
    ::close(reserved.fd);

    std::lock_guard guard(runLock_);
    videoPath_ = reserved.path;
    if (extension == "ser") {
        // setBayerMask(std::nullopt) is applied only when the SER writer was made. When it could
        // not be made, errno is logged here.
        serVideo_ = SER::initWith(reserved.path);
        if (serVideo_)
            serVideo_->setBayerMask(std::nullopt);
        else
            log("Failed to save video to " + reserved.path + ": " + zeta::batch::errorText(errno) +
                ", saving frames as numbered files");
    } else {
        ffmpegVideo_ = FFMPEG::initWith(reserved.path);
    }
    // With neither writer made, the empty reserved file is removed and videoPath_ cleared, so
    // hasVideo() is false and frames go to numbered files.
    if (!serVideo_ && !ffmpegVideo_) {
        // The writer said why; the frames go to numbered files.
        removeIfEmpty(reserved.path);
        videoPath_.clear();
    }
}

// The caller holds runLock_. The video is closed and, if it is still empty, removed; later frames
// of the run go to numbered files.
void BatchController::dropVideoLocked(const std::string& why) {
    log("Video " + videoPath_ + " " + why + ", saving frames as numbered files");
    if (ffmpegVideo_) ffmpegVideo_->close();
    if (serVideo_) serVideo_->close();
    ffmpegVideo_.reset();
    serVideo_.reset();
    removeIfEmpty(videoPath_);
    videoPath_.clear();
}

zeta::batch::Reservation BatchController::reserveFile(const std::string& base, const std::string& extension,
                                                      const CaptureFile& file) {
    // A file that is not shared, or that has a negative exposure, gets the next free number.
    // Shared files of one exposure take the number the first of them reserved across every
    // extension.
    if (!file.shared || file.exposure < 0) return zeta::batch::reserveNumbered(base, extension);
    const auto number = exposureNumbers_.find(file.exposure);
    if (number == exposureNumbers_.end()) {
        auto reserved = zeta::batch::reserveNumberedForAll(base, extension);
        if (reserved.status == zeta::batch::Reservation::Status::Reserved) {
            exposureNumbers_[file.exposure] = reserved.number;
            // Only the last exposures' files are still to come.
            exposureNumbers_.erase(exposureNumbers_.begin(), exposureNumbers_.lower_bound(file.exposure - 4));
        }
        return reserved;
    }
    auto reserved = zeta::batch::reserveNumber(base, number->second, extension);
    // Only a Failed reservation with EEXIST on the reused number falls back to a fresh number;
    // every other outcome is returned as it is.
    if (reserved.status != zeta::batch::Reservation::Status::Failed || reserved.error != EEXIST) return reserved;
    // Taken meanwhile by someone else's file: the file is not lost for want of its number.
    log("File " + reserved.path + " exists, the file of its exposure takes another number");
    return zeta::batch::reserveNumbered(base, extension);
}

// Returns true with savedPath set when the frame is written. failed becomes true only when this
// failure is the first of the run, so the caller calls the run-failed handler once.
bool BatchController::saveFile(const zeta::platform::Data& frame, const std::string& base, const std::string& extension,
                               const CaptureFile& file, std::string& savedPath, bool& failed) {
    auto reserved = reserveFile(base, extension, file);
    switch (reserved.status) {
    case zeta::batch::Reservation::Status::AllTaken:
        // All names taken loses this frame without failing the run.
        log("Failed to save image: " + base + "_001" + extension + " to " + base + "_999" + extension + " all exist");
        return false;
    case zeta::batch::Reservation::Status::Failed:
        log("Failed to save image to " + reserved.path + ": " + zeta::batch::errorText(reserved.error));
        failed = markRunFailed(reserved.path, zeta::batch::errorText(reserved.error));
        return false;
    case zeta::batch::Reservation::Status::Reserved:
        break;
    }
    // A failed close counts only when the write succeeded, so the error reported is the first one,
    // from either writeAll or close.
    bool written = zeta::batch::writeAll(reserved.fd, frame.bytes(), frame.length());
    int error = written ? 0 : errno;
    if (::close(reserved.fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        // No partial frame is left under a name that looks like a saved one.
        ::unlink(reserved.path.c_str());
        log("Failed to save image to " + reserved.path + ": " + zeta::batch::errorText(error));
        failed = markRunFailed(reserved.path, zeta::batch::errorText(error));
        return false;
    }
    savedPath = std::move(reserved.path);
    return true;
}

void BatchController::saveFrame(const zeta::platform::Data& frame, const std::optional<std::string>& filter,
                                const std::optional<std::string>& mode, std::optional<double> duration,
                                const std::optional<std::string>& temperature, const std::string& extension) {
    // A frame given by its name parts carries no CaptureFile. saveCaptureFile below passes a
    // CaptureFile with empty name parts instead.
    hand({frame, {filter, mode, duration, temperature}, extension, std::nullopt, std::nullopt, {}});
}

void BatchController::saveCaptureFile(const zeta::platform::Data& frame, const std::string& extension,
                                      CaptureFile file) {
    hand({frame, {}, extension, std::nullopt, std::nullopt, file});
}

void BatchController::hand(Handed handed) {
    // index_ counts every frame handed, whether or not it is saved later.
    index_.fetch_add(1);
    // The frame goes where the folder and name pointed when it came, not where they point
    // once the writer reaches it: a frame taken with no folder is not stored in a later one.
    handed.folder = folder();
    handed.nameTemplate = nameTemplate();
    // A call already on the writer queue writes at once, rather than waiting for room that its own
    // queue would have to free.
    if (writer_.isCurrent()) {
        writeFrame(handed);
        return;
    }
    // room_ bounds the frames waiting to be written: the caller blocks here until a queued write
    // signals.
    room_.wait();
    writer_.async([this, handed = std::move(handed)] {
        writeFrame(handed);
        room_.signal();
    });
}

void BatchController::flush() {
    // The empty task returns once every earlier write has run. On the writer queue itself it is
    // skipped, since that queue cannot wait for itself.
    if (!writer_.isCurrent()) writer_.sync([] {});
}

void BatchController::writeFrame(const Handed& handed) {
    const zeta::platform::Data& frame = handed.frame;
    std::optional<std::string> saved;
    std::uint64_t listing = 0;
    bool failed = false;
    {
        std::unique_lock run(runLock_);
        // The listing is read under the lock so the main-queue step can tell whether a new run has
        // replaced this one.
        listing = listing_;
        // Once the run has failed, frames are dropped, but the view is still refreshed.
        if (runFailed_.load()) {
            run.unlock();
            queueRefresh();
            return;
        }
        bool dropped = false;
        // Beside a video a file pairs with no other by its number.
        CaptureFile numbered = handed.file;
        if (ffmpegVideo_ || serVideo_) numbered.shared = false;
        // A file marked besideVideo skips the video and is saved as its own file.
        if ((ffmpegVideo_ || serVideo_) && !handed.file.besideVideo) {
            const VideoFrameOutcome outcome = ffmpegVideo_ ? ffmpegVideo_->add(frame) : serVideo_->add(frame);
            if (outcome == VideoFrameOutcome::Written) savedFrames_.fetch_add(1);
            // Written and NotWritten end the frame here. The other outcomes send it to a numbered
            // file instead.
            if (outcome == VideoFrameOutcome::Written || outcome == VideoFrameOutcome::NotWritten) {
                // The frames before the refused one stay whole in the video; the run ends at it.
                failed = outcome == VideoFrameOutcome::NotWritten && videoRefusedLocked();
                run.unlock();
                if (failed && runFailedHandler_) runFailedHandler_(failure());
                queueRefresh();
                return;
            }
            // WriterUnusable drops the video for the rest of the run. Any other outcome sends only
            // this frame to a file, and dropped makes the log say where it went.
            if (outcome == VideoFrameOutcome::WriterUnusable)
                dropVideoLocked("cannot hold these frames");
            else
                dropped = true;
        }
        // With no folder or no name template when the frame was handed, it is neither saved nor
        // listed.
        if (handed.folder && handed.nameTemplate) {
            const std::string base =
                *handed.folder + "/" + zeta::batch::frameBaseName(*handed.nameTemplate, handed.parts, nameEncoding());
            std::string path;
            // Frames are written one at a time: the run's lock also orders them with close().
            if (saveFile(frame, base, zeta::batch::sanitizedExtension(handed.extension), numbered, path, failed)) {
                // What the video could not take is not lost: it is said where it went.
                if (dropped) log("Frame kept as " + path + " beside the video " + videoPath_);
                saved = std::move(path);
                savedFrames_.fetch_add(1);
                savedFiles_.fetch_add(1);
            }
        }
    }
    // Outside the run's lock: the handler may well close the run.
    if (failed && runFailedHandler_) runFailedHandler_(failure());
    // The list and the current row are changed only on the main queue, where the browsing actions
    // also read them.
    main_.async([this, listing, saved = std::move(saved)] {
        std::uint64_t now;
        {
            std::lock_guard guard(runLock_);
            now = listing_;
        }
        // Example: a frame of the run with listing 3 finishes after openRun has bumped listing_ to
        // 4 and cleared the list; its path is not appended. On a match, current_ moves to the
        // newest file.
        if (saved && listing == now) {
            images_.push_back(*saved);
            current_ = static_cast<std::int64_t>(images_.size()) - 1;
        }
        updateGUI();
    });
}

// The caller holds runLock_, and at least one video writer exists, because the caller just had a
// video take the frame.
bool BatchController::videoRefusedLocked() {
    const std::string reason = ffmpegVideo_ ? ffmpegVideo_->writeError() : serVideo_->writeError();
    return markRunFailed(videoPath_, reason);
}

void BatchController::queueRefresh() {
    main_.async([this] { updateGUI(); });
}

void BatchController::close() {
    // flush() lets every queued frame reach the video before its writer is closed.
    flush();
    std::lock_guard guard(runLock_);
    auto ffmpeg = std::move(ffmpegVideo_);
    auto ser = std::move(serVideo_);
    ffmpegVideo_.reset();
    serVideo_.reset();
    // A SER file with no frames is removed whatever its size, since its header alone is written.
    // An ffmpeg video is removed only while it is empty.
    if (ffmpeg) {
        ffmpeg->close();
        // A video that never received a frame leaves no empty file behind.
        if (!ffmpeg->opened()) removeIfEmpty(videoPath_);
    } else if (ser) {
        ser->close();
        // Nor a header that counts no frame.
        if (ser->frameCount() == 0) ::unlink(videoPath_.c_str());
    }
    videoPath_.clear();
}

void BatchController::updateGUI() {
    if (!view_) return;
    // While a preview runs, the previous, next and show buttons are disabled.
    const bool preview = previewInProgress_ && previewInProgress_();
    const auto count = static_cast<std::int64_t>(images_.size());
    view_->setPreviousButtonEnabled(current_ >= 1 && !preview);
    view_->setShowInFinderButtonEnabled(current_ >= 0 && !preview);
    view_->setNextButtonEnabled(current_ >= 0 && current_ < count - 1 && !preview);
    // Example: with images_ empty and current_ at -1, nothing is highlighted. The check also
    // covers a current_ left past the end of the list.
    view_->reloadTable(current_ < count ? current_ : -1);
}

std::string BatchController::objectValue(std::size_t row) const {
    if (row >= images_.size()) return {};
    return fileNameOf(images_[row]);
}

void BatchController::loadImage(const std::string& path) {
    const auto notice = [this](const std::string& text) {
        if (view_) view_->showLoadNotice(text);
    };
    // Videos are refused by extension before any byte is read.
    if (isVideoPath(path)) {
        log("Can't load " + path + ": it is a video");
        notice(fileNameOf(path) + " is a video: Zeta shows single frames");
        return;
    }
    // The read is bounded by the largest image file size, so a pipe or a huge file is refused
    // rather than read whole.
    const auto file = readWholeFile(path, zeta::platform::kMaxImageFileBytes);
    if (!file.bytes) {
        log("Failed to load image to " + path + file.refusal);
        notice(fileNameOf(path) + (file.refusal.empty() ? std::string(" could not be read") : file.refusal));
        updateGUI();
        return;
    }
    auto image = std::make_shared<Image>(*file.bytes, formatOfPath(path));
    // A size of zero means the image did not decode. A decode warning means it is shown only in
    // part. An empty notice clears what an earlier load said.
    if (image->size() == 0)
        notice("Can't show " + fileNameOf(path) + ": " +
               (image->decodeFailure().empty() ? std::string("its layout is not shown") : image->decodeFailure()));
    else if (!image->decodeWarning().empty())
        notice(fileNameOf(path) + " is shown as far as it goes: " + image->decodeWarning());
    else
        notice({});
    // The handler receives the image even when it failed to decode.
    if (imageHandler_) imageHandler_(std::move(image));
}

void BatchController::tableLoadAction(std::optional<std::int64_t> selectedRow) {
    // A missing, negative or out-of-range row does nothing.
    if (!selectedRow || *selectedRow < 0 || *selectedRow >= static_cast<std::int64_t>(images_.size())) return;
    loadImage(images_[static_cast<std::size_t>(*selectedRow)]);
    current_ = *selectedRow;
    updateGUI();
}

void BatchController::loadAction() {
    if (!view_) return;
    const auto chosen = view_->chooseFile("Select image", folder());
    if (chosen) loadImage(*chosen);
}

void BatchController::previousAction() {
    // Does nothing at the first row or when current_ lies past the list. Otherwise it steps back
    // one row, loads that file and refreshes.
    if (current_ <= 0 || current_ > static_cast<std::int64_t>(images_.size())) return;
    --current_;
    loadImage(images_[static_cast<std::size_t>(current_)]);
    updateGUI();
}

void BatchController::nextAction() {
    // Does nothing on the last row or with no current row. Otherwise it steps forward one row,
    // loads that file and refreshes.
    if (current_ < 0 || current_ >= static_cast<std::int64_t>(images_.size()) - 1) return;
    ++current_;
    loadImage(images_[static_cast<std::size_t>(current_)]);
    updateGUI();
}

void BatchController::tableShowInFinderAction(std::optional<std::int64_t> selectedRow) {
    const auto folder = this->folder();
    // Needs a folder, a view and a row within the list; any of them missing does nothing.
    if (!folder || !view_ || !selectedRow || *selectedRow < 0 ||
        *selectedRow >= static_cast<std::int64_t>(images_.size()))
        return;
    view_->revealFile(images_[static_cast<std::size_t>(*selectedRow)], *folder);
}

void BatchController::revealFailed(const std::string& folder) {
    // Reports, both in the log and as an alert, that no file manager could be started for the
    // folder.
    const std::string reason = "No file manager could be started for " + folder;
    log("Can't show the file: " + reason);
    if (view_) view_->showAlert("Can't show the file", reason + ".");
}

void BatchController::showInFinderAction() {
    const auto folder = this->folder();
    if (!folder || !view_) return;
    // Shows the current file only when current_ is a valid row; otherwise nothing happens.
    if (current_ >= 0 && current_ < static_cast<std::int64_t>(images_.size()))
        view_->revealFile(images_[static_cast<std::size_t>(current_)], *folder);
}
