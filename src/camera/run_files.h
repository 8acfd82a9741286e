#pragma once
// What a capture run's exposures bring to the batch, and what the run saved. An exposure makes
// one file, or a JPEG and a raw file where the camera's image format names both; a camera sends
// the second after it has reported the exposure's end, so the run is over only once every file
// of its last exposure has come. Counts are of frames (exposures), with the files beside them
// where they differ; the rows of a sequence count as one run.
//
// Any thread: files and exposures are reported on the bus queue, the run's end read wherever it
// ends.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeta::camera {

enum class FileKind { Any, Jpeg, Raw };

// The camera settings that hold its image format, in the order they are looked at, and the
// files one exposure makes under the label of the item that is on: a label that joins two
// formats ("RAW + JPEG Fine", "Large fine JPEG + RAW") makes a JPEG and a raw file, in its
// order; any other one file.
inline constexpr std::string_view kImageFormatSettings[] = {"DSLR_COMPRESSION", "CCD_MODE"};
std::vector<FileKind> filesOfImageFormat(std::string_view label);
// The kind of a frame by its format (".jpeg", ".cr2").
FileKind kindOfFormat(std::string_view format);

class RunFiles {
public:
    // What a run saved: frames whose every file was written, the files written, and the frames
    // asked for.
    struct Saved {
        std::int64_t frames = 0;
        std::int64_t files = 0;
        std::int64_t of = 0;
    };

    // A capture batch of `count` frames begins, each exposure making these files. A row of the
    // sequence begun by beginSequence() adds to what the sequence's earlier rows saved.
    void start(std::vector<FileKind> perExposure, std::int64_t count, bool sequenceRow);
    // A sequence of this many frames begins.
    void beginSequence(std::int64_t frames);

    // An exposure was asked for.
    void requested();
    // The camera reported its image format during the run (it may report a change made just
    // before the run only once files have come): every exposure of the run makes these files.
    void formatChanged(std::vector<FileKind> perExposure);
    // A file came (handed to the batch): true when it is the newest exposure's, false for a
    // late file of an earlier one.
    bool came(std::string_view format);
    // Every exposure asked for so far has brought all its files.
    bool complete() const;
    // The first file missing, as "the raw file of frame 2" ("" when none is).
    std::string missing() const;
    // Exposures that have brought all their files.
    std::int64_t framesComplete() const;

    // What the run has saved when the batch has written its first `written` files.
    Saved saved(std::int64_t written) const;
    // The same, once the batch is over: a sequence's next row adds to it.
    Saved finish(std::int64_t written);

    // "2 frames saved (4 files)".
    static std::string savedWords(const Saved& saved);
    // "Stopped after 1 of 3 frames (2 files)".
    static std::string stoppedWords(const Saved& saved);

private:
    struct Exposure {
        std::vector<FileKind> missing;
        std::int64_t files = 0;
        std::int64_t last = -1; // the place of its last file among the run's
    };
    Saved savedLocked(std::int64_t written) const;
    void requestLocked();
    bool fileLocked(FileKind kind);

    mutable std::mutex mutex_;
    std::vector<FileKind> perExposure_;
    std::vector<Exposure> exposures_;
    std::vector<std::optional<FileKind>> events_; // in order: an exposure asked (none), a file
    std::int64_t files_ = 0;
    std::int64_t count_ = 0;
    bool inSequence_ = false; // a sequence has begun, and no run of the window's own since
    bool sequenceRow_ = false;
    Saved sequence_; // what the sequence's earlier rows saved, and its frames
};

} // namespace zeta::camera
