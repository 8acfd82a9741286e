// How frames and videos are named: the template rules, the numbering, and what a name can't hold.

#include "batch_test_support.h"

#include <csignal>
#include <sys/resource.h>

namespace {

// One naming case: the template, the parts handed to saveFrame, whether the temperature part is
// switched on, the extension, and the names the two saved frames must get, in save order.
struct NamingCase {
    const char* title;
    std::string nameTemplate;
    zeta::batch::NameParts parts;
    bool temperatureOn;
    std::string extension;
    std::vector<std::string> expected; // two frames saved
};

// Parts are joined to the template with underscores, and spaces, slashes and control characters
// become underscores, even in the extension. Under one second the duration gets four decimals
// (0.25 gives 0.2500s); 1 and 30 give 1s and 30s. Filter, mode and duration appear without being
// switched on here, while temperature needs setEncodeTemperature. The three-digit number comes
// last, so an empty template still gives _001.fits.
TEST_F(BatchTest, FramesAreNamedByTheTemplateRules) {
    const std::vector<NamingCase> cases = {
        {"all four parts",
         "IMG",
         {"Red", "RAW 16", 0.5, "-10"},
         true,
         ".fits",
         {"IMG_Red_RAW_16_0.5000s_-10_001.fits", "IMG_Red_RAW_16_0.5000s_-10_002.fits"}},
        {"temperature off by default",
         "IMG",
         {"Red", "RAW 16", 0.5, "-10"},
         false,
         ".fits",
         {"IMG_Red_RAW_16_0.5000s_001.fits", "IMG_Red_RAW_16_0.5000s_002.fits"}},
        {"one second",
         "IMG",
         {std::nullopt, std::nullopt, 1.0, std::nullopt},
         false,
         ".fits",
         {"IMG_1s_001.fits", "IMG_1s_002.fits"}},
        {"thirty seconds",
         "IMG",
         {std::nullopt, std::nullopt, 30.0, std::nullopt},
         false,
         ".nef",
         {"IMG_30s_001.nef", "IMG_30s_002.nef"}},
        {"quarter second",
         "IMG",
         {std::nullopt, std::nullopt, 0.25, std::nullopt},
         false,
         ".fits",
         {"IMG_0.2500s_001.fits", "IMG_0.2500s_002.fits"}},
        {"mode blanks",
         "IMG",
         {std::nullopt, "Mode 1 RAW", std::nullopt, std::nullopt},
         false,
         ".fits",
         {"IMG_Mode_1_RAW_001.fits", "IMG_Mode_1_RAW_002.fits"}},
        {"empty template", "", {}, false, ".fits", {"_001.fits", "_002.fits"}},
        {"no parts, as the capture engine saves", "IMG", {}, false, ".nef", {"IMG_001.nef", "IMG_002.nef"}},
        {"slashes in every part",
         "a/b",
         {"R/G", "x/y", std::nullopt, "1/2"},
         true,
         ".fi/ts",
         {"a_b_R_G_x_y_1_2_001.fi_ts", "a_b_R_G_x_y_1_2_002.fi_ts"}},
        {"control characters",
         "a\nb",
         {"\t", std::nullopt, std::nullopt, std::nullopt},
         false,
         ".fits",
         {"a_b___001.fits", "a_b___002.fits"}},
    };
    // Each case empties the folder and reopens the controller, so numbering starts again at 001.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        controller->setEncodeTemperature(c.temperatureOn);
        controller->setNameTemplate(c.nameTemplate);
        controller->open();
        // The two frames hold different bytes, "frame0" and "frame1", so the checks can tell which
        // file took which frame.
        for (int i = 0; i < 2; ++i)
            controller->saveFrame(bytesOf("frame" + std::to_string(i)), c.parts.filter, c.parts.mode, c.parts.duration,
                                  c.parts.temperature, c.extension);
        // Waits until the writer has stored both frames and the refreshes they queued on the main
        // queue have run, so the folder and images() are up to date.
        settle();
        EXPECT_EQ(filesInFolder(), c.expected);
        ASSERT_EQ(controller->images().size(), 2u);
        // images() holds full paths, not bare names, and its first entry is the frame saved first.
        EXPECT_EQ(controller->images()[0], (folder / c.expected[0]).string());
        // The second number holds the second frame, so numbers follow the order of the saves.
        EXPECT_EQ(fileText(folder / c.expected[1]), "frame1");
    }
}

// With filter, mode and duration switched off, only the temperature part is left between the
// template and the number, even though all four values are passed.
TEST_F(BatchTest, SettingsSwitchThePartsOff) {
    controller->setEncodeFilter(false);
    controller->setEncodeMode(false);
    controller->setEncodeDuration(false);
    controller->setEncodeTemperature(true);
    controller->open();
    controller->saveFrame(bytesOf("x"), "Red", "RAW 16", 0.5, "-10", ".fits");
    settle();
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"IMG_-10_001.fits"});
}

