// The browser: what the buttons and the table show, and what the browsing actions load.

#include "batch_test_support.h"
#include "imaging/image.h"
#include "jpeg_bytes.h"
#include "platform/image/frame_size.h"

#include <sys/stat.h>

namespace {

// Adds to BatchTest a record of every image the controller hands on and a switch for whether a
// preview is in progress.
class BatchBrowserTest : public BatchTest {
protected:
    void SetUp() override {
        BatchTest::SetUp();
        // Each image the controller shows is appended, so the tests count loads with shown.size().
        controller->setImageHandler([this](std::shared_ptr<Image> image) { shown.push_back(std::move(image)); });
        // The flag is read through this callback on each call, so setting preview and calling
        // updateGUI takes effect at once.
        controller->setPreviewInProgress([this] { return preview; });
    }
    // Three saved FITS frames of the simulator's 96 x 64 file.
    void saveThree() {
        // An empty result means the test data is missing, which the next assertion reports before
        // anything is saved.
        const auto fits =
            zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/simulator_ccd_96x64.fits");
        ASSERT_FALSE(fits.empty());
        controller->open();
        for (int i = 0; i < 3; ++i)
            save(fits, ".fits");
        // The list is refreshed on the main queue, so settling is needed before the three entries
        // can be counted.
        settle();
        ASSERT_EQ(controller->images().size(), 3u);
    }

