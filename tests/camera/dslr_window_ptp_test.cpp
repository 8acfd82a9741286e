// The DSLR window, offscreen, with a simulated PTP camera driven by the in-process camera
// driver: a bulb batch saved byte for byte, a camera unplugged in the middle of a run, and every
// simulated body in each of its image formats keeping every file of every frame.

#include "Common/device.h"
#include "camera/camera_widget.h"
#include "camera/dslr_window.h"
#include "capture_fixture.h"
#include "ccd_ica/indigo_ccd_ica.h"
#include "indigo/indigo_driver.h"
#include "platform/camera/simulated_device_source.h"
#include "support/small_filesystem.h"
#include "video_probe.h"
#include "video_test_support.h"
#include "widget_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <map>
#include <regex>

using namespace camera_test;
using zeta::platform::SimulatedCamera;

namespace {

// The one device source of the process (the driver's browser is made once).
std::shared_ptr<zeta::platform::SimulatedDeviceSource> source() {
    static const auto made = [] {
        auto s = std::make_shared<zeta::platform::SimulatedDeviceSource>();
        EXPECT_TRUE(indigo_ccd_ica_use_device_sources({s}));
        return s;
    }();
    return made;
}

// A camera whose shutter is on "Bulb" and whose every picture is a different JPEG, kept here.
struct BulbCamera {
    std::shared_ptr<SimulatedCamera> camera = SimulatedCamera::preset("generic");
    std::shared_ptr<std::vector<Bytes>> taken = std::make_shared<std::vector<Bytes>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();

    BulbCamera() {
        auto shutter = *camera->property(PTPPropertyCodeExposureTime);
        shutter.enumeration->push_back(int64_t{0xFFFFFFFF});
        shutter.value = int64_t{0xFFFFFFFF};
        camera->setProperty(shutter);
        std::weak_ptr<SimulatedCamera> weak = camera;
        camera->setHandler(PTPRequestCodeInitiateCapture, [weak, taken = taken, mutex = mutex](const auto&) {
            const auto self = weak.lock();
            if (!self) return zeta::platform::SimulatedReply{};
            // The shutter stays open as long as the window asked (0.6 s): long enough for the
            // window's count of each frame to be seen on a loaded machine.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            std::lock_guard lock(*mutex);
            const int number = static_cast<int>(taken->size()) + 1;
            const auto jpeg = SimulatedCamera::sampleJPEG(number);
            taken->emplace_back(jpeg.begin(), jpeg.end());
            char name[32];
            std::snprintf(name, sizeof name, "DSC_%04d.JPG", number);
            self->setCaptureFile(name, jpeg);
            self->takePicture();
            return zeta::platform::SimulatedReply{};
        });
    }
    std::vector<Bytes> pictures() const {
        std::lock_guard lock(*mutex);
        return *taken;
    }
};

class DslrWindowPtp : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        zeta::platform::setSystemLogHandler([](std::string_view) {});
        std::filesystem::create_directories(captures);
        indigo = std::make_shared<INDIGO>();
        for (BaseController* c : std::initializer_list<BaseController*>{&controller, &batch, &image})
            c->setIndigo(indigo);
        controller.setImageController(&image);
        controller.setBatchController(&batch);
        batch.setFolder(captures.string());
        window = std::make_unique<zeta::camera::DslrWindow>(controller);
        window->show();
        source()->plug(plugged());
        indigo->startWithLocalServer(false, false);
        ASSERT_EQ(indigo_add_driver(indigo_ccd_ica, true, &driver), INDIGO_OK);
        controller.awakeFromNib();
    }
    void TearDown() override {
        controller.retireBackgroundRequests();
        if (plugged()->isPlugged()) source()->unplug(plugged());
        if (driver) indigo_remove_driver(driver);
        indigo.reset();
        for (BaseController* c : std::initializer_list<BaseController*>{&controller, &batch, &image})
            c->setIndigo(nullptr);
        QCoreApplication::processEvents();
        window.reset();
        zeta::platform::setSystemLogHandler({});
    }

    // The camera the test plugs in.
    virtual std::shared_ptr<SimulatedCamera> plugged() { return bulb.camera; }
    zeta::camera::CameraWidget& cameraWidget() { return *window->cameraWidget(); }
    bool idle() { return !controller.previewInProgress() && !controller.captureInProgress(); }

    // Picks the entry of the popup as the user does.
    static void pick(QComboBox* popup, const QString& entry) {
        const int index = popup->findText(entry);
        ASSERT_GE(index, 0) << entry.toStdString();
        popup->setCurrentIndex(index);
        emit popup->activated(index);
    }

    // Chooses the camera in the popup once it is listed.
    void chooseCamera(const QString& title) {
        QComboBox* cameras = cameraWidget().camerasPopUp();
        ASSERT_TRUE(waitFor([&] { return cameras->findText(title) >= 0; })) << title.toStdString();
        pick(cameras, title);
    }

    // Chooses the camera in the popup and waits until its shutter shows "Bulb".
    void connectBulbCamera() {
        chooseCamera("Simulated Camera");
        ASSERT_TRUE(waitFor([&] {
            // Capture comes once the camera has defined its exposure, which may follow the shutter.
            return window->dslrPopUp(zeta::camera::DslrSetting::Shutter)->currentText() == "Bulb" &&
                   cameraWidget().durationsCombo()->isEnabled() && window->captureButton()->isEnabled();
        }));
    }

    test_support::TempDir folder{"zeta-dslr-window"};
    std::filesystem::path captures = folder.path() / "captures";
    zeta::platform::UserDefaults defaults{folder.path() / "defaults.json"};
    ImageController image;
    BatchController batch{&defaults};
    ZTCameraController controller{defaults};
    std::shared_ptr<INDIGO> indigo;
    std::unique_ptr<zeta::camera::DslrWindow> window;
    BulbCamera bulb;
    indigo_driver_entry* driver = nullptr;
};