TEST_F(BatchTest, DurationsIgnoreTheLocale) {
    // setlocale returns null when the German locale is not installed and leaves the locale as it
    // was. In that case the checks run under the current locale and nothing is reset afterwards.
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // A German numeric locale writes a decimal comma, but the part keeps a point.
    EXPECT_EQ(zeta::batch::durationPart(0.5), "_0.5000s");
    // For a duration of one second or more the fraction is dropped: 2.5 gives _2s, not a decimal.
    EXPECT_EQ(zeta::batch::durationPart(2.5), "_2s");
    if (previous) std::setlocale(LC_NUMERIC, "C");
}

// A plain file, a directory and a dangling symlink hold numbers 001 to 003, so the new frame goes
// to 004. The symlink is not followed: its target "nowhere" is never created.
TEST_F(BatchTest, ExistingFilesAndFoldersAreNeverOverwritten) {
    { std::ofstream(folder / "IMG_001.fits") << "keep me"; }
    std::filesystem::create_directory(folder / "IMG_002.fits");
    std::filesystem::create_symlink(folder / "nowhere", folder / "IMG_003.fits");
    controller->open();
    save(bytesOf("new"), ".fits");
    settle();
    EXPECT_EQ(fileText(folder / "IMG_001.fits"), "keep me");
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
    EXPECT_EQ(fileText(folder / "IMG_004.fits"), "new");
    EXPECT_EQ(controller->current(), 0);
    // A number freed again is taken again.
    std::filesystem::remove(folder / "IMG_001.fits");
    // The lowest free number is looked for again on each save rather than counting on from the
    // last one, so 001 is used after 004.
    save(bytesOf("again"), ".fits");
    settle();
    EXPECT_EQ(fileText(folder / "IMG_001.fits"), "again");
}

// The files of one exposure (a JPEG and a raw file, in either order) take one number, the
// lowest that no file of the name holds in any extension, whatever earlier runs left.
TEST_F(BatchTest, TheFilesOfAnExposureShareOneNumber) {
    using File = std::pair<std::int64_t, const char*>; // exposure, extension
    // One case: names already in the folder (filled with "before"), the files handed over as
    // exposure and extension, and the sorted names the new files must get.
    const struct {
        const char* title;
        std::vector<std::string> before;
        std::vector<File> files;
        std::vector<std::string> made;
    } cases[] = {
        {"an empty folder",
         {},
         {{0, ".jpeg"}, {0, ".cr2"}, {1, ".jpeg"}, {1, ".cr2"}},
         {"IMG_001.cr2", "IMG_001.jpeg", "IMG_002.cr2", "IMG_002.jpeg"}},
        {"after a JPEG-only run",
         {"IMG_001.jpeg", "IMG_002.jpeg"},
         {{0, ".jpeg"}, {0, ".cr2"}},
         {"IMG_003.cr2", "IMG_003.jpeg"}},
        {"after a raw-only run", {"IMG_001.cr2"}, {{0, ".jpeg"}, {0, ".cr2"}}, {"IMG_002.cr2", "IMG_002.jpeg"}},
        {"after another body's raws",
         {"IMG_001.jpeg", "IMG_001.nef", "IMG_002.nef"},
         {{0, ".jpeg"}, {0, ".cr2"}},
         {"IMG_003.cr2", "IMG_003.jpeg"}},
        {"the raw first", {"IMG_001.jpeg"}, {{0, ".arw"}, {0, ".jpeg"}}, {"IMG_002.arw", "IMG_002.jpeg"}},
        {"a number freed by both files",
         {"IMG_002.cr2", "IMG_002.jpeg"},
         {{0, ".jpeg"}, {0, ".cr2"}},
         {"IMG_001.cr2", "IMG_001.jpeg"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // Files from an earlier run hold "before", so they can be left out when collecting what
        // the run made.
        for (const std::string& name : c.before)
            std::ofstream(folder / name) << "before";
        controller->open();
        for (const auto& [exposure, extension] : c.files)
            controller->saveCaptureFile(bytesOf(extension), extension, {exposure, true, false});
        settle();
        std::vector<std::string> made;
        for (const std::string& name : filesInFolder())
            if (fileText(folder / name) != "before") made.push_back(name);
        EXPECT_EQ(made, c.made);
    }
    // A file that takes the exposure's number meanwhile is kept; the raw takes another.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    controller->open();
    controller->saveCaptureFile(bytesOf("jpeg"), ".jpeg", {0, true, false});
    settle();
    // Written between the exposure's JPEG and its raw. It takes the number the raw would have
    // used, so the raw moves on to 002, and one log line names the file that was in the way.
    std::ofstream(folder / "IMG_001.cr2") << "someone else's";
    controller->saveCaptureFile(bytesOf("raw"), ".cr2", {0, true, false});
    settle();
    EXPECT_EQ(fileText(folder / "IMG_001.cr2"), "someone else's");
    EXPECT_EQ(fileText(folder / "IMG_002.cr2"), "raw");
    EXPECT_EQ(linesWith("IMG_001.cr2 exists"), 1);
}

// Every .nef number from 001 to 999 is taken, and the three-digit numbering ends at 999.
TEST_F(BatchTest, AllNumbersTakenIsLoggedForEachDroppedFrame) {
    for (int n = 1; n <= 999; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%03d.nef", n);
        std::ofstream(folder / name) << n;
    }
    std::vector<int> failures;
    controller->setRunFailedHandler([&](const std::string&) { failures.push_back(1); });
    controller->open();
    save(bytesOf("a"), ".nef");
    save(bytesOf("b"), ".nef");
    // saveFrame only counts names with the same extension, so IMG_001.fits is free beside
    // IMG_001.nef.
    save(bytesOf("c"), ".fits"); // another name still has room
    settle();
    // One line for each dropped .nef frame. It quotes the first name bare and the last with its
    // folder.
    EXPECT_EQ(linesWith("IMG_001.nef to " + (folder / "IMG").string() + "_999.nef all exist"), 2);
    // index() counts every frame handed over, stored or dropped. A full range of names neither
    // calls the failure handler nor marks the run failed.
    EXPECT_EQ(controller->index(), 3);
    EXPECT_EQ(controller->images(), std::vector<std::string>{(folder / "IMG_001.fits").string()});
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(controller->runFailed());
}

// With no folder or no template, frames are still counted but are not written, logged or listed.
TEST_F(BatchTest, WithoutFolderOrTemplateNothingIsStoredButFramesCount) {
    controller->setFolder(std::nullopt);
    controller->open();
    save(bytesOf("a"), ".fits");
    controller->setFolder(folder.string());
    controller->setNameTemplate(std::nullopt);
    save(bytesOf("b"), ".fits");
    settle();
    EXPECT_EQ(controller->index(), 2);
    EXPECT_TRUE(filesInFolder().empty());
    EXPECT_TRUE(logLines().empty());
    EXPECT_TRUE(controller->images().empty());
}

// A frame waits for the writer behind a long one: it goes where the folder pointed when it came.
TEST_F(BatchTest, AFrameTakenWithoutAFolderIsNotStoredInTheOneChosenWhileItWaited) {
    controller->open();
    // A 64 MiB frame (64 << 20 = 67108864 bytes) keeps the writer busy while the folder is unset
    // and set again. The small frame still follows the folder as it was when it was saved.
    save(zeta::platform::Data(std::string(64 << 20, 'x').data(), 64 << 20), ".fits");
    controller->setFolder(std::nullopt);
    save(bytesOf("a"), ".fits");
    controller->setFolder(folder.string());
    settle();
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"IMG_001.fits"});
    EXPECT_EQ(controller->index(), 2);
}