    std::vector<std::shared_ptr<Image>> shown;
    bool preview = false;
};

TEST_F(BatchBrowserTest, StartsEmptyAndDisabled) {
    controller->updateGUI();
    EXPECT_FALSE(view.previous);
    EXPECT_FALSE(view.reveal);
    EXPECT_FALSE(view.next);
    // -1 marks that no table row is selected.
    EXPECT_EQ(view.selected, -1);
}

TEST_F(BatchBrowserTest, ThreeSavedFilesGiveTheButtonStates) {
    saveThree();
    // The last saved file becomes current: index 2 of three.
    EXPECT_EQ(controller->current(), 2);
    EXPECT_EQ(view.selected, 2);
    EXPECT_TRUE(view.previous);
    EXPECT_TRUE(view.reveal);
    EXPECT_FALSE(view.next);
    EXPECT_EQ(controller->numberOfRows(), 3u);
    // Row 1 is the second file; names are numbered from 001.
    EXPECT_EQ(controller->objectValue(1), "IMG_002.fits");

    // At the last entry, next loads nothing, so shown stays empty.
    controller->nextAction(); // at the last entry: nothing
    EXPECT_TRUE(shown.empty());
    controller->previousAction();
    EXPECT_EQ(controller->current(), 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->width(), 96);
    EXPECT_EQ(shown[0]->height(), 64);
    EXPECT_TRUE(view.previous && view.next && view.reveal);
    controller->previousAction();
    EXPECT_EQ(controller->current(), 0);
    EXPECT_FALSE(view.previous);
    EXPECT_TRUE(view.next);
    // At index 0, previous loads nothing: still two images shown.
    controller->previousAction(); // at 0: nothing
    EXPECT_EQ(shown.size(), 2u);
    EXPECT_EQ(controller->current(), 0);

    // While a preview runs, all three buttons are off even with entries listed.
    preview = true;
    controller->updateGUI();
    EXPECT_FALSE(view.previous || view.reveal || view.next);
}

TEST_F(BatchBrowserTest, TableRowsLoadAndReveal) {
    saveThree();
    // No row given: nothing loads.
    controller->tableLoadAction(std::nullopt);
    EXPECT_TRUE(shown.empty());
    controller->tableLoadAction(0);
    EXPECT_EQ(controller->current(), 0);
    EXPECT_EQ(view.selected, 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->format(), ".fits");

    // Each reveal records (file, folder): the table action reveals row 1 (IMG_002), the button
    // reveals current row 0 (IMG_001).
    controller->tableShowInFinderAction(1);
    controller->showInFinderAction();
    const std::string root = folder.string();
    ASSERT_EQ(view.revealed.size(), 2u);
    EXPECT_EQ(view.revealed[0], std::make_pair((folder / "IMG_002.fits").string(), root));
    EXPECT_EQ(view.revealed[1], std::make_pair((folder / "IMG_001.fits").string(), root));

    // Without a folder, both reveal actions do nothing, so the count stays 2.
    controller->setFolder(std::nullopt);
    controller->showInFinderAction();
    controller->tableShowInFinderAction(1);
    EXPECT_EQ(view.revealed.size(), 2u);
}

TEST_F(BatchBrowserTest, TheOpenPanelLoadsAnyFileAndKeepsTheList) {
    saveThree();
    // A copy with no extension, outside the run's folder.
    const auto other = dir.path() / "elsewhere";
    std::filesystem::copy_file(ZETA_SOURCE_DIR "/tests/data/imaging/simulator_ccd_96x64.fits", other);
    // view.answer stands for the path the open panel returns; its prompt and starting folder are
    // recorded.
    view.answer = other.string();
    controller->loadAction();
    EXPECT_EQ(view.prompt, "Select image");
    EXPECT_EQ(view.panelFolder, folder.string());
    ASSERT_EQ(shown.size(), 1u);
    // No "." in the name: the format is the whole path, and the bytes decide.
    EXPECT_EQ(shown[0]->format(), "." + other.string());
    EXPECT_EQ(shown[0]->width(), 96);
    // Loading an outside file leaves the run's list and current entry as they were.
    EXPECT_EQ(controller->images().size(), 3u);
    EXPECT_EQ(controller->current(), 2);

    // A cancelled panel loads nothing.
    view.answer.reset();
    controller->loadAction();
    EXPECT_EQ(shown.size(), 1u);
}

TEST_F(BatchBrowserTest, AFileThatCannotBeReadIsLoggedAndSaidInTheWindow) {
    saveThree();
    std::filesystem::remove(folder / "IMG_001.fits");
    // The reload count before the failed load, to show the table is redrawn with the notice.
    const int reloads = view.reloads;
    controller->tableLoadAction(0);
    EXPECT_TRUE(shown.empty());
    // Exactly one log line for the failure.
    EXPECT_EQ(linesWith("Failed to load image to " + (folder / "IMG_001.fits").string()), 1);
    EXPECT_EQ(view.loadNotice, "IMG_001.fits could not be read");
    EXPECT_GT(view.reloads, reloads);
    // A file shown again takes the sentence away.
    controller->tableLoadAction(1);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(view.loadNotice, "");
}

TEST_F(BatchBrowserTest, AFileTheWindowCannotShowIsSaidInTheWindow) {
    // Writes the bytes under the given name, picks it through the panel, and deletes it once
    // loaded.
    const auto choose = [&](const char* name, const std::string& bytes) {
        const auto path = dir.path() / name;
        {
            std::ofstream file(path, std::ios::binary);
            file << bytes;
        }
        view.answer = path.string();
        controller->loadAction();
        std::filesystem::remove(path);
    };
    // The run's own videos are not even read: nothing reaches the image window.
    for (const char* video : {"IMG_001.ser", "IMG_002.AVI", "clip.mov"}) {
        // Upper-case ".AVI" is caught as well as ".ser" and ".mov".
        choose(video, "LUCAM-RECORDER");
        EXPECT_EQ(view.loadNotice, std::string(video) + " is a video: Zeta shows single frames");
    }
    EXPECT_TRUE(shown.empty());

    // Anything else the decoders refuse: the window gives their reason.
    choose("notes.txt", "nothing of a picture");
    const std::string prefix = "Can't show notes.txt: ";
    EXPECT_EQ(view.loadNotice.rfind(prefix, 0), 0u) << view.loadNotice;
    EXPECT_GT(view.loadNotice.size(), prefix.size());
    // The refused file still reaches the handler, as an image of size 0.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->size(), 0);
}

TEST_F(BatchBrowserTest, AFileShownOnlyAsFarAsItGoesSaysWhatIsWrongWithIt) {
    // Half the bytes of a 256 x 128 JPEG: the width still decodes; with a 10000-byte JPEG the
    // notice would read "its 5000 bytes end before the 256 x 128 pixels it claims".
    const QByteArray jpeg = jpeg_bytes::textured(256, 128);
    const auto half = dir.path() / "half.jpg";
    std::ofstream(half, std::ios::binary).write(jpeg.constData(), jpeg.size() / 2);
    view.answer = half.string();
    controller->loadAction();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->width(), 256);
    const std::string bytes = std::to_string(jpeg.size() / 2) + " bytes";
    EXPECT_EQ(view.loadNotice, "half.jpg is shown as far as it goes: JPEG cut short: its " + bytes +
                                   " end before the 256 x 128 pixels it claims");
    // The whole file takes the sentence away.
    std::ofstream(half, std::ios::binary).write(jpeg.constData(), jpeg.size());
    // The full file loads with no notice.
    controller->loadAction();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(view.loadNotice, "");
    std::filesystem::remove(half);
}

