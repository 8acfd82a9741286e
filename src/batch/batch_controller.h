#pragma once
// BatchController: keeps every frame of a capture run, as one numbered file per frame in the
// frame's own format or as one SER, AVI or MOV video per run ("outputFormat"), and browses
// the files the run saved (previous, next, reveal, load any file into the image window).
//
// Threads
// - open(), updateGUI(), the table's data source and the actions: main thread.
// - saveFrame(): the thread that delivers the frame (the bus queue). It hands the frame to the
//   controller's writer queue, which writes the frames in order while the next one is being
//   taken; once kFramesAhead frames wait there, saveFrame() waits for room (no frame is ever
//   dropped to keep up). The list of saved files and `current` change only on the main queue,
//   in a task the writer queues, so the table never sees a list being changed.
// - close(): any thread; idempotent. It returns once every frame handed over before it is
//   written, so a frame is never handed to a video being finished. Called from the run-failed
//   handler (the writer's own thread), it does not wait for the frames behind the failed one:
//   the failed run drops them.
// - flush(): any thread but the writer's; returns once every frame handed over is written.
//   The capture engine calls it before each next exposure, so that a frame that cannot be
//   saved ends the run there.
//
// The capture engine hands each file with its place among its exposure's files
// (saveCaptureFile()): the files of one exposure share one number, and a file the run's video
// cannot hold (a camera's raw file beside its JPEG, or any frame the video drops) is kept
// beside the video as a numbered file, said in the log.
//
// Failures: a name is reserved by creating its file exclusively, so a frame never
// overwrites a file. A folder that refuses a file (not writable, disk full) gives one line
// naming the path and the error; a partly written file is removed, the run is marked failed
// (runFailed(), and the run-failed handler is called once, told the file and the reason),
// and the run's later frames are counted but not written. A video that refuses a frame
// fails the run the same way; it keeps the frames before it and is finished by close(). All
// 999 names taken is logged for each frame it drops.
//
// Lifetime: one instance, made and destroyed on the main thread after the frames stop.

#include "Common/base_controller.h"
#include "Common/main_hop.h"
#include "batch/batch_naming.h"
#include "platform/dispatch.h"
#include "platform/image/data.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class BatchView;
class FFMPEG;
class Image;
class SER;

namespace zeta::platform {
class UserDefaults;
}

class BatchController : public BaseController {
public:
    // Reads its settings from the store given (the application's own by default).
    explicit BatchController(zeta::platform::UserDefaults* defaults = nullptr);
    ~BatchController() override;

    // --- Outlets (main thread) -----------------------------------------------------------
    void setView(BatchView* view) { view_ = view; }
    // The image window's image setter: receives each loaded file.
    using ImageHandler = std::function<void(std::shared_ptr<Image>)>;
    void setImageHandler(ImageHandler handler) { imageHandler_ = std::move(handler); }
    // The camera window's previewInProgress; no preview when unset.
    void setPreviewInProgress(std::function<bool()> preview) { previewInProgress_ = std::move(preview); }
    // Called once per run, on the thread that found it, when the run cannot save any more
    // (the capture engine ends the run in Alert), with failure() as it then is. Set before
    // runs start.
    using RunFailedHandler = std::function<void(const std::string& failure)>;
    void setRunFailedHandler(RunFailedHandler handler) { runFailedHandler_ = std::move(handler); }

    // --- Fields --------------------------------------------------------------------------
    std::optional<std::string> folder() const;
    void setFolder(std::optional<std::string> folder);
    std::optional<std::string> nameTemplate() const;
    void setNameTemplate(std::optional<std::string> nameTemplate);
    std::int64_t index() const { return index_.load(); }
    void setIndex(std::int64_t index) { index_.store(index); }
    // Main thread.
    const std::vector<std::string>& images() const { return images_; }
    std::int64_t current() const { return current_; }
    // The run writes a video.
    bool hasVideo() const;
    // The run met a folder that refuses its files; cleared by open().
    bool runFailed() const { return runFailed_.load(); }
    // Frames of the run written whole (files, or frames of its video); cleared by open().
    std::int64_t savedFrames() const { return savedFrames_.load(); }
    // Of them, the numbered files (in a video run, those kept beside the video).
    std::int64_t savedFiles() const { return savedFiles_.load(); }
    // What the run could not save and why: the file's path, ": ", the reason in words ("" while
    // the run has not failed).
    std::string failure() const;
    // The path of the file the run could not save ("" while it has not failed).
    std::string failedPath() const;

    // --- Settings (no operation writes them; the camera window's capture group may) --------
    std::string outputFormat() const;
    void setOutputFormat(const std::string& format);
    zeta::batch::NameEncoding nameEncoding() const;
    void setEncodeFilter(bool on);
    void setEncodeMode(bool on);
    void setEncodeDuration(bool on);
    void setEncodeTemperature(bool on);