TEST_F(BatchTest, AnUnwritableFolderEndsTheRunWithOneLine) {
    // Read and search only, so creating a file in the folder fails.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    int failures = 0;
    // The controller is rebuilt on a thread without root's override, so the permissions hold even
    // when the tests run as root.
    runWithoutFileOverride([&] { makeController(); }); // the frames are written on its thread
    controller->setRunFailedHandler([&](const std::string&) {
        ++failures;
        controller->close(); // the capture engine ends the run from the handler
    });
    controller->open();
    for (int i = 0; i < 5; ++i)
        save(bytesOf("frame"), ".fits");
    settle();
    // Five failed saves give one handler call and one log line, and all five are still counted by
    // index().
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(controller->runFailed());
    EXPECT_EQ(controller->index(), 5);
    const auto found = logLines();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], "Failed to save image to " + (folder / "IMG_001.fits").string() + ": Permission denied");
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    EXPECT_TRUE(filesInFolder().empty());
    EXPECT_TRUE(controller->images().empty());
    // The next run starts afresh.
    controller->open();
    save(bytesOf("frame"), ".fits");
    settle();
    EXPECT_FALSE(controller->runFailed());
    EXPECT_EQ(filesInFolder(), std::vector<std::string>{"IMG_001.fits"});
}

TEST_F(BatchTest, AFullDiskLeavesNoPartialFile) {
    // A file size limit stands in for a full disk: the write stops part way.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the size limit fails with "File too large" instead of
    // killing the test process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // 64 KiB, a quarter of the 256 KiB frame, so the first write stops partway through.
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    int failures = 0;
    std::string told;
    controller->setRunFailedHandler([&](const std::string& failure) {
        ++failures;
        told = failure;
    });
    controller->open();
    save(zeta::platform::Data(std::vector<std::uint8_t>(256 * 1024, 7)), ".fits");
    save(zeta::platform::Data(std::vector<std::uint8_t>(10, 7)), ".fits");
    // Both frames must be written while the limit still holds. Only after that are the limit and
    // the signal handler restored.
    controller->flush(); // written under the limit
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    settle();
    EXPECT_EQ(failures, 1);
    // The failure text is the file's path, a colon, and the system's error message.
    EXPECT_EQ(told, (folder / "IMG_001.fits").string() + ": File too large");
    EXPECT_EQ(controller->failure(), told);
    EXPECT_EQ(linesWith("Failed to save image to " + (folder / "IMG_001.fits").string() + ": File too large"), 1);
    EXPECT_EQ(logLines().size(), 1u);
    // Neither the cut-off first file nor the small second frame is left in the folder.
    EXPECT_TRUE(filesInFolder().empty());
}

} // namespace