TEST_F(DslrWindowPtp, ABulbBatchSavesTheCamerasPicturesByteForByte) {
    connectBulbCamera();
    cameraWidget().durationsCombo()->setCurrentText("0.6");
    cameraWidget().countsCombo()->setCurrentText("3");
    cameraWidget().nameTemplateField()->setText("IMG");
    EXPECT_EQ(cameraWidget().countsCombo()->count(), 12); // the window's own list of counts

    QTest::mouseClick(window->captureButton(), Qt::LeftButton);
    std::vector<std::string> progress;
    const auto follow = [&] {
        const std::string text = cameraWidget().batchField()->text().toStdString();
        if (progress.empty() || progress.back() != text) progress.push_back(text);
    };
    ASSERT_TRUE(waitFor([&] {
        follow();
        return controller.captureInProgress();
    }));
    const bool ended = waitFor([&] {
        follow();
        return idle();
    });
    ASSERT_TRUE(ended);
    waitFor([] { return false; }, std::chrono::milliseconds(50));
    follow();

    const auto pictures = bulb.pictures();
    ASSERT_EQ(pictures.size(), 3u);
    ASSERT_EQ(filesIn(captures), (std::vector<std::string>{"IMG_001.jpeg", "IMG_002.jpeg", "IMG_003.jpeg"}));
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(readFile(captures / filesIn(captures)[i]), pictures[i]) << i;
    // The field counts the frames handed to the batch, from 0 during the first exposure.
    const std::vector<std::string> order{"0/3", "1/3", "2/3", "--/--"};
    auto at = progress.begin();
    for (const std::string& text : order) {
        at = std::find(at, progress.end(), text);
        EXPECT_NE(at, progress.end()) << text << " in " << ::testing::PrintToString(progress);
    }
    EXPECT_EQ(progress.back(), "--/--");
    EXPECT_EQ(cameraWidget().stateImage()->property("statusImage").toString(), "NSStatusAvailable");
    EXPECT_TRUE(window->captureButton()->isEnabled());
    EXPECT_FALSE(window->captureButton()->isChecked());
}

