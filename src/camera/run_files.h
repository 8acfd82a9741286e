#pragma once
// What a capture run's exposures bring to the batch, and what the run saved. An exposure makes
// one file, or a JPEG and a raw file where the camera's image format names both; a camera sends
// the second after it has reported the exposure's end, so the run is over only once every file
// of every exposure the camera took has come, also when it was stopped. Each exposure owes the
// files of the format it was taken under, and its files come before the next exposure's. Counts
// are of frames (exposures), with the files beside them where they differ; the rows of a
// sequence count as one run.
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

// The camera settings that hold its image format, in the order they are looked at, with the
// label of the window's popup for each, and the files one exposure makes under the label of
// the item that is on: a label that joins two formats ("RAW + JPEG Fine", "Large fine JPEG +
// RAW") makes a JPEG and a raw file, in its order; any other one file.
struct ImageFormatSetting {
    std::string_view property;
    std::string_view popup;
};
inline constexpr ImageFormatSetting kImageFormatSettings[] = {{"DSLR_COMPRESSION", "Compression"},
                                                              {"CCD_MODE", "Mode"}};
std::vector<FileKind> filesOfImageFormat(std::string_view label);
// The kind of a frame by its format (".jpeg", ".cr2").
FileKind kindOfFormat(std::string_view format);
// Why a run of a camera with DSLR settings whose image format has this label cannot put any
// frame into a video of this output ("SER", "AVI", "MOV"; anything else is numbered files),
// set in the popup of that label: a camera's raw files are no video frames. "" when it can.
std::string videoRefusal(std::string_view label, std::string_view popup, bool dslr, std::string_view output);

class RunFiles {
public:
    // What a run saved: frames whose every file was stored, the numbered files written (in a
    // video run those beside the video), and the frames asked for.
    struct Saved {
        std::int64_t frames = 0;
        std::int64_t files = 0;
        std::int64_t of = 0;
        bool video = false;
    };
    // What the batch has stored of the run: every file or video frame, in the order handed
    // over (it stops at the first it could not store), and of them the numbered files.
    struct Stored {
        std::int64_t items = 0;
        std::int64_t files = 0;
    };
    // Where a file that came stands.
    struct Came {
        std::int64_t exposure = 0; // its exposure, counted from 0 in the run
        bool newest = true;        // it is the newest exposure's
        bool shared = false;       // its exposure brings more than one file
    };

    // A capture batch of `count` frames begins, each exposure making these files, into a video
    // or numbered files. A row of the sequence begun by beginSequence() adds to what the
    // sequence's earlier rows saved.
    void start(std::vector<FileKind> perExposure, std::int64_t count, bool sequenceRow, bool video = false);
    // A sequence of this many frames begins.
    void beginSequence(std::int64_t frames);
    // A row of the sequence has ended: the next row continues what the sequence saved.
    bool continuesSequence() const;

    // An exposure was asked for; unrequested(): the request was dropped after all.
    void requested();
    void unrequested();
    // The newest exposure ended Ok: the camera took it.
    void taken();
    // The newest exposure failed: unless it brought a file it was not taken and owes nothing.
    void failed();
    // A stop ended the run: an exposure still under way is one the camera takes when
    // stoppedTaken (a body that closes its shutter on a stop), else it was cut short.
    void stopped(bool stoppedTaken);
    // The camera reported its image format during the run: exposures asked from now on make
    // these files, and so may the newest, which may have crossed the report without a file yet
    // (its files decide which it was taken under).
    void formatChanged(std::vector<FileKind> perExposure);
    // A file came (handed to the batch).
    Came came(std::string_view format);
    // Every exposure asked for so far has brought all its files.
    bool complete() const;
    // The first file missing, as "the raw file of frame 2" ("" when none is).
    std::string missing() const;
    // What the file at this path is to the run, for a sentence: "a raw file" or "a JPEG" where
    // an exposure brings more than one file or the file is kept beside the run's video, else
    // "a frame" (the video's own file among them).
    std::string fileWords(std::string_view path) const;
    // Exposures that have brought all their files.
    std::int64_t framesComplete() const;

    // What the run has saved when the batch has stored this much of it.
    Saved saved(Stored stored) const;
    // The same, once the batch is over: a sequence's next row adds to it. A second call for the
    // same run gives the same.
    Saved finish(Stored stored);

    // "2 frames saved (4 files)".
    static std::string savedWords(const Saved& saved);
    // "Stopped after 1 of 3 frames (2 files)".
    static std::string stoppedWords(const Saved& saved);

private:
    struct Exposure {
        std::vector<FileKind> owed; // the files of the format it was taken under
        std::vector<FileKind> missing;
        std::vector<FileKind> received;
        std::optional<std::vector<FileKind>> otherwise; // the format it may have been taken under instead
        std::int64_t files = 0;
        std::int64_t last = -1; // the place of its last file among the run's
        bool taken = false;
    };
    Saved savedLocked(Stored stored) const;
    // The exposure is past: a later one has brought a file.
    static void pass(Exposure& exposure);

    mutable std::mutex mutex_;
    std::vector<FileKind> perExposure_;
    std::vector<Exposure> exposures_;
    std::size_t current_ = 0; // the exposure files come for now; those before it are past
    std::int64_t files_ = 0;
    std::int64_t count_ = 0;
    bool video_ = false;
    bool finished_ = false;
    Saved finishedWith_;
    bool inSequence_ = false; // a sequence has begun, and no run of the window's own since
    bool sequenceRow_ = false;
    int rowsEnded_ = 0; // rows of the sequence that have ended
    Saved sequence_;    // what the sequence's earlier rows saved, and its frames
};

} // namespace zeta::camera
