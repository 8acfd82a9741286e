// The administration controllers driven through fake views and a fake client, without a display.

#include "Common/indigo_client.h"
#include "app/application_delegate.h"
#include "app/application_view.h"
#include "app/drivers_controller.h"
#include "app/messages_controller.h"
#include "app/port_text.h"
#include "app/preferences_values.h"
#include "app/server_state_controller.h"
#include "app/services_controller.h"
#include "app/settings_damage.h"
#include "batch/output_format.h"
#include "fake_admin.h"
#include "platform/constants.h"
#include "support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>

using namespace zeta::app;
using app_test::FakeAdmin;

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each override only records what the controller pushed, so a test can read the view's state
// afterwards. removeEnabled starts true so that a test can see loadPreferences turn it off. error
// keeps the last entry error and is emptied again by a good entry.
struct RecordingServicesView : ServicesView {
    int reloads = 0;
    bool removeEnabled = true;
    std::string host, port;
    void reloadServices() override { ++reloads; }
    void setRemoveEnabled(bool enabled) override { removeEnabled = enabled; }
    void setHostText(const std::string& text) override { host = text; }
    void setPortText(const std::string& text) override { port = text; }
    void showEntryError(const std::string& text) override { error = text; }
    std::string error;
};

} // namespace

// Three readings of the same text are checked side by side. parsePortText accepts only plain
// decimal digits from 0 to 65535 and otherwise gives no value. remotePort falls back to 7624, and
// it does so for "0" as well. localPort falls back to 0. For example, "65536" is one past the
// range, so the results are none, 7624 and 0. A number far beyond any integer type is refused in
// the same way.
TEST(PortText, DigitsOnlyWithinTheRange) {
    struct Case {
        std::string text;
        std::optional<int> port;
        int remote;
        int local;
    };
    const Case cases[] = {
        {"7625", 7625, 7625, 7625}, {"0", 0, 7624, 0},    {"65535", 65535, 65535, 65535},
        {"65536", {}, 7624, 0},     {"", {}, 7624, 0},    {"76 24", {}, 7624, 0},
        {"-5", {}, 7624, 0},        {"+80", {}, 7624, 0}, {"80x", {}, 7624, 0},
        {" 80", {}, 7624, 0},       {"8.5", {}, 7624, 0}, {"99999999999999999999", {}, 7624, 0},
    };
    // Streaming the text after each EXPECT names the failing case in the test output.
    for (const Case& c : cases) {
        EXPECT_EQ(parsePortText(c.text), c.port) << c.text;
        EXPECT_EQ(ServicesController::remotePort(c.text), c.remote) << c.text;
        EXPECT_EQ(localPort(c.text), c.local) << c.text;
    }
}

// No stored key exists yet, so every field shows its default. The background colour is the only
// default the caller supplies.
TEST(PreferencesValues, NothingStoredShowsTheDefaultsAndStoresExactlyThem) {
    test_support::TempDir folder;
    zeta::platform::UserDefaults store(folder.path() / "prefs.json");
    const zeta::platform::Color background{0.2, 0.3, 0.4, 1};
    const PreferencesValues shown = loadPreferences(store, background);
    EXPECT_FALSE(shown.useMirrorLockup);
    EXPECT_TRUE(shown.avoidAF);
    EXPECT_TRUE(shown.deleteDownloadedImages);
    EXPECT_FALSE(shown.lockCameraGUI);
    // The port shows as the text "0" but is stored as the integer 0.
    EXPECT_EQ(shown.portText, "0");
    EXPECT_EQ(shown.serviceName, APP_NAME());
    EXPECT_EQ(shown.serviceType, "_indigo._tcp");
    EXPECT_EQ(shown.logLevel, 0);
    EXPECT_EQ(shown.markerColor, MARKER_COLOR());
    EXPECT_EQ(shown.backgroundColor, background);

    EXPECT_EQ(shown.outputFormat, "FITS");
    EXPECT_EQ(shown.aperture, 0);
    EXPECT_EQ(shown.focalLength, 0);
    EXPECT_FALSE(shown.useFahrenheit);
    EXPECT_FALSE(shown.showCrosshair);
    EXPECT_TRUE(shown.hidePanels);
    EXPECT_FALSE(shown.enableBLOBTransfer);

    // Storing the defaults writes all 19 keys, not only the changed ones, so another window
    // reading a key later finds it present.
    storePreferences(store, shown);
    EXPECT_EQ(store.keys().size(), 19u);
    EXPECT_EQ(store.objectForKey("useMirrorLockup"), zeta::platform::DefaultsValue(false));
    EXPECT_EQ(store.objectForKey("avoidAF"), zeta::platform::DefaultsValue(true));
    EXPECT_EQ(store.objectForKey("indigoPortNumber"), zeta::platform::DefaultsValue(0LL));
    EXPECT_EQ(store.objectForKey("indigoServiceName"), zeta::platform::DefaultsValue(APP_NAME()));
    EXPECT_EQ(store.objectForKey("indigoLogLevel"), zeta::platform::DefaultsValue(0LL));
    // The colour goes back through colorForKey, so the background passed at load is stored as a
    // real value.
    EXPECT_EQ(store.colorForKey("backgroundColor", {}), background);
    // Loading with an empty background still yields the stored colour, so the round trip gives
    // back exactly the shown values.
    EXPECT_EQ(loadPreferences(store, {}), shown);
}