    // --- Run -----------------------------------------------------------------------------
    virtual void updateGUI();
    virtual void open();
    // The bytes must be the frame's own, as its update event delivered them
    // (INDIGO::BLOBItem::eventValue(), which a busy decode does not leave empty).
    virtual void saveFrame(const zeta::platform::Data& frame, const std::optional<std::string>& filter,
                           const std::optional<std::string>& mode, std::optional<double> duration,
                           const std::optional<std::string>& temperature, const std::string& extension);
    virtual void close();
    void flush();
    // As open(), for a run that goes on from the last (the next row of a sequence): the files
    // listed stay, and the new ones are added below them.
    void openContinued();

    // Where a file of a capture stands among the files of its exposure.
    struct CaptureFile {
        std::int64_t exposure = -1; // its exposure in the run; -1: a file of its own
        bool shared = false;        // the exposure brings more files: they share one number
        bool besideVideo = false;   // never for the run's video: kept beside it as a numbered file
    };
    // saveFrame() without the optional name parts, for a file of a capture run (bus queue).
    void saveCaptureFile(const zeta::platform::Data& frame, const std::string& extension, CaptureFile file);

    // Frames handed over and not yet written, at most, before saveFrame() waits.
    static constexpr long kFramesAhead = 2;

    // --- Table data source (main thread) -------------------------------------------------
    std::size_t numberOfRows() const { return images_.size(); }
    // The file name of the row's path.
    std::string objectValue(std::size_t row) const;

    // --- Actions (main thread) -----------------------------------------------------------
    // A click on a table row (none: no row selected).
    void tableLoadAction(std::optional<std::int64_t> selectedRow);
    // Any other load control: the open panel.
    void loadAction();
    void previousAction();
    void nextAction();
    // The table's reveal gesture, on its selected row.
    void tableShowInFinderAction(std::optional<std::int64_t> selectedRow);
    // Any other reveal control: the current entry.
    void showInFinderAction();
    // No file viewer could show the folder: said on the window and in the log.
    void revealFailed(const std::string& folder);

private:
    void log(const std::string& text) const;
    void loadImage(const std::string& path);
    // True for the first failure of the run, whose failure() it keeps.
    bool markRunFailed(const std::string& path, const std::string& reason);
    void failRun(const std::string& path, const std::string& reason);
    void openRun(bool keepListed);
    // A frame as saveFrame() hands it to the writer.
    struct Handed {
        zeta::platform::Data frame;
        zeta::batch::NameParts parts;
        std::string extension;
        std::optional<std::string> folder;
        std::optional<std::string> nameTemplate;
        CaptureFile file;
    };
    void hand(Handed handed);
    void writeFrame(const Handed& handed);
    // The numbered file's name, reserved: shared with the other files of its exposure.
    zeta::batch::Reservation reserveFile(const std::string& base, const std::string& extension,
                                         const CaptureFile& file);
    bool saveFile(const zeta::platform::Data& frame, const std::string& base, const std::string& extension,
                  const CaptureFile& file, std::string& savedPath, bool& failed);
    // The run's video refused a frame: the run fails (true the first time).
    bool videoRefusedLocked();
    void queueRefresh();
    void dropVideoLocked(const std::string& why);
    zeta::platform::UserDefaults& defaults() const;

    zeta::platform::UserDefaults* defaults_;
    BatchView* view_ = nullptr;
    ImageHandler imageHandler_;
    std::function<bool()> previewInProgress_;
    RunFailedHandler runFailedHandler_;

    mutable std::mutex fieldsLock_; // folder and template, set on main, read by saveFrame
    std::optional<std::string> folder_;
    std::optional<std::string> nameTemplate_;
    std::atomic<std::int64_t> index_{0};

    // Main thread only.
    std::vector<std::string> images_;
    std::int64_t current_ = -1;

    // The run: its writers, and the listing that tells its saved files from those of a later
    // run with a list of its own (a run that goes on from the last keeps the listing).
    mutable std::mutex runLock_;
    std::shared_ptr<FFMPEG> ffmpegVideo_;
    std::shared_ptr<SER> serVideo_;
    std::string videoPath_;
    std::uint64_t listing_ = 0;
    std::atomic<bool> runFailed_{false};
    std::atomic<std::int64_t> savedFrames_{0};
    std::atomic<std::int64_t> savedFiles_{0};
    std::map<std::int64_t, int> exposureNumbers_; // the number each recent exposure's files share
    std::string failure_;                         // guarded by failureLock_
    std::string failedPath_;
    mutable std::mutex failureLock_;

    zeta::common::MainHop main_;

    // Last: destroyed first, it writes what is left before the members its tasks use go
    // (main_ among them: the writer's main-queue work goes through it).
    dispatch::Semaphore room_{kFramesAhead};
    dispatch::SerialQueue writer_{"batch frame writer"};
};