TEST_F(DslrWindowPtp, UnpluggingTheCameraMidRunEndsItInAlert) {
    connectBulbCamera();
    cameraWidget().countsCombo()->setCurrentText("50");
    cameraWidget().timelapsesCombo()->setCurrentText("0");
    QTest::mouseClick(window->captureButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return filesIn(captures).size() >= 2; }));
    source()->unplug(bulb.camera);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    waitFor([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(cameraWidget().stateImage()->property("statusImage").toString(), "NSStatusUnavailable");
    bool told = false;
    for (const std::string& line : indigo->messages())
        // The run ends on whichever the driver reports first: the camera's departure or the
        // exposure it cut short.
        told = told || line.find("Capture stopped: 'Simulated Camera' disconnected") != std::string::npos ||
               line.find("Capture stopped: 'Simulated Camera' went away") != std::string::npos ||
               line.find("Exposure failed on 'Simulated Camera'") != std::string::npos;
    EXPECT_TRUE(told);
    // The window says where its camera went, beside the camera popup.
    ASSERT_TRUE(waitFor([&] { return window->cameraNoticeField()->isVisible(); }));
    EXPECT_TRUE(window->cameraNoticeField()->text().startsWith("'Simulated Camera' went away"))
        << window->cameraNoticeField()->text().toStdString();
    // What was saved is whole: each file is one of the camera's pictures.
    const auto pictures = bulb.pictures();
    const auto files = filesIn(captures);
    ASSERT_GE(files.size(), 2u);
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(readFile(captures / files[i]), pictures.at(i)) << files[i];
}

} // namespace

