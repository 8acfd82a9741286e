// What a capture run's exposures bring and what it saved: the files an image format makes,
// files that come after their exposure's end or after the next request, a file that never
// comes, a format changed during the run, a stop, and the words for the run, its video and
// the rows of a sequence.

#include "camera/run_files.h"

#include <gtest/gtest.h>

using zeta::camera::FileKind;
using zeta::camera::RunFiles;

namespace {

TEST(RunFiles, AnImageFormatThatJoinsTwoMakesAJpegAndARawFile) {
    const struct {
        const char* label;
        std::vector<FileKind> files;
    } cases[] = {
        {"RAW + JPEG Fine", {FileKind::Raw, FileKind::Jpeg}},
        {"RAW + JPEG", {FileKind::Raw, FileKind::Jpeg}},
        {"Large fine JPEG + RAW", {FileKind::Jpeg, FileKind::Raw}},
        {"S2 JPEG + CR2", {FileKind::Jpeg, FileKind::Raw}},
        {"RAW", {FileKind::Any}},
        {"JPEG Fine", {FileKind::Any}},
        {"6000x4000", {FileKind::Any}},
        {"", {FileKind::Any}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zeta::camera::filesOfImageFormat(c.label), c.files) << c.label;
    EXPECT_EQ(zeta::camera::kindOfFormat(".jpeg"), FileKind::Jpeg);
    EXPECT_EQ(zeta::camera::kindOfFormat(".JPG"), FileKind::Jpeg);
    EXPECT_EQ(zeta::camera::kindOfFormat(".cr2"), FileKind::Raw);
    EXPECT_EQ(zeta::camera::kindOfFormat(".fits"), FileKind::Raw);
}

// Only a camera's raw files alone fill no video: an astronomy camera's raw frames do.
TEST(RunFiles, RawFilesAloneAreRefusedForAVideo) {
    const struct {
        const char* label;
        bool dslr;
        const char* output;
        bool refused;
    } cases[] = {
        {"RAW", true, "SER", true},
        {"RAW", true, "MOV", true},
        {"raw", true, "AVI", true},
        {"RAW", true, "FITS", false},
        {"RAW + JPEG Fine", true, "SER", false},
        {"Large fine JPEG", true, "SER", false},
        {"Fine", true, "SER", false},
        {"RAW 16 1x1", false, "SER", false},
    };
    for (const auto& c : cases) {
        const std::string refusal = zeta::camera::videoRefusal(c.label, "Compression", c.dslr, c.output);
        EXPECT_EQ(!refusal.empty(), c.refused) << c.label << " " << c.output;
    }
    EXPECT_EQ(zeta::camera::videoRefusal("RAW", "Mode", true, "SER"),
              "The camera's raw files cannot go into a video: choose a format with JPEG in Mode, or Numbered files "
              "in Output");
}

// The order the files of a run reach the batch, each with whether the run is then complete,
// and what the run then saved. "ask" asks an exposure, "taken" reports its end Ok, "change:"
// a format the camera reports, "stop"/"stop taken" a stop that ends the run (a body that
// takes the picture its stop ends, or not), "failed" an exposure that failed.
struct Arrival {
    std::string what;
    bool newest = true; // a file: it is the newest exposure's
    bool complete = false;
};

struct OrderCase {
    const char* name;
    std::vector<FileKind> perExposure;
    std::vector<Arrival> arrivals;
    std::string missing;
    std::int64_t frames;
};

class RunFilesOrder : public ::testing::TestWithParam<OrderCase> {};

const std::vector<FileKind> kJpegRaw{FileKind::Jpeg, FileKind::Raw};

std::vector<FileKind> formatOf(const std::string& label) {
    return zeta::camera::filesOfImageFormat(label);
}

TEST_P(RunFilesOrder, EachFileGoesToTheExposureThatTookIt) {
    RunFiles run;
    run.start(GetParam().perExposure, 3, false);
    std::int64_t files = 0;
    for (const Arrival& a : GetParam().arrivals) {
        if (a.what == "ask") {
            run.requested();
        } else if (a.what == "taken") {
            run.taken();
        } else if (a.what == "failed") {
            run.failed();
        } else if (a.what == "stop" || a.what == "stop taken") {
            run.stopped(a.what == "stop taken");
        } else if (a.what.starts_with("change:")) {
            run.formatChanged(formatOf(a.what.substr(7)));
        } else {
            EXPECT_EQ(run.came(a.what).newest, a.newest) << a.what << " as file " << files;
            ++files;
        }
        EXPECT_EQ(run.complete(), a.complete) << a.what << " after " << files << " files";
    }
    EXPECT_EQ(run.missing(), GetParam().missing);
    EXPECT_EQ(run.framesComplete(), GetParam().frames);
    EXPECT_EQ(run.saved({files, files}).frames, GetParam().frames);
    EXPECT_EQ(run.saved({files, files}).files, files);
}

INSTANTIATE_TEST_SUITE_P(
    RunFiles, RunFilesOrder,
    ::testing::Values(
        // The raw after the exposure's end, before the next request.
        OrderCase{"JpegThenRaw",
                  kJpegRaw,
                  {{"ask"}, {".jpeg"}, {"taken"}, {".cr2", true, true}, {"ask"}, {".jpeg"}, {".cr2", true, true}},
                  "",
                  2},
        // The raw of the first exposure after the second was asked for: still the first's.
        OrderCase{"LateRawAfterTheNextRequest",
                  kJpegRaw,
                  {{"ask"}, {".jpeg"}, {"ask"}, {".nef", false}, {".jpeg"}, {".nef", true, true}},
                  "",
                  2},
        OrderCase{"RawFirst", {FileKind::Raw, FileKind::Jpeg}, {{"ask"}, {".arw"}, {".jpeg", true, true}}, "", 1},
        OrderCase{"TheLastRawNeverComes",
                  kJpegRaw,
                  {{"ask"}, {".jpeg"}, {".cr2", true, true}, {"ask"}, {".jpeg"}},
                  "the raw file of frame 2",
                  1},
        // A raw lost in the middle is the one named, not the next exposure's.
        OrderCase{"ARawLostBetweenTwoExposures",
                  kJpegRaw,
                  {{"ask"}, {".jpeg"}, {"ask"}, {".jpeg"}, {".cr2"}},
                  "the raw file of frame 1",
                  1},
        OrderCase{"OneFileOfAnyKind", {}, {{"ask"}, {".fits", true, true}, {"ask"}}, "the file of frame 2", 1},
        // A second file where one was expected goes with the newest exposure, owed nothing.
        OrderCase{"AFileNotExpected", {FileKind::Any}, {{"ask"}, {".jpeg", true, true}, {".dng", true, true}}, "", 1},
        // The format changed from outside after two exposures: those owe what they were taken
        // under, the later ones the new format's files.
        OrderCase{"AFormatChangedBetweenExposures",
                  {},
                  {{"ask"},
                   {".jpeg", true, true},
                   {"ask"},
                   {".jpeg", true, true},
                   {"change:RAW + JPEG Fine", true, true},
                   {"ask"},
                   {".jpeg"},
                   {".nef", true, true}},
                  "",
                  3},
        // Reported while the newest exposure had brought nothing: its files say which it was
        // taken under, the larger first.
        OrderCase{
            "AReportCrossingARequestTakenUnderTheNewFormat",
            {},
            {{"ask"}, {".jpeg", true, true}, {"ask"}, {"change:RAW + JPEG Fine"}, {".jpeg"}, {".nef", true, true}},
            "",
            2},
        OrderCase{"AReportCrossingARequestTakenUnderTheOldFormat",
                  {},
                  {{"ask"},
                   {".jpeg", true, true},
                   {"ask"},
                   {"change:RAW + JPEG Fine"},
                   {".jpeg"},
                   {"ask"},
                   {".jpeg"},
                   {".nef", true, true}},
                  "",
                  3},
        OrderCase{"AFormatChangedToOneFile",
                  kJpegRaw,
                  {{"ask"},
                   {".jpeg"},
                   {".cr2", true, true},
                   {"change:JPEG Fine", true, true},
                   {"ask"},
                   {".jpeg", true, true}},
                  "",
                  2},
        // A stop between an exposure's files: the raw of the exposure taken is still owed.
        OrderCase{"AStopBetweenAnExposuresFiles",
                  kJpegRaw,
                  {{"ask"}, {".jpeg"}, {"taken"}, {"stop"}, {".cr2", true, true}},
                  "",
                  1},
        // A stop during an exposure: a body that closes its shutter on it sends its files...
        OrderCase{"AStopDuringAnExposureTheBodyTakes",
                  kJpegRaw,
                  {{"ask"}, {".jpeg"}, {".cr2", true, true}, {"ask"}, {"stop taken"}, {".jpeg"}, {".cr2", true, true}},
                  "",
                  2},
        // ...a camera that aborts it owes nothing for it.
        OrderCase{"AStopDuringAnExposureCutShort",
                  kJpegRaw,
                  {{"ask"}, {".jpeg"}, {".cr2", true, true}, {"ask"}, {"stop", true, true}},
                  "",
                  1},
        OrderCase{"AFailedExposureOwesNothing",
                  kJpegRaw,
                  {{"ask"}, {".jpeg"}, {".cr2", true, true}, {"ask"}, {"failed", true, true}},
                  "",
                  1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunFiles, ARequestDroppedAfterAllOwesNothing) {
    RunFiles run;
    run.start({}, 2, false);
    run.requested();
    run.came(".jpeg");
    run.requested();
    EXPECT_FALSE(run.complete());
    run.unrequested();
    EXPECT_TRUE(run.complete());
    EXPECT_EQ(run.framesComplete(), 1);
}

TEST(RunFiles, FramesSavedAreThoseWhoseFilesWereAllStored) {
    RunFiles run;
    run.start(kJpegRaw, 3, false);
    for (int i = 0; i < 3; ++i) {
        run.requested();
        run.came(".jpeg");
        run.came(".cr2");
    }
    // The batch stopped writing at the fourth file (a full disk): frame 2 lost its raw.
    const RunFiles::Saved saved = run.saved({3, 3});
    EXPECT_EQ(saved.frames, 1);
    EXPECT_EQ(saved.files, 3);
    EXPECT_EQ(saved.of, 3);
    EXPECT_EQ(RunFiles::savedWords(saved), "1 frame saved (3 files)");
    EXPECT_EQ(RunFiles::stoppedWords(saved), "Stopped after 1 of 3 frames (3 files)");
    EXPECT_EQ(RunFiles::savedWords(run.saved({6, 6})), "3 frames saved (6 files)");
    // One file a frame says no files.
    EXPECT_EQ(RunFiles::savedWords({2, 2, 2}), "2 frames saved");
    EXPECT_EQ(RunFiles::savedWords({0, 1, 1}), "0 frames saved (1 file)");
    EXPECT_EQ(RunFiles::stoppedWords({1, 1, 20}), "Stopped after 1 of 20 frames");
}

// A video's frames are its exposures; what it could not hold is told as files beside it.
TEST(RunFiles, AVideoCountsItsExposuresAndTheFilesBesideIt) {
    RunFiles run;
    run.start(kJpegRaw, 5, false, true);
    for (int i = 0; i < 5; ++i) {
        run.requested();
        run.came(".jpeg");
        run.came(".cr2");
    }
    // Each exposure's JPEG in the video and its raw beside it: ten items, five of them files.
    EXPECT_EQ(RunFiles::savedWords(run.saved({10, 5})), "5 frames saved (5 files beside the video)");
    EXPECT_EQ(RunFiles::stoppedWords(run.saved({4, 2})), "Stopped after 2 of 5 frames (2 files beside the video)");
    RunFiles jpegs;
    jpegs.start({}, 3, false, true);
    for (int i = 0; i < 3; ++i) {
        jpegs.requested();
        jpegs.came(".jpeg");
    }
    EXPECT_EQ(RunFiles::savedWords(jpegs.saved({3, 0})), "3 frames saved");
}

TEST(RunFiles, AFileIsNamedByWhatItIsToTheRun) {
    RunFiles numbered;
    numbered.start({}, 1, false);
    RunFiles pairs;
    pairs.start(kJpegRaw, 1, false);
    RunFiles video;
    video.start(kJpegRaw, 1, false, true);
    const struct {
        const RunFiles& run;
        const char* path;
        const char* words;
    } cases[] = {
        {numbered, "/f/IMG_001.cr2", "a frame"}, {numbered, "/f/IMG_001.jpeg", "a frame"},
        {pairs, "/f/IMG_001.cr2", "a raw file"}, {pairs, "/f/IMG_001.jpeg", "a JPEG"},
        {video, "/f/IMG_001.ser", "a frame"},    {video, "/f/IMG_001.MOV", "a frame"},
        {video, "/f/IMG_001.cr2", "a raw file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.run.fileWords(c.path), c.words) << c.path;
}

TEST(RunFiles, TheRowsOfASequenceCountAsOneRun) {
    RunFiles run;
    run.beginSequence(8);
    EXPECT_FALSE(run.continuesSequence());
    const auto row = [&](std::int64_t count, std::int64_t taken) {
        run.start({}, count, true);
        for (std::int64_t i = 0; i < taken; ++i) {
            run.requested();
            run.came(".jpeg");
        }
        return run.finish({taken, taken});
    };
    row(3, 3);
    EXPECT_TRUE(run.continuesSequence());
    row(3, 3);
    EXPECT_EQ(RunFiles::savedWords(row(2, 2)), "8 frames saved");

    // A row whose end is made twice (the abort and the exposure it cut short) says the same.
    run.beginSequence(8);
    EXPECT_FALSE(run.continuesSequence());
    row(3, 3);
    const RunFiles::Saved stopped = row(3, 1);
    EXPECT_EQ(RunFiles::stoppedWords(stopped), "Stopped after 4 of 8 frames");
    EXPECT_EQ(RunFiles::stoppedWords(run.finish({0, 0})), "Stopped after 4 of 8 frames");
    EXPECT_EQ(RunFiles::stoppedWords(run.saved({0, 0})), "Stopped after 4 of 8 frames");

    // A capture of the window's own after a sequence counts for itself.
    run.start({}, 2, false);
    EXPECT_FALSE(run.continuesSequence());
    run.requested();
    run.came(".jpeg");
    EXPECT_EQ(RunFiles::stoppedWords(run.finish({1, 1})), "Stopped after 1 of 2 frames");
    // A row without a sequence begun counts for itself too.
    EXPECT_EQ(RunFiles::savedWords(row(3, 3)), "3 frames saved");
}

} // namespace
