// What a capture run's exposures bring and what it saved: the files an image format makes,
// files that come after their exposure's end or after the next request, a file that never
// comes, and the words for the run and for the rows of a sequence.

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

// The order the files of two exposures reach the batch, each with whether the run is then
// complete, and what the run then saved.
struct Arrival {
    const char* what; // "ask" an exposure, or a file's format
    bool newest;      // a file: it is the newest exposure's
    bool complete;
};

struct OrderCase {
    const char* name;
    std::vector<FileKind> perExposure;
    std::vector<Arrival> arrivals;
    std::string missing;
    std::int64_t frames;
};

class RunFilesOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(RunFilesOrder, EachFileGoesToItsExposure) {
    RunFiles run;
    run.start(GetParam().perExposure, 2, false);
    std::int64_t files = 0;
    for (const Arrival& a : GetParam().arrivals) {
        if (std::string(a.what) == "ask") {
            run.requested();
        } else {
            EXPECT_EQ(run.came(a.what), a.newest) << a.what << " as file " << files;
            ++files;
        }
        EXPECT_EQ(run.complete(), a.complete) << a.what << " after " << files << " files";
    }
    EXPECT_EQ(run.missing(), GetParam().missing);
    EXPECT_EQ(run.framesComplete(), GetParam().frames);
    EXPECT_EQ(run.saved(files).frames, GetParam().frames);
    EXPECT_EQ(run.saved(files).files, files);
}

const std::vector<FileKind> kJpegRaw{FileKind::Jpeg, FileKind::Raw};

INSTANTIATE_TEST_SUITE_P(RunFiles, RunFilesOrder,
                         ::testing::Values(
                             // The raw after the exposure's end, before the next request.
                             OrderCase{"JpegThenRaw",
                                       kJpegRaw,
                                       {{"ask", false, false},
                                        {".jpeg", true, false},
                                        {".cr2", true, true},
                                        {"ask", false, false},
                                        {".jpeg", true, false},
                                        {".cr2", true, true}},
                                       "",
                                       2},
                             // The raw of the first exposure after the second was asked for: still the first's.
                             OrderCase{"LateRawAfterTheNextRequest",
                                       kJpegRaw,
                                       {{"ask", false, false},
                                        {".jpeg", true, false},
                                        {"ask", false, false},
                                        {".nef", false, false},
                                        {".jpeg", true, false},
                                        {".nef", true, true}},
                                       "",
                                       2},
                             OrderCase{"RawFirst",
                                       {FileKind::Raw, FileKind::Jpeg},
                                       {{"ask", false, false}, {".arw", true, false}, {".jpeg", true, true}},
                                       "",
                                       1},
                             OrderCase{"TheLastRawNeverComes",
                                       kJpegRaw,
                                       {{"ask", false, false},
                                        {".jpeg", true, false},
                                        {".cr2", true, true},
                                        {"ask", false, false},
                                        {".jpeg", true, false}},
                                       "the raw file of frame 2",
                                       1},
                             OrderCase{"OneFileOfAnyKind",
                                       {},
                                       {{"ask", false, false}, {".fits", true, true}, {"ask", false, false}},
                                       "the file of frame 2",
                                       1},
                             // A second file where one was expected goes with the newest exposure, owed nothing.
                             OrderCase{"AFileNotExpected",
                                       {FileKind::Any},
                                       {{"ask", false, false}, {".jpeg", true, true}, {".dng", true, true}},
                                       "",
                                       1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A format picked just before the run reaches the camera first, but its report may come only
// once files have come: every exposure of the run makes the files of the format reported.
TEST(RunFiles, AFormatReportedDuringTheRunCountsForEveryExposure) {
    RunFiles run;
    run.start({}, 2, false);
    run.requested();
    run.came(".jpeg");
    run.requested();
    // The first exposure's raw, taken at first for the second's one file.
    EXPECT_TRUE(run.came(".nef"));
    EXPECT_TRUE(run.came(".jpeg"));
    EXPECT_TRUE(run.complete());
    run.formatChanged(kJpegRaw);
    EXPECT_FALSE(run.complete());
    EXPECT_EQ(run.missing(), "the raw file of frame 2");
    EXPECT_EQ(run.framesComplete(), 1);
    EXPECT_TRUE(run.came(".nef"));
    EXPECT_TRUE(run.complete());
    EXPECT_EQ(run.framesComplete(), 2);
}

TEST(RunFiles, FramesSavedAreThoseWhoseFilesWereAllWritten) {
    RunFiles run;
    run.start(kJpegRaw, 3, false);
    for (int i = 0; i < 3; ++i) {
        run.requested();
        run.came(".jpeg");
        run.came(".cr2");
    }
    // The batch stopped writing at the fourth file (a full disk): frame 2 lost its raw.
    const RunFiles::Saved saved = run.saved(3);
    EXPECT_EQ(saved.frames, 1);
    EXPECT_EQ(saved.files, 3);
    EXPECT_EQ(saved.of, 3);
    EXPECT_EQ(RunFiles::savedWords(saved), "1 frame saved (3 files)");
    EXPECT_EQ(RunFiles::stoppedWords(saved), "Stopped after 1 of 3 frames (3 files)");
    EXPECT_EQ(RunFiles::savedWords(run.saved(6)), "3 frames saved (6 files)");
    // One file a frame says no files.
    EXPECT_EQ(RunFiles::savedWords({2, 2, 2}), "2 frames saved");
    EXPECT_EQ(RunFiles::savedWords({0, 1, 1}), "0 frames saved (1 file)");
    EXPECT_EQ(RunFiles::stoppedWords({1, 1, 20}), "Stopped after 1 of 20 frames");
}

TEST(RunFiles, TheRowsOfASequenceCountAsOneRun) {
    RunFiles run;
    run.beginSequence(8);
    const auto row = [&](std::int64_t count, std::int64_t taken) {
        run.start({}, count, true);
        for (std::int64_t i = 0; i < taken; ++i) {
            run.requested();
            run.came(".jpeg");
        }
        return run.finish(taken);
    };
    row(3, 3);
    row(3, 3);
    EXPECT_EQ(RunFiles::savedWords(row(2, 2)), "8 frames saved");

    run.beginSequence(8);
    row(3, 3);
    const RunFiles::Saved stopped = row(3, 1);
    EXPECT_EQ(RunFiles::stoppedWords(stopped), "Stopped after 4 of 8 frames");

    // A capture of the window's own after a sequence counts for itself.
    run.start({}, 2, false);
    run.requested();
    run.came(".jpeg");
    EXPECT_EQ(RunFiles::stoppedWords(run.finish(1)), "Stopped after 1 of 2 frames");
    // A row without a sequence begun counts for itself too.
    EXPECT_EQ(RunFiles::savedWords(row(3, 3)), "3 frames saved");
}

} // namespace