// These keys are read by other windows through the plain typed getters, each with its own default.
// The values here are chosen so that none of them equals that default.
TEST(PreferencesValues, TheSettingsOtherWindowsReadAreStoredUnderTheirKeys) {
    test_support::TempDir folder;
    zeta::platform::UserDefaults store(folder.path() / "prefs.json");
    PreferencesValues values = loadPreferences(store, {});
    values.outputFormat = "SER";
    values.aperture = 200;
    // A fractional focal length shows that it is stored as a double, not rounded to an integer.
    values.focalLength = 1000.5;
    values.useFahrenheit = true;
    values.showCrosshair = true;
    values.hidePanels = false;
    values.enableBLOBTransfer = true;
    storePreferences(store, values);
    // Read back the way the windows read them.
    EXPECT_EQ(store.stringForKey("outputFormat", "FITS"), "SER");
    EXPECT_EQ(store.doubleForKey("aperture", 0), 200);
    EXPECT_EQ(store.doubleForKey("focalLength", 0), 1000.5);
    EXPECT_TRUE(store.boolForKey("useFahrenheit", false));
    EXPECT_TRUE(store.boolForKey("showCrosshair", false));
    EXPECT_FALSE(store.boolForKey("hidePanels", true));
    EXPECT_TRUE(store.boolForKey("enableBLOBTransfer", false));
    EXPECT_EQ(loadPreferences(store, {}), values);
}

