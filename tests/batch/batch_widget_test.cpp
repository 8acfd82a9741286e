// The browser widget on screen (offscreen): buttons and table follow the controller, and a
// click on a row or a button loads the file into the image window.

#include "batch/batch_widget.h"

#include "batch_test_support.h"
#include "imaging/image.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QUrl>
#include <fstream>

// Catches what the widget asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every URL that reached open(), in order of arrival. The last test reads both its size and
    // its first entry, so entries must not be merged or reordered.
    std::vector<QUrl> opened;
public slots:
    // QDesktopServices finds this slot by the name passed to setUrlHandler ("open"). Renaming it
    // breaks that hookup without a compile error, and file URLs would then go to the real desktop.
    void open(const QUrl& url) { opened.push_back(url); }
};

namespace {

// Fixture that puts a real BatchWidget on top of the controller, folder, save() and settle() it
// inherits from BatchTest. It records each image the controller hands out.
class BatchWidgetTest : public BatchTest {
protected:
    // Runs once for the suite. The application object must exist before any widget is built. argc
    // and argv are static because QApplication keeps referring to them for its whole lifetime.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "batch_widget_test";
        static char* argv[] = {name, nullptr};
        // No desktop session: the file viewer is reached through the folder's URL.
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zeta-test-bus");
        // Qt allows one application object per process. An earlier suite in the same binary may
        // already have made one, so a second is never created.
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    void SetUp() override {
        BatchTest::SetUp();
        // Built after BatchTest::SetUp because it takes *controller, which must already exist.
        widget = std::make_unique<BatchWidget>(*controller);
        // Each image the controller delivers is appended here. The tests count loads by
        // shown.size() and check the pixels through shown[i].
        controller->setImageHandler([this](std::shared_ptr<Image> image) { shown.push_back(std::move(image)); });
        // Shown so that the table lays out its rows. Then visualItemRect gives real cells for the
        // mouse clicks below to land on.
        widget->show();
    }
    void TearDown() override {
        // The widget was made on *controller, so it is destroyed before BatchTest::TearDown runs.
        widget.reset();
        BatchTest::TearDown();
    }
    // Clicks the centre of the row's first cell in viewport coordinates. The selection and load
    // then go through Qt's mouse handling, as a user's click would, and not through a setter.
    void click(int row) {
        auto* table = widget->imagesTableView();
        const QRect cell = table->visualItemRect(table->item(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    }

    std::unique_ptr<BatchWidget> widget;
    std::vector<std::shared_ptr<Image>> shown;
};

TEST_F(BatchWidgetTest, BrowsesThreeSavedFiles) {
    // With no run open and no files listed, there is nothing to step to or reveal.
    EXPECT_FALSE(widget->previousButton()->isEnabled());
    EXPECT_FALSE(widget->showInFinderButton()->isEnabled());
    EXPECT_FALSE(widget->nextButton()->isEnabled());

    const auto fits =
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/simulator_ccd_96x64.fits");
    controller->open();
    // Three saves make three rows. The newest, IMG_003.fits, is selected, so only Previous can
    // move and Next stays off.
    for (int i = 0; i < 3; ++i)
        save(fits, ".fits");
    settle();
    auto* table = widget->imagesTableView();
    ASSERT_EQ(table->rowCount(), 3);
    EXPECT_EQ(table->item(2, 0)->text(), "IMG_003.fits");
    EXPECT_TRUE(table->item(2, 0)->isSelected());
    EXPECT_TRUE(widget->previousButton()->isEnabled());
    EXPECT_TRUE(widget->showInFinderButton()->isEnabled());
    EXPECT_FALSE(widget->nextButton()->isEnabled());

    // One click loads exactly one image. Its width of 96 is the simulator file's 96x64 frame.
    click(0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->width(), 96);
    EXPECT_EQ(controller->current(), 0);
    EXPECT_FALSE(widget->previousButton()->isEnabled());
    EXPECT_TRUE(widget->nextButton()->isEnabled());

    // Next moves both the controller's index and the table selection to row 1, and loads that file
    // too: two images shown in all.
    QTest::mouseClick(widget->nextButton(), Qt::LeftButton);
    EXPECT_EQ(controller->current(), 1);
    EXPECT_TRUE(table->item(1, 0)->isSelected());
    EXPECT_FALSE(table->item(0, 0)->isSelected());
    EXPECT_EQ(shown.size(), 2u);

    // Replaces the open dialog. The prompt must read "Select image", and the path returned is the
    // third saved file.
    widget->setFileChooser([&](const std::string& prompt, const std::optional<std::string>&) {
        EXPECT_EQ(prompt, "Select image");
        return std::optional<std::string>((folder / "IMG_003.fits").string());
    });
    QTest::mouseClick(widget->loadButton(), Qt::LeftButton);
    EXPECT_EQ(shown.size(), 3u);
    // Loading a file picked through the chooser adds an image but leaves the browsed index at 1.
    EXPECT_EQ(controller->current(), 1);

    UrlCatcher catcher;
    // Routes file URLs to the catcher so no real file viewer opens. It must be unset before the
    // catcher goes out of scope.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QTest::mouseClick(widget->showInFinderButton(), Qt::LeftButton);
    EXPECT_EQ(catcher.opened.size(), 1u);
    const QRect cell = table->visualItemRect(table->item(2, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    // Single click then double click on row 2. Together they add exactly one more URL, so the
    // double click is what opens it.
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.opened.size(), 2u);
    EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

// What the browser said of a file it could not show stands until other files are listed: a
// later run's frames.
TEST_F(BatchWidgetTest, WhyAFileIsNotShownGoesWhenALaterRunListsItsFiles) {
    const auto fits =
        zeta::platform::Data::contentsOfFile(ZETA_SOURCE_DIR "/tests/data/imaging/simulator_ccd_96x64.fits");
    controller->open();
    save(fits, ".fits");
    settle();
    const auto broken = folder / "broken.jpg";
    // A file named as a JPEG whose bytes are not an image, so loading it fails.
    std::ofstream(broken) << "not a picture";
    widget->setFileChooser([&](const std::string&, const std::optional<std::string>&) {
        return std::optional<std::string>(broken.string());
    });
    QTest::mouseClick(widget->loadButton(), Qt::LeftButton);
    ASSERT_TRUE(widget->loadNotice()->isVisible());
    // The first 21 characters are exactly "Can't show broken.jpg". The rest of the notice is not
    // compared.
    EXPECT_EQ(widget->loadNotice()->text().left(21), "Can't show broken.jpg");
    // Relisting the same files keeps the notice.
    controller->updateGUI();
    EXPECT_TRUE(widget->loadNotice()->isVisible()) << "the same files listed again";

    // Closing and reopening starts a new run. That alone hides the notice.
    controller->close();
    controller->open();
    settle();
    EXPECT_FALSE(widget->loadNotice()->isVisible()) << "a new run begun";
    // The chooser still returns broken.jpg in the new run. Whatever this raises must be gone once
    // the run's own first frame is saved and listed.
    QTest::mouseClick(widget->loadButton(), Qt::LeftButton);
    save(fits, ".fits");
    settle();
    EXPECT_FALSE(widget->loadNotice()->isVisible()) << "the new run's frame listed";
}

} // namespace

#include "batch_widget_test.moc"