TEST_F(DslrWindowPtp, ARunRefusedForATypedValueLeavesItsButtonUnpressed) {
    connectBulbCamera();
    // A count the capture refuses, then an exposure the preview refuses.
    cameraWidget().countsCombo()->setCurrentText("three");
    QTest::mouseClick(window->captureButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(idle());
    EXPECT_FALSE(window->captureButton()->isChecked());

    cameraWidget().countsCombo()->setCurrentText("1");
    cameraWidget().durationsCombo()->setCurrentText("-1");
    QTest::mouseClick(window->capturePreviewButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(idle());
    EXPECT_FALSE(window->capturePreviewButton()->isChecked());
}

namespace {

// The table of capture runs: every simulated body in each image format it offers, into
// numbered files and each video, ended by its last frame, a stop during an exposure, between an
// exposure's files or during the interval, a full disk, the format changed from outside, or the
// camera gone. Every row keeps the same invariants: each exposure the camera took has each of
// its files in the folder (or the video) or the window names the one missing; the files of an
// exposure share a number; the words' counts are the folder's; the run ends once, its light
// agreeing with its words.

// One image format of a body: the entry of its popup and the files one exposure makes in it.
struct ImageFormat {
    const char* entry;
    int files;
};

struct Body {
    const char* preset;
    const char* title;
    bool inModePopUp;                 // the body's image format is its Mode (else its Compression)
    std::vector<ImageFormat> formats; // JPEG, raw, JPEG and raw
    // The body's files can be held back (the Sony reads both from its memory at once).
    bool holds;
};

struct Output {
    const char* entry;     // of the Output popup
    const char* extension; // of its video; "" numbered files
};
const Output kOutputs[] = {{"Numbered files", ""}, {"SER video", "ser"}, {"AVI video", "avi"}, {"MOV video", "mov"}};
const Output& kNumbered = kOutputs[0];

enum class End { Last, StopInExposure, StopBetweenFiles, StopInInterval, DiskFull, FormatChanged, CameraGone };

const char* endName(End end) {
    switch (end) {
    case End::Last:
        return "its last frame";
    case End::StopInExposure:
        return "a stop during an exposure";
    case End::StopBetweenFiles:
        return "a stop between an exposure's files";
    case End::StopInInterval:
        return "a stop during the interval";
    case End::DiskFull:
        return "a full disk";
    case End::FormatChanged:
        return "the format changed from outside";
    case End::CameraGone:
        return "the camera gone";
    }
    return "";
}

struct Row {
    std::size_t format; // the format it starts in
    const Output* output;
    End end;
};

constexpr std::size_t kJpeg = 0, kRaw = 1, kBoth = 2;

// Every format into numbered files and a video to its last frame (raw alone into each video,
// refused at once), the videos taken in turn by the bodies, which write them alike; every
// other end in JPEG and raw, stops between files into the body's video too; the camera gone
// last.
std::vector<Row> rowsOf(const Body& body, std::size_t bodyIndex) {
    const Output& video = kOutputs[1 + bodyIndex % 3];
    std::vector<Row> rows;
    for (std::size_t format = 0; format < body.formats.size(); ++format)
        for (const Output& output : kOutputs)
            if (&output == &kNumbered || &output == &video || format == kRaw)
                rows.push_back({format, &output, End::Last});
    if (body.holds) {
        rows.push_back({kBoth, &kNumbered, End::StopInExposure});
        rows.push_back({kBoth, &kNumbered, End::StopBetweenFiles});
        rows.push_back({kBoth, &video, End::StopBetweenFiles});
    }
    rows.push_back({kBoth, &kNumbered, End::StopInInterval});
    rows.push_back({kBoth, &kNumbered, End::DiskFull});
    rows.push_back({kJpeg, &kNumbered, End::FormatChanged});
    rows.push_back({kBoth, &kNumbered, End::CameraGone});
    return rows;
}

// Sleeps no time; at the first wait between frames of a run it does what the row asks there.
class IntervalStep final : public zeta::camera::Sleeper {
public:
    bool sleep(std::chrono::microseconds, const std::function<bool()>& stopped) override {
        std::function<void()> step;
        {
            std::lock_guard lock(mutex_);
            step = std::exchange(step_, {});
        }
        if (step) step();
        // A stop asked for is seen before the next frame is.
        if (stopAsked_.exchange(false)) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!stopped() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return !stopped();
    }
    void wake() override {}
    // At the next wait, on the waiting thread; stops: the step asks for a stop the wait ends on.
    void next(std::function<void()> step, bool stops) {
        std::lock_guard lock(mutex_);
        step_ = std::move(step);
        stopAsked_.store(stops);
    }

private:
    std::mutex mutex_;
    std::function<void()> step_;
    std::atomic<bool> stopAsked_{false};
};

// The numbers in words such as "Stopped after 1 of 3 frames (2 files beside the video)".
struct Words {
    bool found = false;
    long frames = 0;
    long files = -1; // -1: not told (one file a frame)
    bool beside = false;
};

Words wordsIn(const std::string& text) {
    static const std::regex pattern(
        R"((?:(\d+) frames? saved|Stopped after (\d+) of \d+ frames)(?: \((\d+) files?( beside the video)?\))?)");
    std::smatch m;
    Words words;
    if (!std::regex_search(text, m, pattern)) return words;
    words.found = true;
    words.frames = std::stol(m[1].matched ? m[1].str() : m[2].str());
    if (m[3].matched) words.files = std::stol(m[3].str());
    words.beside = m[4].matched;
    return words;
}

long videoFrames(const std::filesystem::path& video) {
    if (video.extension() == ".ser") return readSer(video).frameCount;
    const auto fields = probe(video);
    return fields.count("nb_read_frames") ? std::stol(fields.at("nb_read_frames")) : -1;
}

class CaptureTable : public DslrWindowPtp, public ::testing::WithParamInterface<Body> {
protected:
    void SetUp() override {
        DslrWindowPtp::SetUp();
        controller.setSleeper(step);
        window->setOutputFormatHandlers([this] { return batch.outputFormat(); },
                                        [this](const std::string& format) { batch.setOutputFormat(format); });
    }
    std::shared_ptr<SimulatedCamera> plugged() override { return body; }

    QComboBox* formats() {
        return GetParam().inModePopUp ? cameraWidget().modesPopUp()
                                      : window->dslrPopUp(zeta::camera::DslrSetting::Compression);
    }
    QLabel* runEnd() { return window->findChild<QLabel*>("runEndField"); }
    std::string shown(QLabel* label) { return label->isVisible() ? label->text().toStdString() : std::string(); }
    std::string light() { return cameraWidget().stateImage()->property("statusImage").toString().toStdString(); }
    int stopLines() {
        int n = 0;
        for (const std::string& line : indigo->messages())
            n += line.find("Capture stopped") != std::string::npos;
        return n;
    }
    bool connected() {
        return waitFor([&] { return window->captureButton()->isEnabled(); }, std::chrono::seconds(60));
    }

    // The files of the run named so, by the number they carry.
    std::map<int, std::vector<std::string>> numbered(const std::filesystem::path& folder, const std::string& name,
                                                     const Output& output) {
        std::map<int, std::vector<std::string>> files;
        for (const std::string& file : filesIn(folder)) {
            if (!file.starts_with(name + "_") || file.size() < name.size() + 5) continue;
            const std::string extension = file.substr(name.size() + 5);
            if (*output.extension && extension == output.extension) continue; // the video
            files[std::stoi(file.substr(name.size() + 1, 3))].push_back(extension);
        }
        return files;
    }

    // The name of the first row that wrote the format into numbered files.
    std::size_t firstNumbered(std::size_t format) {
        const auto all = rowsOf(GetParam(), bodyIndex());
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].format == format && all[i].output == &kNumbered) return i + 1;
        return 0;
    }
    static std::size_t bodyIndex() { return std::string("gncs").find(GetParam().preset[0]); }

    // Runs the row and checks its invariants.
    void run(const Row& row, const std::string& name) {
        const Body& b = GetParam();
        const ImageFormat& format = b.formats[row.format];
        SCOPED_TRACE(std::string(format.entry) + " into " + row.output->entry + ", ended by " + endName(row.end));
        pick(window->outputFormatPopUp(), row.output->entry);
        pick(formats(), format.entry);
        ASSERT_TRUE(waitFor([&] { return formats()->currentText() == format.entry; }));
        const bool interval = row.end == End::StopInInterval || row.end == End::StopBetweenFiles ||
                              row.end == End::FormatChanged || row.end == End::CameraGone;
        cameraWidget().timelapsesCombo()->setCurrentText(interval ? "1" : "0");
        cameraWidget().countsCombo()->setCurrentText(row.end == End::Last || row.end == End::DiskFull ? "2" : "3");
        cameraWidget().nameTemplateField()->setText(QString::fromStdString(name));

        std::filesystem::path folder = captures;
        std::optional<test_support::SmallFilesystem> disk;
        if (row.end == End::DiskFull) {
            // Room for every file of two exposures but half of the last one's JPEG: full at the
            // run's last file, whichever of the two a body sends last (an exposure's files, as
            // the first row of the format left them). No file of the run is still to come then.
            const std::string first = "R" + std::to_string(firstNumbered(row.format));
            const auto made = numbered(captures, first, kNumbered);
            std::uintmax_t exposure = 0, jpeg = 0;
            if (made.count(1))
                for (const std::string& extension : made.at(1)) {
                    const auto size = std::filesystem::file_size(captures / (first + "_001." + extension));
                    exposure += size;
                    if (extension == "jpeg") jpeg = size;
                }
            ASSERT_GT(jpeg, 0u);
            disk.emplace(2 * exposure - jpeg / 2);
            folder = disk->path();
            batch.setFolder(folder.string());
        }
        // The files of each picture the camera takes in the run, in order.
        std::vector<int> filesOfPicture;
        const int before = body->picturesTaken();
        const int stopsBefore = stopLines();
        const std::string device = b.title;

        if (row.end == End::StopInExposure) body->holdFiles(zeta::platform::SimulatedCard::All);
        if (row.end == End::StopBetweenFiles) body->holdFiles(zeta::platform::SimulatedCard::AfterFirst);
        const auto clickStop = [this] {
            dispatch::mainQueue().async([this] { QTest::mouseClick(window->captureStopButton(), Qt::LeftButton); });
        };
        if (row.end == End::StopInInterval || row.end == End::StopBetweenFiles) step->next(clickStop, true);
        if (row.end == End::FormatChanged) {
            const std::string both = b.formats[kBoth].entry;
            step->next(
                [this, both, b] {
                    const auto camera = controller.camera();
                    const auto property = camera->property(b.inModePopUp ? "CCD_MODE" : "DSLR_COMPRESSION");
                    std::string item;
                    for (const std::string& n : property->itemNames())
                        if (property->item<INDIGO::SwitchItem>(n)->description() == both) item = n;
                    // As another client changes it: the window hears it from the camera only.
                    indigo->setSwitchItem(property, item, true);
                    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (!property->item<INDIGO::SwitchItem>(item)->value() && std::chrono::steady_clock::now() < end)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                },
                false);
        }
        if (row.end == End::CameraGone)
            step->next(
                [this, folder, name] {
                    // Once the first exposure's files are all in.
                    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (numbered(folder, name, kNumbered)[1].size() <
                               static_cast<std::size_t>(GetParam().formats[kBoth].files) &&
                           std::chrono::steady_clock::now() < end)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    dispatch::mainQueue().async([this] { source()->unplug(body); });
                },
                true);

        QTest::mouseClick(window->captureButton(), Qt::LeftButton);
        const bool refused = row.format == kRaw && *row.output->extension;
        ASSERT_TRUE(waitFor(
            [&] { return refused ? !shown(window->saveProblemField()).empty() : body->picturesTaken() > before; }));
        if (row.end == End::StopInExposure) {
            ASSERT_TRUE(waitFor([&] { return body->picturesTaken() > before && controller.captureInProgress(); }));
            QTest::mouseClick(window->captureStopButton(), Qt::LeftButton);
        }
        if (row.end == End::StopInExposure || row.end == End::StopBetweenFiles) {
            // The stop has landed before the exposure's raw file came.
            ASSERT_TRUE(waitFor([&] { return controller.awaitingFiles(); }));
            for (const auto& [number, extensions] : numbered(folder, name, *row.output))
                EXPECT_EQ(std::count(extensions.begin(), extensions.end(), "jpeg"),
                          static_cast<long>(extensions.size()))
                    << number;
            body->holdFiles(zeta::platform::SimulatedCard::None);
        }
        ASSERT_TRUE(waitFor([&] { return idle() && controller.runEndShown(); }, std::chrono::seconds(60)));
        waitFor([] { return false; }, std::chrono::milliseconds(50));
        if (disk) batch.setFolder(captures.string());

        const int taken = body->picturesTaken() - before;
        for (int p = 0; p < taken; ++p)
            filesOfPicture.push_back(row.end == End::FormatChanged && p > 0 ? b.formats[kBoth].files : format.files);
        const std::string words = shown(runEnd());
        const std::string problem = shown(window->saveProblemField());
        const auto files = numbered(folder, name, *row.output);
        if (disk && disk->mounted()) EXPECT_FALSE(problem.empty()) << "the disk filled up";

        if (refused) {
            EXPECT_EQ(taken, 0);
            EXPECT_TRUE(files.empty());
            EXPECT_EQ(problem.rfind("Capture refused: The camera's raw files cannot go into a video", 0), 0u)
                << problem;
            EXPECT_EQ(words, "");
            EXPECT_EQ(light(), "NSStatusUnavailable");
            return;
        }
        // One end, its light agreeing with its words.
        EXPECT_NE(words.empty(), problem.empty()) << words << " | " << problem;
        EXPECT_LE(stopLines() - stopsBefore, 1);
        const bool done = problem.empty() && words.find(" saved") != std::string::npos && !words.starts_with("Stopped");
        EXPECT_EQ(light(), done ? "NSStatusAvailable" : "NSStatusUnavailable") << words << " | " << problem;
        if (row.end == End::Last || row.end == End::FormatChanged) EXPECT_TRUE(done) << words << " | " << problem;
        if (row.end == End::StopInExposure || row.end == End::StopBetweenFiles || row.end == End::StopInInterval)
            EXPECT_EQ(words.rfind("Stopped after ", 0), 0u) << words;
        // Which the driver reports first: the camera's departure, or its connection's end.
        if (row.end == End::CameraGone)
            EXPECT_TRUE(words.find("' went away") != std::string::npos ||
                        words.find("' disconnected") != std::string::npos)
                << words;
        const Words told = wordsIn(words.empty() ? problem : words);
        ASSERT_TRUE(told.found) << words << " | " << problem;
        EXPECT_EQ(told.beside, *row.output->extension && told.files > 0);

        // The files of an exposure share a number, a JPEG and a raw file.
        std::size_t fileCount = 0;
        long whole = 0;
        for (const auto& [number, extensions] : files) {
            fileCount += extensions.size();
            const auto jpegs = std::count(extensions.begin(), extensions.end(), "jpeg");
            EXPECT_LE(jpegs, 1) << number;
            EXPECT_LE(static_cast<long>(extensions.size()) - jpegs, 1) << number;
            if (!*row.output->extension && number >= 1 && number <= taken &&
                static_cast<int>(extensions.size()) == filesOfPicture[static_cast<std::size_t>(number - 1)])
                ++whole;
        }
        long expectedFiles = 0;
        for (const int n : filesOfPicture)
            expectedFiles += *row.output->extension ? n - 1 : n;
        // Every exposure the camera took has each of its files kept, or the window names one
        // missing.
        long kept = static_cast<long>(fileCount);
        if (*row.output->extension) {
            const long frames = videoFrames(folder / (name + "_001." + row.output->extension));
            EXPECT_EQ(told.frames, frames);
            kept += frames;
            expectedFiles += taken;
            EXPECT_EQ(told.files < 0 ? 0 : told.files, static_cast<long>(fileCount));
        } else {
            EXPECT_EQ(told.frames, whole);
            EXPECT_EQ(told.files < 0 ? told.frames : told.files, static_cast<long>(fileCount));
        }
        if (kept != expectedFiles)
            EXPECT_TRUE(problem.find("did not come") != std::string::npos ||
                        problem.find("could not be saved") != std::string::npos)
                << kept << " of " << expectedFiles << " files kept: " << problem;

        if (row.end == End::CameraGone) {
            // The words stay when the camera comes back (chosen again where it was disconnected
            // first), until the next run. A body once unplugged is plugged in as a new one.
            body = SimulatedCamera::preset(b.preset);
            source()->plug(body);
            chooseCamera(b.title);
            ASSERT_TRUE(connected());
            EXPECT_EQ(shown(runEnd()), words);
            EXPECT_EQ(light(), "NSStatusUnavailable");
        }
    }

    std::shared_ptr<SimulatedCamera> body = SimulatedCamera::preset(GetParam().preset);
    std::shared_ptr<IntervalStep> step = std::make_shared<IntervalStep>();
};

TEST_P(CaptureTable, EveryRowKeepsEveryFileAndSaysWhatItSaved) {
    chooseCamera(GetParam().title);
    ASSERT_TRUE(connected());
    const auto rows = rowsOf(GetParam(), bodyIndex());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        run(rows[i], "R" + std::to_string(i + 1));
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Simulated, CaptureTable,
    ::testing::Values(
        Body{"generic", "Simulated Camera", false, {{"JPEG Fine", 1}, {"RAW", 1}, {"RAW + JPEG Fine", 2}}, true},
        Body{"nikon", "Nikon D800", false, {{"JPEG Fine", 1}, {"RAW", 1}, {"RAW + JPEG Fine", 2}}, true},
        Body{"canon",
             "Canon EOS 5D Mark III",
             true,
             {{"Large fine JPEG", 1}, {"RAW", 1}, {"Large fine JPEG + RAW", 2}},
             true},
        Body{"sony", "Sony ILCE-7RM2", false, {{"Fine", 1}, {"RAW", 1}, {"RAW + JPEG", 2}}, false}),
    [](const auto& info) { return std::string(info.param.preset); });

} // namespace