// What could give bytes without end, or more than any frame, is refused before it is read:
// a pipe with no writer would hang the window, /dev/zero would fill the memory.
TEST_F(BatchBrowserTest, AFileThatIsNoPictureIsRefusedBeforeItIsRead) {
    const auto fifo = dir.path() / "frames.pipe";
    // A pipe with no writer: opening it for reading would block.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto folderEntry = dir.path() / "IMG_004.fits";
    std::filesystem::create_directory(folderEntry);
    // Sparse: its size is claimed, not written.
    const auto huge = dir.path() / "huge.fits";
    { std::ofstream file(huge, std::ios::binary); }
    // One byte over the limit; the size is set without writing data.
    std::filesystem::resize_file(huge, zeta::platform::kMaxImageFileBytes + 1);
    // Bytes shifted right by 20 give whole MB, rounded down: a limit of 256 MiB gives (268435456 +
    // 1) >> 20 = 256.
    const std::string hugeMB = std::to_string((zeta::platform::kMaxImageFileBytes + 1) >> 20);
    const struct {
        std::string path;
        std::string notice;
    } cases[] = {
        {fifo.string(), "frames.pipe is not a file Zeta can read as an image"},
        {"/dev/zero", "zero is not a file Zeta can read as an image"},
        {folderEntry.string(), "IMG_004.fits is a folder"},
        {huge.string(), "huge.fits is too large for an image (" + hugeMB + " MB)"},
    };
    // Each refusal gives its notice and exactly one log line; the notice names only the last path
    // component, as "zero" for /dev/zero.
    for (const auto& c : cases) {
        view.answer = c.path;
        controller->loadAction();
        EXPECT_EQ(view.loadNotice, c.notice);
        EXPECT_EQ(linesWith("Failed to load image to " + c.path), 1) << c.path;
    }
    EXPECT_TRUE(shown.empty());
}

TEST_F(BatchBrowserTest, TheNextRunEmptiesTheList) {
    saveThree();
    // Opening a new run empties the list and sets current to -1.
    controller->open();
    EXPECT_TRUE(controller->images().empty());
    EXPECT_EQ(controller->current(), -1);
    EXPECT_FALSE(view.previous || view.reveal || view.next);
}

// The rows of a sequence are one run to the browser: each adds its files below the last's.
TEST_F(BatchBrowserTest, ARunThatGoesOnKeepsTheListAndAddsToIt) {
    controller->open();
    save(bytesOf("row 1"), ".fits");
    controller->setNameTemplate("R");
    // openContinued keeps the list; the new template names the next file R_001.
    controller->openContinued();
    save(bytesOf("row 2"), ".fits"); // the first row's last file may still be listed after this opens
    settle();
    EXPECT_EQ(controller->images(),
              (std::vector<std::string>{(folder / "IMG_001.fits").string(), (folder / "R_001.fits").string()}));
    EXPECT_EQ(controller->current(), 1);
}

// The late frame's refresh, queued before the second open, must not land in the new run's list,
// though the file stays on disk with its bytes.
TEST_F(BatchBrowserTest, AFrameOfTheLastRunSavedLateIsNotListedInTheNext) {
    controller->open();
    save(bytesOf("late"), ".fits"); // its refresh is still queued
    EXPECT_TRUE(controller->images().empty()) << "the list changes on the main queue only";
    controller->open();
    settle();
    EXPECT_TRUE(controller->images().empty());
    EXPECT_EQ(fileText(folder / "IMG_001.fits"), "late");
}

} // namespace
