/*
 * Drives ExposureFiles through scripted sequences of exposure starts and file arrivals and checks
 * how each arriving file is routed. Each Start step calls started with whether the format is a
 * pair. Each File step calls came with raw and running, then compares the returned image dialect
 * with the expected one and the optional dialect whose exposure that file ends. After the last
 * step, indiWaiting is checked once. Each case builds a fresh ExposureFiles, so no state carries
 * from one case to the next.
 */
#include "ccd_ica/exposure_files.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace {

// One step of a night: an exposure asked for (its format a pair or not), or a file that came
// (raw or not) while an exposure ran or not, with who must hear it and whose exposure it ends.
struct Step {
    // The kind picks which of started or came the loop calls, and the loop reads flag as "pair" or
    // "raw" accordingly.
    enum { Start, File } kind;
    bool flag;    // Start: a pair; File: raw
    bool running; // File: an exposure asked for has not ended
    // These defaults matter only for Start steps, whose image and end the loop never compares.
    indigo_dialect image = INDIGO_EVERY_DIALECT;
    std::optional<indigo_dialect> end = std::nullopt;
};

Step start(bool pair) {
    // A Start step leaves running false and image and end at their defaults; the loop reaches
    // continue before reading any of them.
    return {Step::Start, pair, false};
}
Step file(bool raw, bool running, indigo_dialect image, std::optional<indigo_dialect> end) {
    return {Step::File, raw, running, image, end};
}

constexpr auto every = INDIGO_EVERY_DIALECT;
constexpr auto bus = INDIGO_BUS_DIALECT;
constexpr auto indi = INDIGO_INDI_DIALECT;
// These named values let the case tables read as words: raw and jpeg fill flag, while running and
// ended fill running.
constexpr bool raw = true, jpeg = false, running = true, ended = false;

TEST(ExposureFiles, EachFileToItsDialectsAndEachEndWithItsFile) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool indiWaiting; // at the end
    };
    const Case cases[] = {
        {"one file",
         {start(false), file(jpeg, running, every, every), start(false), file(raw, running, every, every)},
         false},
        {"JPEG then raw: the bus ends with the JPEG, INDI with the raw",
         {start(true), file(jpeg, running, bus, bus), file(raw, ended, every, indi)},
         false},
        {"raw then JPEG: both end with the raw, the JPEG is the bus's",
         {start(true), file(raw, running, every, every), file(jpeg, ended, bus, std::nullopt)},
         false},
        {"the raw still to come", {start(true), file(jpeg, running, bus, bus)}, true},
        {"the next exposure asked for before the raw came: the raw does not end it",
         {start(true), file(jpeg, running, bus, bus), start(true), file(raw, running, every, indi),
          file(jpeg, running, bus, bus), file(raw, ended, every, indi)},
         false},
        {"the next exposure asked for before the JPEG came: the JPEG does not end it",
         {start(true), file(raw, running, every, every), start(true), file(jpeg, running, bus, std::nullopt),
          file(raw, running, every, every)},
         false},
        {"live view between exposures",
         {start(false), file(jpeg, running, every, every), file(jpeg, ended, every, std::nullopt)},
         false},
        {"one file again: a pair's file still awaited is given up",
         {start(true), file(jpeg, running, bus, bus), start(false), file(jpeg, running, every, every)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExposureFiles files;
        int n = 0;
        for (const Step& step : c.steps) {
            // Steps are numbered from 1, so a failed expectation names both the case and the step
            // within it.
            SCOPED_TRACE(++n);
            if (step.kind == Step::Start) {
                files.started(step.flag);
                continue;
            }
            const ExposureFiles::File got = files.came(step.flag, step.running);
            EXPECT_EQ(got.image, step.image);
            EXPECT_EQ(got.end, step.end);
        }
        // This is checked only after the whole sequence. For example, "the raw still to come" ends
        // on a pair's JPEG with no raw, so it expects true.
        EXPECT_EQ(files.indiWaiting(), c.indiWaiting);
    }
}

} // namespace