// The stored text maps onto a popup index. Only the exact upper-case names SER, AVI and MOV count
// as video. Lower-case "avi", the empty text and anything else show as index 0, the numbered-file
// choice.
TEST(OutputFormat, ChoicesAndTheValuesTheyStore) {
    using namespace zeta::batch;
    struct Case {
        std::string stored;
        std::size_t shown;
        bool video;
    };
    const Case cases[] = {{"FITS", 0, false}, {"", 0, false},   {"avi", 0, false},
                          {"SER", 1, true},   {"AVI", 2, true}, {"MOV", 3, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(outputFormatIndex(c.stored), c.shown) << c.stored;
        EXPECT_EQ(isVideoFormat(c.stored), c.video) << c.stored;
    }
    // outputFormatValue(index, current) gives the text to store for a popup choice. Picking index
    // 1 stores "SER" whatever was stored before.
    EXPECT_EQ(outputFormatValue(1, "FITS"), "SER");
    EXPECT_EQ(outputFormatValue(3, "SER"), "MOV");
    EXPECT_EQ(outputFormatValue(0, "SER"), "FITS");
    // Numbered files leave another text that already means them as it was.
    EXPECT_EQ(outputFormatValue(0, "avi"), "avi");
    // An empty stored text is not kept; it becomes "FITS".
    EXPECT_EQ(outputFormatValue(0, ""), "FITS");
}

// Empty service fields and a port that is not a number are checked on their way into the store.
TEST(PreferencesValues, EmptyAndBadFieldsFallBack) {
    test_support::TempDir folder;
    zeta::platform::UserDefaults store(folder.path() / "prefs.json");
    PreferencesValues values = loadPreferences(store, {});
    values.serviceName.clear();
    values.serviceType.clear();
    values.portText = "port";
    // The error text names the accepted range, so the user learns what a port may be.
    EXPECT_NE(preferencesError(values).find("0 to 65535"), std::string::npos);
    storePreferences(store, values);
    // An empty name or type is stored as its default rather than as an empty string.
    EXPECT_EQ(store.stringForKey("indigoServiceName", ""), APP_NAME());
    EXPECT_EQ(store.stringForKey("indigoServiceType", ""), "_indigo._tcp");
    // The bad port text is stored as 0, not left unset: the default of -1 given here is not
    // returned.
    EXPECT_EQ(store.integerForKey("indigoPortNumber", -1), 0);
    // A level stored beyond the popup shows as its last item.
    store.setInteger(42, "indigoLogLevel");
    // The level 42 is clamped to the index of the last popup title, which is size minus 1.
    EXPECT_EQ(loadPreferences(store, {}).logLevel, static_cast<int>(logLevelTitles().size()) - 1);
}

// The warning names what was kept and what was lost, in every case of a damaged file.
TEST(SettingsWarning, SaysWhatWasKeptAndWhichSettingsWereLost) {
    // kept counts the settings that could still be read. lost names the damaged ones. moreLost
    // says that the names after the last lost one, or after the kept ones, were lost too. An empty
    // keptAs means the file was not moved aside.
    struct Case {
        const char* name;
        std::size_t kept;
        std::vector<std::string> lost;
        bool moreLost;
        const char* keptAs;
        const char* title;
        const char* says;
    };
    // There are ten lost names so that the warning lists only the first eight and sums up the rest
    // as "and 2 more".
    const std::vector<std::string> ten = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    const Case cases[] = {
        {"nothing read",
         0,
         {},
         false,
         "/c/Z.unreadable.json",
         "The settings could not be read",
         "It is kept as /c/Z.unreadable.json; Zeta starts with its default settings in a new /c/Z.json."},
        {"cut in half",
         41,
         {"outputFormat"},
         true,
         "/c/Z.unreadable.json",
         "Some settings could not be read",
         "The settings file /c/Z.json was damaged (it is not complete JSON). The 41 settings that could still be "
         "read from it are kept in a new /c/Z.json. Lost: \"outputFormat\" and the settings whose names come after it "
         "in "
         "alphabetical order. "
         "The damaged file is kept as /c/Z.unreadable.json."},
        {"cut between two",
         3,
         {},
         true,
         "/c/K",
         "Some settings could not be read",
         "Lost: the settings whose names come after those kept, in alphabetical order."},
        {"two damaged inside",
         5,
         {"count", "duration"},
         false,
         "/c/K",
         "Some settings could not be read",
         "Lost: \"count\" and \"duration\"."},
        {"many", 1, ten, true, "/c/K", "Some settings could not be read",
         "Lost: \"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\" and 2 more and the settings whose "
         "names come after the last of them in alphabetical order."},
        {"only the end", 4, {}, false, "/c/K", "Some settings could not be read", "None of its settings was lost."},
        {"not moved aside",
         2,
         {"count"},
         false,
         "",
         "Some settings could not be read",
         "nor moved aside: it is left as it is, and the settings of this session are not saved. The 2 settings that "
         "could still be read from it are used. Lost: \"count\"."},
    };
    // SCOPED_TRACE adds the case name to any failure inside this iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The aggregate takes its fields in this order: the settings path, where it was kept, the
        // reason, the kept count, the lost names and moreLost.
        const zeta::platform::UnreadableDefaults unreadable{"/c/Z.json", c.keptAs, "it is not complete JSON",
                                                            c.kept,      c.lost,   c.moreLost};
        // The warning comes back as a title and a text. Each case checks only the part of the text
        // it is about, by substring.
        const auto [title, text] = unreadableSettingsWarning(unreadable, "Zeta");
        EXPECT_EQ(title, c.title);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
}

// The page name is the application name in lower case with non-alphanumerics dropped, so "Foo-Bar"
// becomes "foobar". It is joined to the version under /doc/. The last argument appends the
// #whats_new anchor.
TEST(HelpAddress, PageNameAndAnchor) {
    EXPECT_EQ(ApplicationDelegate::helpAddress("https://host", "Foo-Bar", "1.2", false),
              "https://host/doc/foobar_1.2.html");
    EXPECT_EQ(ApplicationDelegate::helpAddress("file:///r/help", "Zeta", "0.1.0", true),
              "file:///r/help/doc/zeta_0.1.0.html#whats_new");
}

// The bundled help page named after the running version must exist and carry both anchors the
// application opens.
TEST(HelpAddress, TheBundledPageOfThisVersionExists) {
    const auto page = MAIN_BUNDLE().resourcePath() / "help" / "doc" / ("zeta_" + APP_VERSION() + ".html");
    ASSERT_TRUE(std::filesystem::exists(page)) << page;
    const std::string text = readFile(page);
    EXPECT_NE(text.find("id=\"whats_new\""), std::string::npos);
    // A first start opens it: it tells the first steps in the words of the windows.
    const auto steps = text.find("id=\"first_steps\"");
    ASSERT_NE(steps, std::string::npos);
    // The search starts at the first_steps anchor, so each control name must appear inside that
    // section and not merely earlier in the page.
    for (const char* control : {"<b>Camera</b>", "<b>Folder…</b>", "<b>Preview</b>"})
        EXPECT_NE(text.find(control, steps), std::string::npos) << control;
}

// The main window as the delegate sees it: the addresses it opens and the alerts it shows.
struct RecordingWindow : ApplicationView {
    // openURL returns this flag, so setting it false stands in for a system on which no browser
    // starts.
    bool opens = true;
    std::vector<std::string> opened;
    std::vector<AlertSpec> alerts;
    bool titleVisible() const override { return true; }
    void setTitleVisible(bool) override {}
    zeta::platform::Color backgroundColor() const override { return {}; }
    void setBackgroundColor(const zeta::platform::Color&) override {}
    // The completion handler is dropped; the alert is only recorded.
    void beginAlert(const AlertSpec& alert, std::function<void(int)>) override { alerts.push_back(alert); }
    bool openURL(const std::string& address) override {
        opened.push_back(address);
        return opens;
    }
    void setToolTipDelay(int) override {}
};

// The delegate is given a real client so that its log lines can be counted.
TEST(HelpAddress, HelpThatNoBrowserOpensIsSaidInTheLogAndOnTheWindowWhenAskedFor) {
    // This subclass exists only to make setIndigo callable from the test.
    struct Delegate : ApplicationDelegate {
        using ApplicationDelegate::setIndigo;
    } delegate;
    auto client = std::make_shared<INDIGO>();
    delegate.setIndigo(client);
    RecordingWindow window;
    delegate.setWindow(&window);
    // The lambda counts log lines that carry the failure wording. It is called again after each
    // showHelp to see how many failures have been logged so far.
    const auto failures = [&] {
        int count = 0;
        for (const std::string& line : client->messages())
            count += line.find("Can't open the help: No web browser could be started for ") != std::string::npos;
        return count;
    };

    // When the browser opens, nothing is logged and no alert is shown.
    delegate.showHelp();
    EXPECT_EQ(failures(), 0);
    EXPECT_TRUE(window.alerts.empty());

    window.opens = false;
    delegate.showHelp();
    EXPECT_EQ(failures(), 1);
    ASSERT_EQ(window.alerts.size(), 1u);
    EXPECT_EQ(window.alerts[0].message, "Can't open the help");
    // The alert's informative text includes the address that was tried, which is the last one
    // passed to openURL.
    EXPECT_NE(window.alerts[0].informativeText.find(window.opened.back()), std::string::npos);
    // The first launch's own call, beside the preferences sheet, only notes it.
    delegate.showHelp(true);
    EXPECT_EQ(failures(), 2);
    EXPECT_EQ(window.alerts.size(), 1u);
    // window is declared after delegate and so is destroyed first. Clearing the delegate's pointer
    // before that keeps it from pointing at a destroyed window.
    delegate.setWindow(nullptr);
}

// The rows list the Bonjour services first and then the configured servers. With two services and
// one server there are 3 rows, and row 2 is host1.
TEST(ServicesController, RowsSelectionAddAndRemove) {
    auto admin = std::make_shared<FakeAdmin>();
    admin->services = {"Alpha", "Beta"};
    admin->servers = {{"host1", 7624}};
    ServicesController controller(admin);
    RecordingServicesView view;
    controller.setView(&view);
    controller.loadPreferences();

    ASSERT_EQ(controller.numberOfRows(), 3u);
    // Loading with nothing selected turns Remove off.
    EXPECT_FALSE(view.removeEnabled);
    EXPECT_TRUE(controller.row(0)->bonjour);
    EXPECT_EQ(controller.row(1)->text, "Beta");
    EXPECT_FALSE(controller.row(2)->bonjour);
    EXPECT_EQ(controller.row(2)->text, "host1 (7624) - connected");
    // An index past the last row gives no row instead of failing.
    EXPECT_FALSE(controller.row(3));

    // A Bonjour row cannot be selected and leaves the entry fields empty. A server row fills host
    // and port and turns Remove on.
    EXPECT_FALSE(controller.shouldSelectRow(0));
    EXPECT_EQ(view.host, "");
    EXPECT_TRUE(controller.shouldSelectRow(2));
    EXPECT_TRUE(view.removeEnabled);
    EXPECT_EQ(view.host, "host1");
    EXPECT_EQ(view.port, "7624");

    // An empty port falls back to 7624. The servers now stand at index 0 for host1, 1 for host2
    // and 2 for host3.
    EXPECT_TRUE(controller.addAction("host2", ""));
    EXPECT_TRUE(controller.addAction("host3", "7000"));
    ASSERT_EQ(controller.configuredServers().size(), 3u);
    EXPECT_EQ(controller.configuredServers()[1], (ServerAddress{"host2", 7624}));
    EXPECT_EQ(controller.configuredServers()[2], (ServerAddress{"host3", 7000}));
    EXPECT_EQ(view.error, "");

    // A Bonjour row or no selection only reloads.
    const int reloads = view.reloads;
    // Row 0 is a Bonjour service and nullopt is no selection. Neither removes anything, and each
    // still reloads the view.
    controller.removeAction(0);
    controller.removeAction(std::nullopt);
    EXPECT_EQ(controller.configuredServers().size(), 3u);
    EXPECT_EQ(view.reloads, reloads + 2);
    // Row 3 minus the 2 Bonjour rows is server index 1, which is host2, so host3 moves up to index
    // 1.
    controller.removeAction(3);
    ASSERT_EQ(controller.configuredServers().size(), 2u);
    EXPECT_EQ(controller.configuredServers()[1].host, "host3");
    // Nothing reaches the client before the sheet's OK.
    EXPECT_TRUE(admin->takeCalls().empty());
    // view is declared after controller, so the controller's pointer to it is cleared before the
    // view is destroyed.
    controller.setView(nullptr);
}

// A remote port must be from 1 to 65535. Unlike the local port, 0 is refused here.
TEST(ServicesController, RefusesWhatIsNotAServerWithTheReasonAndAddsNothing) {
    auto admin = std::make_shared<FakeAdmin>();
    ServicesController controller(admin);
    RecordingServicesView view;
    controller.setView(&view);
    struct Case {
        const char* host;
        const char* port;
        const char* reason;
    };
    const Case cases[] = {
        {"", "7000", "host name"},   {"host", "99999", "1 to 65535"}, {"host", "abc", "1 to 65535"},
        {"host", "0", "1 to 65535"}, {"host", "-5", "1 to 65535"},    {"host", "76 24", "1 to 65535"},
    };
    for (const Case& c : cases) {
        view.error.clear();
        EXPECT_FALSE(controller.addAction(c.host, c.port)) << c.host << ":" << c.port;
        // Each refusal puts its reason on the view. Clearing the error before each case makes
        // every check stand on its own.
        EXPECT_NE(view.error.find(c.reason), std::string::npos) << view.error;
    }
    EXPECT_TRUE(controller.configuredServers().empty());
    // The next good entry clears the reason.
    EXPECT_TRUE(controller.addAction("host", "65535"));
    EXPECT_EQ(view.error, "");
    controller.setView(nullptr);
}

TEST(ServicesController, AServerThatCannotBeConnectedStaysListedUntilRemoved) {
    auto admin = std::make_shared<FakeAdmin>();
    // The fake refuses connections to this address, so the server stays unreachable.
    admin->unreachable = {{"gone", 7000}};
    ServicesController controller(admin);
    controller.loadPreferences();
    controller.addAction("gone", "7000");
    controller.addAction("here", "7001");
    controller.savePreferences();
    // On save, both additions reach the client in the order they were entered.
    EXPECT_EQ(admin->takeCalls(), (std::vector<std::string>{"add gone:7000", "add here:7001"}));

    // Opening the sheet again: the client has only the connected one, the list keeps both.
    controller.loadPreferences();
    // With no Bonjour services here, row indices are server indices. Of the two, only the
    // connected server is in the client, yet both rows remain.
    ASSERT_EQ(controller.numberOfRows(), 2u);
    EXPECT_EQ(controller.row(0)->text, "here (7001) - connected");
    EXPECT_FALSE(controller.row(0)->failed);
    EXPECT_TRUE(controller.row(1)->failed);
    EXPECT_NE(controller.row(1)->text.find("gone (7000)"), std::string::npos);
    // The failed row keeps the client's reason and tells the user that OK tries it again.
    EXPECT_NE(controller.row(1)->text.find("refused: Connection refused (OK tries it again)"), std::string::npos);

    // Each OK tries it again; once reachable it is an ordinary row.
    admin->unreachable.clear();
    // A save with no edits still sends add for the failed server, and only for it.
    controller.savePreferences();
    EXPECT_EQ(admin->takeCalls(), (std::vector<std::string>{"add gone:7000"}));
    controller.loadPreferences();
    EXPECT_FALSE(controller.row(1)->failed);

    // Removed by the user, a failed server is gone for good.
    admin->servers.pop_back();
    admin->unreachable = {{"gone", 7000}};
    controller.loadPreferences();
    controller.addAction("gone", "7000");
    controller.savePreferences();
    controller.loadPreferences();
    ASSERT_EQ(controller.numberOfRows(), 2u);
    // Removing that failed row and saving means it is not listed on the next load.
    controller.removeAction(1);
    controller.savePreferences();
    controller.loadPreferences();
    EXPECT_EQ(controller.numberOfRows(), 1u);
}

// Each server's status from the client decides its row text. NotAnswering, Lost and CutOff are
// marked failed.
TEST(ServicesController, EachEnteredServerSaysHowItStandsAndOKTriesTheLostAndCutOffAtOnce) {
    using zeta::indigo::RemoteState;
    using zeta::indigo::RemoteStatus;
    struct Case {
        const char* host;
        RemoteStatus status;
        const char* text;
        bool failed;
    };
    using namespace std::chrono_literals;
    const Case cases[] = {
        {"up", {RemoteState::Connected, "", {}}, "up (7624) - connected", false},
        {"new", {RemoteState::Connecting, "", {}}, "new (7624) - connecting", false},
        {"mute", {RemoteState::NotAnswering, "", {}}, "mute (7624) - connected, not answering", true},
        {"gone",
         {RemoteState::Lost, "Connection refused", 3200ms},
         "gone (7624) - lost, trying again in 4 s; OK tries now (Connection refused)",
         true},
        {"junk",
         {RemoteState::CutOff, "malformed XML", {}},
         "junk (7624) - cut off: malformed XML (OK tries it again)",
         true},
    };
    auto admin = std::make_shared<FakeAdmin>();
    for (const Case& c : cases) {
        admin->servers.push_back({c.host, 7624});
        admin->statuses[c.host] = c.status;
    }
    ServicesController controller(admin);
    controller.loadPreferences();
    ASSERT_EQ(controller.numberOfRows(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(controller.row(i)->text, cases[i].text);
        EXPECT_EQ(controller.row(i)->failed, cases[i].failed) << cases[i].host;
    }
    // Entered but not yet applied: nothing to tell.
    controller.addAction("later", "");
    // An address entered but not yet saved has no status yet, so only the host and the default
    // port 7624 are shown.
    EXPECT_EQ(controller.row(std::size(cases))->text, "later (7624)");

    admin->takeCalls();
    // Removing the unsaved row leaves the list as loaded, so the save adds and removes nothing.
    controller.removeAction(std::size(cases));
    controller.savePreferences();
    // Even with nothing changed, OK sends retry for the Lost and CutOff servers only. The
    // connecting and not-answering ones are left alone.
    EXPECT_EQ(admin->takeCalls(), (std::vector<std::string>{"retry gone:7624", "retry junk:7624"}));
}

TEST(ServicesController, SaveConnectsAndDisconnectsOnlyTheDifference) {
    auto admin = std::make_shared<FakeAdmin>();
    admin->servers = {{"a", 1}, {"b", 2}};
    ServicesController controller(admin);
    controller.loadPreferences();
    // Saving without edits sends nothing to the client.
    controller.savePreferences();
    EXPECT_TRUE(admin->takeCalls().empty());

    controller.numberOfRows();
    // Row 0 is server a, since no Bonjour services are present.
    controller.removeAction(0);
    controller.addAction("c", "3");
    // A second entry of c is not added again: only one "add c:3" is sent.
    controller.addAction("c", "3");
    // Host names are compared as text, so "B" is a different server from the existing "b".
    controller.addAction("B", "2"); // another text, another server
    controller.savePreferences();
    // Removals are sent before additions.
    EXPECT_EQ(admin->takeCalls(), (std::vector<std::string>{"remove a:1", "add c:3", "add B:2"}));
}

TEST(DriversController, ShowsLoadedStateAndAppliesOnlyChanges) {
    auto admin = std::make_shared<FakeAdmin>();
    admin->addCatalogueDriver("indigo_a", true);
    admin->addCatalogueDriver("indigo_b", false);
    admin->addCatalogueDriver("indigo_c", false);
    admin->failingLoads = {"indigo_c"};
    DriversController controller(admin);

    // A tick set before loadPreferences is replaced by the loaded state, so row 1 shows false
    // again.
    controller.setWantedState(1, true); // a tick the user cancelled
    controller.loadPreferences();
    ASSERT_EQ(controller.numberOfRows(), 3u);
    EXPECT_EQ(controller.wantedState(0), true);
    EXPECT_EQ(controller.wantedState(1), false);
    // The row text comes from the fake catalogue entry, giving the name, label and version.
    EXPECT_EQ(controller.rowText(0), "indigo_a label (2.0)");
    EXPECT_FALSE(controller.rowText(3));

    // Wanted states equal to the loaded ones produce no calls.
    controller.applyDriverStates();
    EXPECT_TRUE(admin->takeCalls().empty());

    controller.setWantedState(0, false);
    controller.setWantedState(2, true);
    // nullopt leaves row 1 without a change to apply, so no call is made for indigo_b.
    controller.setWantedState(1, std::nullopt);
    controller.applyDriverStates();
    // Only the two rows whose wanted state differs from the loaded one produce calls: the unload
    // comes first, then the load.
    EXPECT_EQ(admin->takeCalls(), (std::vector<std::string>{"unload indigo_a", "load indigo_c"}));
    // The failed load shows unticked the next time.
    controller.loadPreferences();
    EXPECT_EQ(controller.wantedState(2), false);
    // Work posted to the main queue is run before the test's objects are destroyed.
    dispatch::drainMainQueue();
}

TEST(DriversController, EachRowSaysHowItsDriverStandsAndOKStartsOneThatEndedForGood) {
    using zeta::indigo::SubprocessState;
    using zeta::indigo::SubprocessStatus;
    struct Row {
        const char* name;
        bool loaded;
        std::optional<SubprocessStatus> process;
        DriverState shown;
        bool okStartsIt; // ticked, OK loads it
    };
    // Each row pairs a loaded flag and an optional process status with the state the row should
    // show, and says whether a tick then OK loads the driver.
    const Row rows[] = {
        {"not loaded", false, {}, {}, true},
        {"a library", true, {}, {"loaded", "Loaded."}, false},
        {"running", true, SubprocessStatus{SubprocessState::Running, 10, 0, {}, {}}, {"running", "Running."}, false},
        {"running again",
         true,
         SubprocessStatus{SubprocessState::Running, 11, 1, "was killed by signal 9", {}},
         {"started again", "Running, started again after it was killed by signal 9."},
         false},
        {"about to start again",
         true,
         SubprocessStatus{SubprocessState::Restarting, 11, 2, "exited with status 1", {}},
         {"starting again", "It exited with status 1; starting it again."},
         false},
        {"ended for good",
         true,
         SubprocessStatus{SubprocessState::Ended, 12, 5, "was killed by signal 9", "it ended 6 times within 60 s"},
         {"stopped: OK starts it", "Stopped: it ended 6 times within 60 s. OK starts it again.", true},
         true},
    };
    auto admin = std::make_shared<FakeAdmin>();
    for (const Row& row : rows) {
        admin->addCatalogueDriver(row.name, row.loaded);
        // A row without a process status stands for a driver that is loaded but has no process,
        // and it shows as "loaded".
        admin->drivers[row.name].process = row.process;
    }
    DriversController controller(admin);
    controller.loadPreferences();
    std::vector<std::string> started;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(controller.rowState(i), rows[i].shown);
        // Every row is ticked, so only the rows OK actually acts on end up in the expected calls.
        controller.setWantedState(i, true);
        if (rows[i].okStartsIt) started.push_back(std::string("load ") + rows[i].name);
    }
    // Past the last row there is no state.
    EXPECT_FALSE(controller.rowState(std::size(rows)));
    controller.applyDriverStates();
    // Ticking a driver that is running or already restarting sends nothing. A not-loaded driver,
    // and one ended for good, are loaded.
    EXPECT_EQ(admin->takeCalls(), started) << "a driver that runs, or starts again by itself, is left alone";
    dispatch::drainMainQueue();
}

TEST(DriversController, EmptyCatalogue) {
    auto admin = std::make_shared<FakeAdmin>();
    DriversController controller(admin);
    controller.loadPreferences();
    EXPECT_EQ(controller.numberOfRows(), 0u);
    // With an empty catalogue, wantedState at index 0 gives no value.
    EXPECT_FALSE(controller.wantedState(0));
    dispatch::drainMainQueue();
}

// A restart is needed when the wanted port, name or type differs from what the server runs with,
// or when it is Failed or Off.
TEST(LocalServer, ARestartIsNeededOnlyWhenWhatTheServerRunsWithChangesOrItDoesNotListen) {
    using Phase = LocalServerState::Phase;
    const LocalServerSettings running{0, "Zeta", "_indigo._tcp"};
    struct Row {
        const char* what;
        Phase phase;
        LocalServerSettings wanted;
        bool restart;
    };
    const Row rows[] = {
        {"nothing changed", Phase::Listening, running, false},
        {"nothing changed while it starts", Phase::Starting, running, false},
        {"another port", Phase::Listening, {7624, "Zeta", "_indigo._tcp"}, true},
        {"another name", Phase::Listening, {0, "Dome", "_indigo._tcp"}, true},
        {"another type", Phase::Listening, {0, "Zeta", "_indi._tcp"}, true},
        {"not listening: it tries again", Phase::Failed, running, true},
        {"not running", Phase::Off, running, true},
    };
    for (const Row& row : rows) {
        LocalServerState state;
        state.phase = row.phase;
        // The bound port 41069 differs from the settings' port 0 on purpose. The rows with
        // unchanged settings need no restart, which shows that only the settings are compared.
        state.port = 41069;
        state.settings = running;
        // clients is true in every row, so it never decides the outcome here.
        state.clients = true;
        EXPECT_EQ(serverRestartNeeded(state, row.wanted), row.restart) << row.what;
    }
}

struct RecordingServerStateView : ServerStateView {
    std::string brief, sentence;
    // Only the last brief and sentence are kept; the flag is ignored.
    void showServerState(const std::string& b, const std::string& s, bool) override {
        brief = b;
        sentence = s;
    }
};

TEST(ServerStateController, TheSheetSaysBeforeOKThatOKRestartsAServerWithClients) {
    auto admin = std::make_shared<FakeAdmin>();
    LocalServerState state;
    state.phase = LocalServerState::Phase::Listening;
    state.port = 41069;
    state.settings = {0, "Zeta", "_indigo._tcp"};
    admin->setServer(state);
    ServerStateController controller(admin);
    RecordingServerStateView sheet, window;
    controller.setSheetView(&sheet);
    controller.setWindowView(&window);
    const std::string listening = APP_NAME() + "'s server is listening on port 41069.";
    const std::string notice = " OK restarts it: its clients lose their connection.";

    // The sheet's port differs, but with no clients there is nobody to warn, so the sentence stays
    // plain.
    controller.sheetSettingsAction(LocalServerSettings{7624, "Zeta", "_indigo._tcp"});
    EXPECT_EQ(sheet.sentence, listening) << "no client to lose";
    state.clients = true;
    admin->setServer(state);
    // The new state reaches the views through the main queue, so it has to be drained before the
    // sheet can be read.
    controller.updateServices();
    dispatch::drainMainQueue();
    // Now that the server has clients and the sheet's settings still differ, the notice is added.
    EXPECT_EQ(sheet.sentence, listening + notice);
    // The main window gets only the brief form, without the notice.
    EXPECT_EQ(window.brief, "Server: port 41069") << "only where the port is typed";
    controller.sheetSettingsAction(state.settings);
    EXPECT_EQ(sheet.sentence, listening);
    // nullopt stands for a port text that cannot be parsed. It adds no notice, since OK refuses
    // it.
    controller.sheetSettingsAction(std::nullopt); // a port that is not one: OK refuses it
    EXPECT_EQ(sheet.sentence, listening);
    controller.setSheetView(nullptr);
    controller.setWindowView(nullptr);
}

// A log with no lines still saves and gives an empty file.
TEST(MessagesController, SavesLinesJoinedWithoutAFinalLineEnd) {
    auto client = std::make_shared<INDIGO>();
    MessagesController controller;
    controller.setIndigo(client);
    test_support::TempDir folder;

    EXPECT_TRUE(controller.saveLog(folder.path() / "empty.txt"));
    EXPECT_EQ(readFile(folder.path() / "empty.txt"), "");

    client->message("one");
    client->message("two");
    client->message("three");
    const auto path = folder.path() / "log.txt";
    ASSERT_TRUE(controller.saveLog(path));
    const std::string text = readFile(path);
    // Three lines give exactly two line ends, with none after the last line. The file is read in
    // binary so these counts see the bytes as written.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(text, controller.lineAtRow(0) + "\n" + controller.lineAtRow(1) + "\n" + controller.lineAtRow(2));
    // A row past the last line gives an empty string.
    EXPECT_EQ(controller.lineAtRow(3), "");
    dispatch::drainMainQueue();
}

TEST(MessagesController, AFailedSaveKeepsTheOldFileAndLeavesNoTemporary) {
    auto client = std::make_shared<INDIGO>();
    MessagesController controller;
    controller.setIndigo(client);
    client->message("line");
    test_support::TempDir folder;
    // The save fails when the target's folder does not exist.
    EXPECT_FALSE(controller.saveLog(folder.path() / "missing" / "log.txt"));

    // A folder that cannot be written: the old file stays as it was.
    const auto locked = folder.path() / "locked";
    std::filesystem::create_directory(locked);
    { std::ofstream(locked / "log.txt") << "old"; }
    ::chmod(locked.c_str(), 0555);
    // The root user is not held back by these permissions, so the checks run only for other users.
    if (::geteuid() != 0) {
        EXPECT_FALSE(controller.saveLog(locked / "log.txt"));
        EXPECT_EQ(readFile(locked / "log.txt"), "old");
        // The folder still holds only the old file, so the failed save left no temporary file
        // behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(locked), {}), 1);
    }
    ::chmod(locked.c_str(), 0755);
    // The failed saves leave the client with its single line.
    EXPECT_EQ(client->messageCount(), 1u);
    dispatch::drainMainQueue();
}

TEST(MessagesController, ABurstFromFourThreadsEndsWithTheLastLineShown) {
    auto client = std::make_shared<INDIGO>();
    MessagesController controller;
    controller.setIndigo(client);
    struct RecordingView : MessagesView {
        std::size_t count = 0;
        std::string last;
        MessagesController* controller = nullptr;
        // Each reload records the row count and the text of the last row.
        void reloadMessages(std::size_t rows) override {
            count = rows;
            last = rows > 0 ? controller->lineAtRow(rows - 1) : "";
        }
    } view;
    view.controller = &controller;
    controller.setView(&view);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads send 2600 lines each, 10400 in all, while the main queue refreshes the
        // view.
        threads.emplace_back([&client, t] {
            for (int i = 0; i < 2600; ++i)
                client->message("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    }
    // The main queue runs the refreshes while the lines arrive.
    dispatch::runMainQueueUntil([&] { return view.count >= 1000; }, std::chrono::seconds(30));
    for (auto& thread : threads)
        thread.join();
    client->message("the last line");
    // The suffix is compared, so the shown line only has to end with the 13 characters "the last
    // line".
    ASSERT_TRUE(dispatch::runMainQueueUntil(
        [&] { return view.last.size() >= 13 && view.last.substr(view.last.size() - 13) == "the last line"; },
        std::chrono::seconds(30)));
    // After 10401 lines the view shows exactly kMaxMessages rows, the most the client keeps.
    EXPECT_EQ(view.count, INDIGO::kMaxMessages);
    controller.setView(nullptr);
}
