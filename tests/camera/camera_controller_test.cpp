// The camera window's controller on the in-process bus, against test cameras of our own,
// through a recording view.

#include "camera/cooler_text.h"
#include "camera_fixture.h"
#include "platform/constants.h"

#include <atomic>
#include <cstring>
#include <gmock/gmock.h>

using namespace camera_test;
using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

// Both the device name and the prefix of every per-camera defaults key ("Test Camera.gain") and of
// every request string the controller records ("Test Camera CCD_GAIN GAIN=50").
constexpr const char* kCam = "Test Camera";

TEST_F(CameraFixture, OnlyDevicesWithTheCameraBitAreListed) {
    struct Case {
        const char* interface;
        bool listed;
    };
    // DEVICE_INTERFACE is read as a whole number, and the camera bit is the value 2. "6" (4 + 2)
    // has it and "4" does not. A string with trailing text such as "2x", or no number at all, is
    // not listed.
    const Case cases[] = {{"2", true}, {"6", true},       {"4", false}, {"0", false},
                          {"", false}, {"camera", false}, {"2x", false}};
    int n = 0;
    for (const Case& c : cases) {
        // Unique names keep the cases apart in the list. The same counter rebuilds them below.
        const std::string name = "Device " + std::to_string(n++);
        cameras.push_back(std::make_unique<TestCamera>(name, c.interface));
        cameras.back()->attach();
    }
    // A camera attached last is listed after everything before it was handled.
    addCamera("Sentinel", false);
    n = 0;
    for (const Case& c : cases)
        EXPECT_EQ(listed("Device " + std::to_string(n++)), c.listed) << "DEVICE_INTERFACE '" << c.interface << "'";
}

TEST_F(CameraFixture, AnnouncedAgainTheCameraMovesToTheEndOnce) {
    addCamera("A", false);
    addCamera("B", false);
    // cameras[0] is "A". Detaching it must remove its entry before it comes back.
    cameras[0]->detach();
    ASSERT_TRUE(until([&] { return !listed("A"); }));
    cameras[0]->attach();
    // Index 0 is always the "No camera" entry. The returning camera goes to the end and appears
    // once, not twice.
    ASSERT_TRUE(until([&] { return view.titles == std::vector<std::string>{"No camera", "B", "A"}; }));
}

TEST_F(CameraFixture, ChoosingLogsLoadsConnectsAndRestoresAfterOneLoad) {
    auto& camera = addCamera(kCam);
    // Settings are stored per device as "<device>.<setting>". Each stored key is sent back on
    // connection, in the order checked below.
    defaults.setObject(std::string("RAW8_1x1"), "Test Camera.mode");
    defaults.setDouble(0, "Test Camera.offset"); // 0 is applied: the key exists
    defaults.setDouble(50, "Test Camera.gain");
    defaults.setDouble(-10, "Test Camera.temperature");
    defaults.setObject(std::string("DARK"), "Test Camera.frameType");
    defaults.setDouble(5, "Test Camera.duration");
    connect(kCam);

    EXPECT_TRUE(logged("'Test Camera' selected"));
    // One load before connecting and one after, then the stored mode, offset, gain and frame type.
    // A stored number for temperature also turns the cooler ON and sends that set-point. The
    // duration is not sent: it only fills the view's field.
    EXPECT_THAT(controller.sent(),
                ElementsAre("Test Camera CONFIG LOAD", "Test Camera CONNECTION CONNECTED", "Test Camera CONFIG LOAD",
                            "Test Camera CCD_MODE RAW8_1x1", "Test Camera CCD_OFFSET OFFSET=0",
                            "Test Camera CCD_GAIN GAIN=50", "Test Camera CCD_COOLER ON",
                            "Test Camera CCD_TEMPERATURE TEMPERATURE=-10", "Test Camera CCD_FRAME_TYPE DARK",
                            "Test Camera CCD_IMAGE BLOB on"));
    // The camera saw them in that order.
    ASSERT_TRUE(camera.waitForChanges(9));
    // Nine changes: every request above except the image-transfer one, which the camera does not
    // record as a property change.
    EXPECT_THAT(camera.changes(),
                ElementsAre("CONFIG LOAD=On", "CONNECTION CONNECTED=On", "CONFIG LOAD=On", "CCD_MODE RAW8_1x1=On",
                            "CCD_OFFSET OFFSET=0", "CCD_GAIN GAIN=50", "CCD_COOLER ON=On",
                            "CCD_TEMPERATURE TEMPERATURE=-10", "CCD_FRAME_TYPE DARK=On"));
    // The stored duration of 5 is shown, not sent.
    EXPECT_EQ(view.durationValue, 5);
    EXPECT_EQ(view.cooler, "-10");
    // Sensor size comes from the test camera's CCD_INFO, 1280 x 1024.
    EXPECT_EQ(view.sensor.width, 1280);
    EXPECT_EQ(controller.ccdHeight(), 1024);
    // Pixel size and binning are written under global keys, not per device.
    EXPECT_EQ(defaults.doubleForKey("pixelSize", 0), 5.2);
    EXPECT_EQ(defaults.integerForKey("binning", 0), 1);
    EXPECT_EQ(view.state, "NSStatusNone");

    // Reported connected again (Busy, then Ok): the configuration is not loaded over the
    // values restored or set since.
    controller.clearSent();
    camera.reportConnected(true, INDIGO_BUSY_STATE);
    camera.reportConnected(true, INDIGO_OK_STATE);
    // A marker queued after both connection reports. Once the gain field shows 50, both reports
    // have been handled, so a zero count of loads is meaningful.
    camera.update("CCD_GAIN"); // an event queued after both
    ASSERT_TRUE(until([&] { return view.groups[Group::Gain].field == 50; }));
    settle();
    EXPECT_EQ(controller.count("Test Camera CONFIG LOAD"), 0u);
}

TEST_F(CameraFixture, ChoosingTheCurrentCameraAgainReconnectsAndRestoresAfterTheLoad) {
    addCamera(kCam);
    defaults.setDouble(50, "Test Camera.gain");
    connect(kCam);
    controller.clearSent();
    // The current camera is chosen a second time. This must disconnect it and go through the full
    // connect-and-restore sequence again.
    connect(kCam);
    // The transfer of frames is turned off from a worker queue, beside the other requests: it
    // goes out before the new connection turns it on, or not at all once that has.
    ASSERT_TRUE(until([&] { return controller.count("Test Camera CCD_IMAGE BLOB on") == 1; }));
    controller.retireBackgroundRequests(); // what the worker queue sends, it has sent now
    settle();
    auto sent = controller.sent();
    // The worker's "off" may have gone out or been dropped, but never twice. If it went, it must
    // precede the "on".
    EXPECT_LE(controller.count("Test Camera CCD_IMAGE BLOB off"), 1u);
    const auto off = std::find(sent.begin(), sent.end(), "Test Camera CCD_IMAGE BLOB off");
    if (off != sent.end()) {
        EXPECT_LT(off, std::find(sent.begin(), sent.end(), "Test Camera CCD_IMAGE BLOB on"));
        // Removing the optional "off" lets the first five requests be compared as a fixed
        // sequence.
        sent.erase(off);
    }
    // Disconnect first, then the usual load, connect, load and restore of the stored gain.
    EXPECT_THAT(std::vector<std::string>(sent.begin(), sent.begin() + 5),
                ElementsAre("Test Camera CONNECTION DISCONNECTED", "Test Camera CONFIG LOAD",
                            "Test Camera CONNECTION CONNECTED", "Test Camera CONFIG LOAD",
                            "Test Camera CCD_GAIN GAIN=50"));
    EXPECT_TRUE(logged("'Test Camera' selected"));
}

TEST_F(CameraFixture, ACameraLeftAndChosenAgainSendsFramesWhenItDefinesThemAfterTheConnection) {
    // As the PTP cameras do: the frames are withdrawn on disconnection and defined again only
    // after the next connection has been reported.
    auto& first = addCamera(kCam);
    // A second camera to switch to, so the first is released without being detached.
    addCamera("Other", false);
    connect(kCam);
    connect("Other");
    first.withdraw("CCD_IMAGE");
    ASSERT_TRUE(until([&] {
        const auto modes = first.blobModes();
        // Switching away left the first camera's image transfer set to Never.
        return !modes.empty() && modes.back() == "CCD_IMAGE=Never";
    }));
    connect(kCam);
    // Still the first connection's single request: with CCD_IMAGE withdrawn there is nothing to
    // turn on yet.
    EXPECT_EQ(controller.count("Test Camera CCD_IMAGE BLOB on"), 1u);
    first.define("CCD_IMAGE");
    // Defining CCD_IMAGE after the connection is what triggers the request, and the camera then
    // takes it (Also).
    EXPECT_EQ(controller.count("Test Camera CCD_IMAGE BLOB on"), 2u);
    ASSERT_TRUE(until([&] { return first.blobModes().back() == "CCD_IMAGE=Also"; }));
    // Reported connected again: asked again, which costs nothing.
    first.reportConnected(true);
    EXPECT_EQ(controller.count("Test Camera CCD_IMAGE BLOB on"), 3u);
}

TEST_F(CameraFixture, ChosenTwiceBeforeItAnsweredTheCameraStaysChosenAndConnected) {
    // As when a camera that came back is taken up and the user picks it at the same moment:
    // the answer to the first connection must not make the window take the second's
    // disconnection for the camera's own.
    addCamera(kCam);
    // Two choices back to back, before the first connection is answered.
    choose(kCam);
    choose(kCam);
    // Both choices send their own connect request.
    ASSERT_TRUE(until([&] { return controller.count("Test Camera CONNECTION CONNECTED") == 2; }));
    ASSERT_TRUE(until([&] {
        const auto device = controller.camera();
        return device && device->connected() && controller.durationEnabled();
    }));
    // Settles so that any late answer to the first choice has been handled before the camera and
    // selection are checked.
    settle();
    ASSERT_NE(controller.camera(), nullptr);
    EXPECT_EQ(view.titles[static_cast<std::size_t>(view.selected)], kCam);
}

TEST_F(CameraFixture, ALateAnswerToTheLastDisconnectionDoesNotDropTheCameraChosenAgain) {
    // As a PTP camera whose session closes slowly: chosen again, it reports itself connecting
    // before the answer to the disconnection of the last choice comes in.
    auto& first = addCamera(kCam, false);
    addCamera("Other", false);
    connect(kCam);
    connect("Other");
    // Every CONNECTION request is answered with Busy, then disconnected, then connected. The
    // disconnected report arrives while the new connection is under way, like the slow answer from
    // the last choice. Returning true takes over the camera's own handling of that request.
    first.onChange = [](test_support::TestCamera& camera, const indigo_property* request) {
        if (std::strcmp(request->name, "CONNECTION") != 0) return false;
        camera.reportConnected(true, INDIGO_BUSY_STATE);
        camera.reportConnected(false);
        camera.reportConnected(true);
        return true;
    };
    choose(kCam);
    ASSERT_TRUE(until([&] {
        const auto device = controller.camera();
        return device && device->name() == kCam && device->connected() && controller.durationEnabled();
    }));
    settle();
    ASSERT_NE(controller.camera(), nullptr);
    EXPECT_EQ(view.titles[static_cast<std::size_t>(view.selected)], kCam);
}

TEST_F(CameraFixture, PropertiesDefinedAfterTheConnectionGetTheirSettingOnce) {
    // As INDI drivers do: the connection is reported first, the properties follow.
    auto& camera = addCamera(kCam, false);
    defaults.setDouble(50, "Test Camera.gain");
    connect(kCam);
    // Nothing to restore yet: the camera defines no gain at connection time.
    EXPECT_EQ(controller.count("Test Camera CCD_GAIN GAIN=50"), 0u);
    // Gain is defined after the connection: range 0 to 300, step 10, value 90. The stored 50 is
    // sent now, once.
    camera.addNumber("CCD_GAIN", {{"GAIN", 0, 300, 10, 90}});
    EXPECT_EQ(controller.count("Test Camera CCD_GAIN GAIN=50"), 1u);
    ASSERT_TRUE(until([&] { return view.groups[Group::Gain].field == 50; }));
    // Defined again (another client asked the server), nothing more is restored.
    camera.define("CCD_GAIN");
    // Redefining the property sends nothing further. The two loads are still only those around the
    // connection.
    EXPECT_EQ(controller.count("Test Camera CCD_GAIN GAIN=50"), 1u);
    EXPECT_EQ(controller.count("Test Camera CONFIG LOAD"), 2u);
}

TEST_F(CameraFixture, ACameraWithOnlyConfigGetsTheLoadAndItsDuration) {
    addCamera(kCam, false);
    connect(kCam);
    // With only CONFIG defined, the connection sends just the two loads around the connect
    // request.
    EXPECT_THAT(controller.sent(),
                ElementsAre("Test Camera CONFIG LOAD", "Test Camera CONNECTION CONNECTED", "Test Camera CONFIG LOAD"));
    EXPECT_FALSE(controller.mode().has_value());
    EXPECT_FALSE(controller.frameType().has_value());
    // The duration field is usable even without exposure properties.
    EXPECT_TRUE(controller.durationEnabled());
    // Stored ".temperature" absent behaves like "Off" only where the camera has a cooler.
    EXPECT_EQ(view.cooler, "");
}

TEST_F(CameraFixture, NoStoredCoolerSettingLeavesTheCoolerAsTheCameraHasItAndShowsItsSetPoint) {
    // A cooler cooling when the window connects keeps cooling: only the user switches it. The
    // box shows what it cools to, not what it showed before.
    struct Case {
        const char* name;
        bool on;
        bool fahrenheit;
        const char* shown;
    };
    // Each case uses a camera with the standard properties, cooler on or off, sensor at -3 and
    // target -12.5. In Fahrenheit, -12.5 °C shows as 9.5 (-22.5 + 32).
    for (const Case c : {Case{"Not cooling", false, false, "Off"}, Case{"Cooling", true, false, "-12.5"},
                         Case{"Cooling in F", true, true, "9.5"}}) {
        defaults.setBool(c.fahrenheit, "useFahrenheit");
        // Makes the controller reread useFahrenheit before this camera connects.
        controller.savePreferences();
        auto& camera = cameras.emplace_back(std::make_unique<TestCamera>(c.name));
        camera->addCameraProperties();
        camera->setSwitch("CCD_COOLER", "ON", c.on);
        camera->setSwitch("CCD_COOLER", "OFF", !c.on);
        camera->setNumber("CCD_TEMPERATURE", "TEMPERATURE", -3);
        camera->setTarget("CCD_TEMPERATURE", "TEMPERATURE", -12.5);
        camera->attach();
        ASSERT_TRUE(until([&] { return listed(c.name); }));
        // Preset so the check below proves the box was rewritten from the camera, not left as it
        // was.
        view.cooler = "-20";
        connect(c.name);
        settle();
        // No stored set-point means no cooler or temperature request at all, whatever the cooler
        // is doing.
        EXPECT_EQ(controller.countPrefix(std::string(c.name) + " CCD_COOLER"), 0u) << c.name;
        EXPECT_EQ(controller.countPrefix(std::string(c.name) + " CCD_TEMPERATURE"), 0u) << c.name;
        EXPECT_EQ(view.cooler, c.shown) << c.name;
    }
}

TEST_F(CameraFixture, StoredSetPointShowsInFahrenheit) {
    defaults.setBool(true, "useFahrenheit");
    // Applies the stored Fahrenheit choice to the label and the list of set-points.
    controller.awakeFromNib();
    EXPECT_EQ(view.coolerLabel, "Cooler (°F):");
    EXPECT_EQ(view.coolerItems, FAHRENHEIT_SETPOINTS());
    addCamera(kCam);
    defaults.setDouble(-10, "Test Camera.temperature");
    connect(kCam);
    // The request is in Celsius as stored. Only the box converts: -10 °C shows as 14 (-18 + 32).
    EXPECT_EQ(controller.count("Test Camera CCD_TEMPERATURE TEMPERATURE=-10"), 1u);
    EXPECT_EQ(view.cooler, "14");
}

TEST_F(CameraFixture, AFailingCameraIsNotAskedAgainAndAgain) {
    auto& camera = addCamera(kCam, false);
    // The test camera answers the connect request with a failure.
    camera.failConnect = true;
    choose(kCam);
    // The failure leaves no camera, and the selection returns to the "No camera" entry.
    ASSERT_TRUE(until([&] { return !controller.camera() && view.selected == 0; }));
    settle();
    // One connection request, answered Alert: the window has no camera now.
    EXPECT_EQ(controller.count("Test Camera CONNECTION CONNECTED"), 1u);
    // The camera saw only the first load and the one connect.
    EXPECT_EQ(camera.changes().size(), 2u); // LOAD and the one CONNECTED
}

TEST_F(CameraFixture, AFailingCameraFallsBackToTheEntryWithoutACameraAndConnectsNoOther) {
    addCamera("First", false);
    auto& second = addCamera("Second", false);
    second.failConnect = true;
    choose("Second");
    // The fallback is logged as a selection of "No camera".
    ASSERT_TRUE(until([&] { return logged("'No camera' selected"); }));
    settle();
    EXPECT_EQ(controller.camera(), nullptr);
    EXPECT_EQ(view.selected, 0);
    // Falling back never picks the other camera listed.
    EXPECT_EQ(controller.count("First CONNECTION CONNECTED"), 0u);
}

TEST_F(CameraFixture, TheEntryWithoutACameraDisconnectsTheOldOne) {
    addCamera(kCam, false);
    connect(kCam);
    ASSERT_EQ(view.titles.front(), "No camera");
    controller.clearSent();
    // Index 0 is "No camera". Choosing it sends one disconnect to the old camera and no connect.
    controller.selectCamera(0);
    EXPECT_EQ(controller.camera(), nullptr);
    EXPECT_EQ(controller.count("Test Camera CONNECTION DISCONNECTED"), 1u);
    EXPECT_EQ(controller.count("Test Camera CONNECTION CONNECTED"), 0u);
    EXPECT_TRUE(logged("'No camera' selected"));
}

TEST_F(CameraFixture, DisconnectedBySomeoneElseTheOnlyCameraIsDropped) {
    auto& camera = addCamera(kCam, false);
    connect(kCam);
    // A disconnection the controller did not ask for drops the camera.
    camera.reportConnected(false);
    ASSERT_TRUE(until([&] { return !controller.camera(); }));
    settle();
    // The dropped camera is not asked to connect again.
    EXPECT_EQ(controller.count("Test Camera CONNECTION CONNECTED"), 1u);
}

TEST_F(CameraFixture, LeavingCamerasLeaveTheList) {
    addCamera("First", false);
    auto& second = addCamera("Second", false);
    connect("First");
    // Not the window's camera: only its entry goes.
    second.detach();
    ASSERT_TRUE(until([&] { return !listed("Second"); }));
    ASSERT_NE(controller.camera(), nullptr);
    EXPECT_EQ(controller.camera()->name(), "First");
    // The window's camera leaves: the window has none, and asks no other.
    cameras[0]->detach();
    // When the window's own camera leaves, only "No camera" remains.
    ASSERT_TRUE(until([&] { return view.titles == std::vector<std::string>{"No camera"}; }));
    settle();
    EXPECT_EQ(controller.camera(), nullptr);
    // Still the one connect from the start: no other camera is tried.
    EXPECT_EQ(controller.count("First CONNECTION CONNECTED"), 1u);
}

TEST_F(CameraFixture, ACameraThatWentIsTakenUpAgainWithItsSettingsWhenItComesBack) {
    struct Case {
        const char* name;
        bool disconnectsFirst; // as a PTP camera's session ends before the device goes
        bool userChoosesMeanwhile;
    };
    const Case cases[] = {{"leaves the bus", false, false},
                          {"disconnects, then leaves", true, false},
                          {"leaves, the user chooses no camera", false, true}};
    // The same camera object is detached and reattached in every case. Counts are taken relative
    // to `restored`.
    auto& camera = addCamera(kCam);
    defaults.setDouble(50, "Test Camera.gain");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        connect(kCam);
        // Gain requests sent so far, including this connection's restore. Coming back must add
        // exactly one.
        const std::size_t restored = controller.count("Test Camera CCD_GAIN GAIN=50");
        if (c.disconnectsFirst) {
            // Reporting disconnected first drops the camera before it leaves the bus.
            camera.reportConnected(false);
            ASSERT_TRUE(until([&] { return !controller.camera(); }));
        }
        camera.detach();
        ASSERT_TRUE(until([&] { return !listed(kCam); }));
        EXPECT_EQ(controller.camera(), nullptr);
        EXPECT_EQ(view.selected, 0);
        // Choosing "No camera" while the camera is gone means its return must not take it up
        // again.
        if (c.userChoosesMeanwhile) controller.selectCamera(0);
        camera.attach();
        ASSERT_TRUE(until([&] { return listed(kCam); }));
        if (c.userChoosesMeanwhile) {
            settle();
            EXPECT_EQ(controller.camera(), nullptr);
            // Nothing restored when the user has chosen no camera.
            EXPECT_EQ(controller.count("Test Camera CCD_GAIN GAIN=50"), restored);
            continue;
        }
        ASSERT_TRUE(until([&] {
            const auto device = controller.camera();
            return device && device->connected() && controller.durationEnabled();
        }));
        EXPECT_EQ(view.titles[static_cast<std::size_t>(view.selected)], kCam);
        // Sent once the camera has defined its gain again, which may follow its connection.
        EXPECT_TRUE(until([&] { return controller.count("Test Camera CCD_GAIN GAIN=50") > restored; }));
        settle();
        // Exactly one restore per return.
        EXPECT_EQ(controller.count("Test Camera CCD_GAIN GAIN=50"), restored + 1);
    }
}

TEST_F(CameraFixture, TheBinningAndFrameChosenHereComeBackWithTheCameraOrTheWindowSaysWhichItRefused) {
    auto& camera = addCamera(kCam);
    connect(kCam);
    // Request texts as the controller records them. Counts are compared before and after each
    // detach.
    const char* bin = "Test Camera CCD_BIN HORIZONTAL=2 VERTICAL=2";
    const char* frame = "Test Camera CCD_FRAME LEFT=100 TOP=60 WIDTH=640 HEIGHT=480";

    struct Case {
        const char* name;
        const char* refused; // the property the camera refuses as it comes back, if any
        const char* says;
    };
    const Case cases[] = {
        {"both taken", nullptr, ""},
        {"binning refused", "CCD_BIN", "'Test Camera' did not take back the binning 2 x 2 chosen here: it is 1 x 1"},
        {"frame refused", "CCD_FRAME",
         "'Test Camera' did not take back the frame 640 x 480 at 100, 60 chosen here: it is 1280 x 1024 at 0, 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Chosen (again, after a refusal the window told of) and taken: both requests reached
        // the camera before it goes.
        const std::size_t asked = camera.changes().size();
        controller.binningAction(2);
        // The frame as typed in the view. frameAction sends it.
        view.frame = zeta::camera::TypedFrame{100, 60, 640, 480};
        controller.frameAction();
        ASSERT_TRUE(camera.waitForChanges(asked + 2));
        ASSERT_TRUE(until([&] { return controller.frameWidth() == 640 && controller.horizontalBin() == 2; }));
        // Cleared so that only a refusal in this round can set it.
        view.problem.clear();
        // Request counts before leaving. Each must rise by one when the camera comes back.
        const std::size_t sentBin = controller.count(bin), sentFrame = controller.count(frame);
        camera.detach();
        ASSERT_TRUE(until([&] { return !listed(kCam); }));
        // Back as a camera is after a restart: full frame, no binning.
        camera.setNumber("CCD_BIN", "HORIZONTAL", 1);
        camera.setNumber("CCD_BIN", "VERTICAL", 1);
        for (const auto& [item, value] : {std::pair{"LEFT", 0}, {"TOP", 0}, {"WIDTH", 1280}, {"HEIGHT", 1024}})
            camera.setNumber("CCD_FRAME", item, value);
        const std::string refused = c.refused ? c.refused : "";
        // Refused as it comes back, taken when the user chooses it again.
        camera.onChange = [refused, once = std::make_shared<std::atomic<bool>>(true)](test_support::TestCamera& self,
                                                                                      const indigo_property* request) {
            if (request->name != refused || !once->exchange(false)) return false;
            self.update(refused, INDIGO_ALERT_STATE);
            return true;
        };
        camera.attach();
        ASSERT_TRUE(until([&] {
            const auto device = controller.camera();
            return device && device->connected() && controller.durationEnabled();
        }));
        // Sent again, once, whatever the camera makes of it.
        ASSERT_TRUE(
            until([&] { return controller.count(bin) == sentBin + 1 && controller.count(frame) == sentFrame + 1; }));
        if (c.refused) {
            // The message names what was chosen and what the camera now has. For example, binning
            // 2 x 2 against 1 x 1 after the restart.
            ASSERT_TRUE(until([&] { return view.problem == c.says; })) << view.problem;
            EXPECT_TRUE(logged(c.says));
        } else {
            // Neither refused: the camera takes both values and no problem is shown.
            ASSERT_TRUE(until([&] { return controller.frameWidth() == 640 && controller.horizontalBin() == 2; }));
            settle();
            EXPECT_EQ(view.problem, "");
        }
        // Replaced only once the camera is detached: a request may still be running it.
    }
}

// Back from an outage with its driver's defaults, the camera is given what it held when it
// went away, whoever had set it; a connection the user asks for applies the stored settings.
TEST_F(CameraFixture, ACameraBackFromAnOutageGetsWhatItHeldWhoeverHadSetIt) {
    auto& camera = addCamera(kCam);
    defaults.setDouble(50, "Test Camera.gain");
    // Count of one request text for this camera, as recorded by the controller.
    const auto sent = [&](const std::string& request) {
        return controller.count("Test Camera " + request);
    };
    connect(kCam);
    ASSERT_TRUE(until([&] { return view.groups[Group::Gain].field == 50; }));

    // Set by another client, each reported.
    const auto setElsewhere = [&](bool held) {
        // Values another client sets while the window is connected: gain 120, binning 2 x 2, width
        // 640, RAW8, DARK, cooler on. The temperature target is -10 while the sensor still reads
        // -8. The other branch gives the driver's defaults.
        camera.setNumber("CCD_GAIN", "GAIN", held ? 120 : 90);
        camera.setNumber("CCD_BIN", "HORIZONTAL", held ? 2 : 1);
        camera.setNumber("CCD_BIN", "VERTICAL", held ? 2 : 1);
        camera.setNumber("CCD_FRAME", "WIDTH", held ? 640 : 1280);
        camera.setSwitch("CCD_MODE", "RAW16_1x1", !held);
        camera.setSwitch("CCD_MODE", "RAW8_1x1", held);
        camera.setSwitch("CCD_FRAME_TYPE", "LIGHT", !held);
        camera.setSwitch("CCD_FRAME_TYPE", "DARK", held);
        camera.setSwitch("CCD_COOLER", "ON", held);
        camera.setSwitch("CCD_COOLER", "OFF", !held);
        camera.setNumber("CCD_TEMPERATURE", "TEMPERATURE", held ? -8 : 20); // on its way
        camera.setTarget("CCD_TEMPERATURE", "TEMPERATURE", held ? -10 : 20);
    };
    const std::vector<std::string> properties{"CCD_GAIN",       "CCD_BIN",    "CCD_FRAME",      "CCD_MODE",
                                              "CCD_FRAME_TYPE", "CCD_COOLER", "CCD_TEMPERATURE"};
    setElsewhere(true);
    // Each property is reported so that the controller learns the held values.
    for (const std::string& property : properties)
        camera.update(property);
    ASSERT_TRUE(until([&] { return controller.horizontalBin() == 2 && view.groups[Group::Gain].field == 120; }));

    // Requests that give back what was held. The frame keeps LEFT 0, TOP 0 and HEIGHT 1024, and
    // only the width changes. Temperature is the target -10, not the -8 reading.
    const std::vector<std::string> given{"CCD_GAIN GAIN=120",
                                         "CCD_BIN HORIZONTAL=2 VERTICAL=2",
                                         "CCD_FRAME LEFT=0 TOP=0 WIDTH=640 HEIGHT=1024",
                                         "CCD_MODE RAW8_1x1",
                                         "CCD_FRAME_TYPE DARK",
                                         "CCD_COOLER ON",
                                         "CCD_TEMPERATURE TEMPERATURE=-10"};
    // First pass: the camera ignores the restoring requests. Second pass: it takes them. Both
    // passes must send each request once.
    for (const bool answers : {false, true}) {
        SCOPED_TRACE(answers ? "back, and it answers" : "gone again before it answered");
        // The stored gain 50 must not be sent on an outage return.
        const std::size_t storedGain = sent("CCD_GAIN GAIN=50");
        std::vector<std::size_t> before;
        for (const std::string& request : given)
            before.push_back(sent(request));
        camera.detach();
        ASSERT_TRUE(until([&] { return !listed(kCam); }));
        setElsewhere(false); // a driver started again
        // Cleared so the check below shows the box being set again to the held set-point.
        view.cooler.clear();
        camera.onChange = [answers, properties](TestCamera&, const indigo_property* request) {
            // Returning true for the listed properties keeps the camera from taking them in the
            // first pass.
            return !answers && std::find(properties.begin(), properties.end(), request->name) != properties.end();
        };
        camera.attach();
        ASSERT_TRUE(until([&] {
            const auto device = controller.camera();
            return device && device->connected() && controller.durationEnabled();
        }));
        for (std::size_t i = 0; i < given.size(); ++i)
            ASSERT_TRUE(until([&] { return sent(given[i]) == before[i] + 1; })) << given[i];
        EXPECT_EQ(sent("CCD_GAIN GAIN=50"), storedGain);
        // The box shows the held target -10, not the restarted driver's 20.
        EXPECT_TRUE(until([&] { return view.cooler == "-10"; })) << view.cooler;
    }
    // Taken, as the window shows.
    ASSERT_TRUE(until([&] {
        return controller.horizontalBin() == 2 && controller.frameWidth() == 640 &&
               view.groups[Group::Gain].field == 120 && controller.mode() == std::optional<std::string>("RAW8_1x1");
    }));
    EXPECT_EQ(view.problem, "");

    // Chosen by the user, the camera gets the stored settings as ever.
    const std::size_t storedGain = sent("CCD_GAIN GAIN=50");
    connect(kCam);
    // A connection chosen by the user sends the stored gain 50. The held gain of 120 stays at its
    // two outage sends.
    EXPECT_EQ(sent("CCD_GAIN GAIN=50"), storedGain + 1);
    EXPECT_EQ(sent(given[0]), 2u);
}

TEST_F(CameraFixture, EventsOfOtherDevicesChangeNothing) {
    addCamera(kCam);
    auto& other = addCamera("Other");
    connect(kCam);
    // Geometry and disconnection reports from another device must not touch this window's camera
    // or list.
    other.setNumber("CCD_INFO", "WIDTH", 6000);
    other.update("CCD_INFO");
    other.reportConnected(false);
    // Copy of the view taken after the other device's events were queued, for comparing titles
    // later.
    camera_test::RecordingView before = view;
    // A marker queued after those events. settle() then covers them.
    cameras[0]->update("CCD_BIN"); // queued after the other camera's events
    settle();
    EXPECT_EQ(controller.ccdWidth(), 1280);
    EXPECT_EQ(controller.camera()->name(), kCam);
    EXPECT_EQ(view.titles, before.titles);
}

TEST_F(CameraFixture, GeometryFollowsTheCamera) {
    auto& camera = addCamera(kCam);
    connect(kCam);
    // Fractions are dropped, not rounded: 6000.7 gives 6000 and 640.9 gives 640.
    camera.setNumber("CCD_INFO", "WIDTH", 6000.7);
    camera.update("CCD_INFO");
    camera.setNumber("CCD_BIN", "HORIZONTAL", 2);
    camera.update("CCD_BIN");
    camera.setNumber("CCD_FRAME", "LEFT", 10);
    camera.setNumber("CCD_FRAME", "WIDTH", 640.9);
    camera.update("CCD_FRAME");
    ASSERT_TRUE(until([&] { return view.sensor.frameWidth == 640; }));
    EXPECT_EQ(controller.ccdWidth(), 6000);
    EXPECT_EQ(controller.horizontalBin(), 2);
    EXPECT_EQ(controller.verticalBin(), 1);
    // The horizontal binning is stored under the global "binning" key.
    EXPECT_EQ(defaults.integerForKey("binning", 0), 2);
    EXPECT_EQ(controller.frameLeft(), 10);
    EXPECT_TRUE(controller.frameEnabled());
}

TEST_F(CameraFixture, IncompleteGeometryChangesNothingButAReadOnlyFrameStillCounts) {
    auto& camera = cameras.emplace_back(std::make_unique<TestCamera>(kCam));
    // Each property has only part of its items: CCD_INFO has WIDTH and HEIGHT only, the frame has
    // LEFT only, the binning has HORIZONTAL only.
    camera->addNumber("CCD_INFO", {{"WIDTH", 0, 1e5, 1, 6000}, {"HEIGHT", 0, 1e5, 1, 4000}}, INDIGO_RO_PERM);
    camera->addNumber("CCD_FRAME", {{"LEFT", 0, 10, 1, 3}}, INDIGO_RO_PERM);
    camera->addNumber("CCD_BIN", {{"HORIZONTAL", 1, 4, 1, 2}});
    camera->attach();
    ASSERT_TRUE(until([&] { return listed(kCam); }));
    connect(kCam);
    // With items missing, width, left and binning stay at 0, 0 and 1, and the frame stays
    // disabled.
    EXPECT_EQ(controller.ccdWidth(), 0);
    EXPECT_EQ(controller.frameLeft(), 0);
    EXPECT_FALSE(controller.frameEnabled());
    EXPECT_EQ(controller.horizontalBin(), 1);
}

TEST_F(CameraFixture, SwitchPopupsFollowTheCamera) {
    auto& camera = cameras.emplace_back(std::make_unique<TestCamera>(kCam));
    // Mode labels go to the popup and item names to what is sent. M2 is on, so entry 1 is
    // selected.
    camera->addSwitch("CCD_MODE", {{"M1", "Fast", false}, {"M2", "Slow", true}});
    camera->addSwitch("CCD_FRAME_TYPE", {{"LIGHT", "Light", true}, {"DARK", "Dark", false}}, INDIGO_RO_PERM);
    camera->attach();
    ASSERT_TRUE(until([&] { return listed(kCam); }));
    connect(kCam);
    ASSERT_TRUE(until([&] { return controller.mode() && controller.frameType(); }));
    EXPECT_THAT(view.modes, ElementsAre(SwitchEntry{"Fast", "M1"}, SwitchEntry{"Slow", "M2"}));
    EXPECT_EQ(view.modeSelected, 1);
    EXPECT_EQ(controller.mode(), "M2");
    EXPECT_TRUE(controller.modeEnabled());
    // A read-only frame type still fills its popup.
    EXPECT_EQ(view.frameTypes.size(), 2u);
    // A read-only frame type still lists its two entries, but the popup is disabled.
    EXPECT_FALSE(controller.frameTypeEnabled());

    // Two items of the same label leave one entry.
    camera->setSwitch("CCD_MODE", "M1", true);
    indigo_property* mode = camera->property("CCD_MODE");
    // Gives item 1 the same label as item 0. The popup then keeps one entry, named M2.
    indigo_copy_name(mode->items[1].label, "Fast");
    camera->update("CCD_MODE");
    ASSERT_TRUE(until([&] { return view.modes.size() == 1; }));
    EXPECT_EQ(view.modes[0].name, "M2");

    // The user's choice is sent and stored; the popup follows the camera's answer.
    controller.modeAction(std::string("M2"));
    EXPECT_EQ(defaults.stringForKey("Test Camera.mode", ""), "M2");
    EXPECT_EQ(controller.count("Test Camera CCD_MODE M2"), 1u);
}

TEST_F(CameraFixture, GroupsTakeRangeStepAndValue) {
    struct Case {
        Group group;
        const char* property;
        const char* item;
        double min, max, step, value;
        double slider;        // a value the user then drags to
        double expectStep;    // the stepper's increment
        double expectField;   // the field after the refresh
        double expectDragged; // the field after the drag
    };
    const Case cases[] = {
        {Group::Offset, "CCD_OFFSET", "OFFSET", 0, 255, 0, 10, 12, 1, 10, 12},
        {Group::Gain, "CCD_GAIN", "GAIN", 0, 300, 5, 10, 12, 5, 10, 10},
        {Group::Gain, "CCD_GAIN", "GAIN", 0, 300, 5, 10, 12.5, 5, 10, 15},
        {Group::Gamma, "CCD_GAMMA", "GAMMA", 0.5, 2, 0.25, 1, 9, 0.25, 1, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "Camera " + std::to_string(n++);
        auto& camera = cameras.emplace_back(std::make_unique<TestCamera>(name));
        camera->addNumber(c.property, {{c.item, c.min, c.max, c.step, c.value}});
        camera->attach();
        ASSERT_TRUE(until([&] { return listed(name); }));
        connect(name);
        const GroupState& group = view.groups[c.group];
        EXPECT_EQ(group.min, c.min) << name;
        EXPECT_EQ(group.max, c.max) << name;
        EXPECT_EQ(group.step, c.expectStep) << name;
        EXPECT_EQ(group.slider, c.value) << name;
        EXPECT_EQ(group.stepper, c.value) << name;
        EXPECT_EQ(group.field, c.expectField) << name;
        // Simulates the user dragging. The action with release true stores and sends the snapped
        // value.
        view.setSliderValue(c.group, c.slider);
        controller.groupAction(c.group, GroupSender::Slider, true);
        EXPECT_EQ(view.groups[c.group].field, c.expectDragged) << name;
        // The stepper follows the slider after a drag.
        EXPECT_EQ(view.groups[c.group].stepper, view.groups[c.group].slider) << name;
    }
}

TEST_F(CameraFixture, ADragStoresAllAlongAndSendsOnceAtTheRelease) {
    auto& camera = addCamera(kCam);
    connect(kCam);
    const std::size_t before = controller.sent().size();
    // Each drag step stores the value snapped to the step of 10, without sending: 20 stays 20, 33
    // becomes 30, 47 becomes 50.
    for (double value : {20.0, 33.0, 47.0}) {
        view.setSliderValue(Group::Gain, value);
        controller.groupAction(Group::Gain, GroupSender::Slider, false);
        EXPECT_EQ(defaults.doubleForKey("Test Camera.gain", 0), std::round(value / 10) * 10);
    }
    // Releasing sends once, with the last snapped value, 50.
    controller.groupAction(Group::Gain, GroupSender::Slider, true);
    EXPECT_THAT(sentSince(before), ElementsAre("Test Camera CCD_GAIN GAIN=50"));
    EXPECT_EQ(view.groups[Group::Gain].field, 50);
    // The stepper sends at once and moves the slider.
    view.setStepperValue(Group::Gain, 70);
    // The stepper sends at once and moves the slider with it.
    controller.groupAction(Group::Gain, GroupSender::Stepper, true);
    EXPECT_EQ(view.groups[Group::Gain].slider, 70);
    EXPECT_THAT(sentSince(before), ElementsAre("Test Camera CCD_GAIN GAIN=50", "Test Camera CCD_GAIN GAIN=70"));
    // Read from the camera's own record of requests: its property record is written on the bus's thread.
    ASSERT_TRUE(until([&] {
        const auto changes = camera.changes();
        return std::find(changes.begin(), changes.end(), "CCD_GAIN GAIN=70") != changes.end();
    }));
}

TEST_F(CameraFixture, CoolerSetPoints) {
    struct Case {
        bool fahrenheit;
        bool coolerOn; // before the action
        const char* text;
        std::vector<std::string> sent;
        const char* stored; // "" for nothing stored
        const char* message;
    };
    const Case cases[] = {
        {false, false, "Off", {}, "Off", nullptr},
        {false, true, "Off", {"CCD_COOLER OFF"}, "Off", nullptr},
        {true, false, "14", {"CCD_COOLER ON", "CCD_TEMPERATURE TEMPERATURE=-10"}, "-10", nullptr},
        {false, true, " -15 ", {"CCD_TEMPERATURE TEMPERATURE=-15"}, "-15", nullptr},
        {false, false, "abc", {}, "", "Cooler set-point 'abc' is not a number"},
        {false, false, "-10x", {}, "", "Cooler set-point '-10x' is not a number"},
        {false, false, "-50", {}, "", "Cooler set-point -50 °C is outside the camera's range -40 to 40 °C"},
        {true, false, "113", {}, "", "Cooler set-point 113 °F is outside the camera's range -40 to 104 °F"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = "Cooled " + std::to_string(n++);
        defaults.setBool(c.fahrenheit, "useFahrenheit");
        // Rereads useFahrenheit for this case.
        controller.savePreferences();
        auto& camera = cameras.emplace_back(std::make_unique<TestCamera>(name));
        camera->addCameraProperties();
        if (c.coolerOn) camera->setSwitch("CCD_COOLER", "ON", true);
        camera->attach();
        ASSERT_TRUE(until([&] { return listed(name); }));
        // Stores a set-point that matches the cooler's state, so the connection's restore leaves
        // it as the case needs.
        defaults.setObject(std::string(c.coolerOn ? "0" : "Off"), name + ".temperature");
        connect(name);
        // Waits for the restore's requests to reach the camera, so they fall before `before` and
        // are not counted.
        ASSERT_TRUE(camera->waitForChanges(c.coolerOn ? 5 : 4)); // the restore has arrived
        const std::size_t before = controller.sent().size();
        // Removed so that a rejected entry leaves nothing stored and the empty expected string
        // matches.
        defaults.removeObjectForKey(name + ".temperature");
        view.cooler = c.text;
        controller.coolerAction();
        std::vector<std::string> expected;
        for (const std::string& request : c.sent)
            expected.push_back(name + " " + request);
        // Only this camera's: the one before has its frames turned off from a worker queue.
        std::vector<std::string> sent;
        for (const std::string& request : sentSince(before))
            if (request.rfind(name + " ", 0) == 0) sent.push_back(request);
        EXPECT_THAT(sent, ElementsAreArray(expected)) << c.text;
        EXPECT_EQ(defaults.stringForKey(name + ".temperature", ""), c.stored) << c.text;
        if (c.message) {
            EXPECT_TRUE(logged(c.message)) << c.text;
        }
    }
}

// A camera whose cooler switch has no Off: "Off" cannot be done, and the window says so beside
// the box, which shows the set-point the camera keeps; nothing is sent or stored.
TEST_F(CameraFixture, OffOnACameraWithoutACoolerSwitchIsRefusedWithTheSetPointItKeeps) {
    for (const bool fahrenheit : {false, true}) {
        SCOPED_TRACE(fahrenheit);
        const std::string name = fahrenheit ? "Switchless F" : "Switchless C";
        defaults.setBool(fahrenheit, "useFahrenheit");
        controller.savePreferences();
        auto& camera = cameras.emplace_back(std::make_unique<TestCamera>(name));
        // The cooler switch has ON only, and the set-point is -10 °C, which is 14 °F.
        camera->addSwitch("CCD_COOLER", {{"ON", "On", true}});
        camera->addNumber("CCD_TEMPERATURE", {{"TEMPERATURE", -40, 40, 0, -10}});
        camera->attach();
        ASSERT_TRUE(until([&] { return listed(name); }));
        connect(name);
        // Stored after connecting. It must survive the refused Off untouched.
        defaults.setDouble(-5, name + ".temperature");
        const std::size_t before = controller.sent().size();
        view.cooler = "Off";
        controller.coolerAction();
        const std::string says = "'" + name + "' has no switch to turn its cooler off: it keeps its set-point of " +
                                 (fahrenheit ? "14 °F" : "-10 °C") + ". A warmer set-point lets it warm up";
        // The refusal names the set-point the camera keeps, in the unit chosen.
        EXPECT_EQ(view.problem, says);
        EXPECT_TRUE(logged(says));
        // The box returns to the kept set-point rather than showing "Off".
        EXPECT_EQ(view.cooler, fahrenheit ? "14" : "-10");
        EXPECT_EQ(defaults.doubleForKey(name + ".temperature", 0), -5) << "nothing stored";
        EXPECT_TRUE(sentSince(before).empty());
        // A set-point it can take clears the line.
        view.cooler = "0";
        // A set-point within range clears the refusal message.
        controller.coolerAction();
        EXPECT_EQ(view.problem, "");
    }
}

TEST_F(CameraFixture, CoolerStateShowsPowerAndTemperature) {
    auto& camera = addCamera(kCam);
    connect(kCam);
    camera.setSwitch("CCD_COOLER", "ON", true);
    camera.setSwitch("CCD_COOLER", "OFF", false);
    camera.update("CCD_COOLER");
    camera.setNumber("CCD_COOLER_POWER", "POWER", 45);
    camera.setNumber("CCD_TEMPERATURE", "TEMPERATURE", -10);
    camera.update("CCD_COOLER_POWER");
    // A Busy temperature means it is still on its way, so the light is partial. The power is 45 %
    // and -10 °C shows as 14 °F.
    camera.update("CCD_TEMPERATURE", INDIGO_BUSY_STATE);
    ASSERT_TRUE(until([&] { return view.coolerState == "45 % / -10 °C"; }));
    EXPECT_EQ(view.coolerImage, "NSStatusPartiallyAvailable");
    // Temperature text: " -10C" in Celsius, "14F" after switching to Fahrenheit.
    EXPECT_EQ(controller.temperature(), " -10C");
    defaults.setBool(true, "useFahrenheit");
    controller.savePreferences();
    EXPECT_EQ(view.coolerState, "45 % / 14 °F");
    EXPECT_EQ(controller.temperature(), "14F");
    EXPECT_TRUE(controller.coolerEnabled());

    // A sensor just below zero, as a driver started again reports it: no "-0".
    defaults.setBool(false, "useFahrenheit");
    controller.savePreferences();
    // Values just under zero show as 0, never "-0", for both power and temperature.
    camera.setNumber("CCD_COOLER_POWER", "POWER", -0.2);
    camera.setNumber("CCD_TEMPERATURE", "TEMPERATURE", -0.3);
    camera.update("CCD_TEMPERATURE");
    ASSERT_TRUE(until([&] { return view.coolerState == "0 % / 0 °C"; })) << view.coolerState;
    EXPECT_EQ(controller.temperature(), " 0C");

    // Switched off (a simulator's reading stays where it was): said in place of the power, and
    // no light for a set-point that nothing holds.
    camera.setSwitch("CCD_COOLER", "ON", false);
    camera.setSwitch("CCD_COOLER", "OFF", true);
    camera.update("CCD_COOLER");
    // With the cooler off, "Off" replaces the power. The light goes out because no set-point is
    // held.
    ASSERT_TRUE(until([&] { return view.coolerState == "Off / 0 °C"; })) << view.coolerState;
    EXPECT_EQ(view.coolerImage, "NSStatusNone");
}

TEST_F(CameraFixture, CoolerStateWithoutPowerOrTemperature) {
    auto& camera = cameras.emplace_back(std::make_unique<TestCamera>(kCam));
    camera->addSwitch("CCD_COOLER", {{"ON", "On", true}, {"OFF", "Off", false}});
    camera->attach();
    ASSERT_TRUE(until([&] { return listed(kCam); }));
    connect(kCam);
    // With no power or temperature properties, both parts read "--" and there is no light.
    controller.updateCoolerState();
    EXPECT_EQ(view.coolerState, "-- % / -- °C");
    EXPECT_EQ(view.coolerImage, "NSStatusNone");
}

TEST_F(CameraFixture, ChangingTheUnitConvertsTheShownSetPoint) {
    controller.awakeFromNib();
    EXPECT_EQ(view.coolerItems, CELSIUS_SETPOINTS());
    // Switching the unit converts the shown set-point: -15 °C gives 5 °F (-27 + 32) and back to
    // -15. "Off" stays "Off".
    for (const char* shown : {"-15", "Off"}) {
        view.cooler = shown;
        defaults.setBool(true, "useFahrenheit");
        controller.savePreferences();
        EXPECT_EQ(view.cooler, std::string(shown) == "Off" ? "Off" : "5");
        EXPECT_EQ(view.coolerItems, FAHRENHEIT_SETPOINTS());
        EXPECT_EQ(view.coolerLabel, "Cooler (°F):");
        defaults.setBool(false, "useFahrenheit");
        controller.savePreferences();
        EXPECT_EQ(view.cooler, shown);
        EXPECT_EQ(view.coolerLabel, "Cooler (°C):");
    }
}

// Names containing '/', '.' and spaces must each map to their own keys through deviceKey.
TEST_F(CameraFixture, DeviceNamesWithSlashesAndDotsKeepTheirSettings) {
    for (const char* name : {"CCD/1 @ host", "Cam.v2.gain", "a.b/c"}) {
        addCamera(name);
        connect(name);
        view.setSliderValue(Group::Gain, 120);
        controller.groupAction(Group::Gain, GroupSender::Slider, true);
        view.durationValue = 2.5;
        controller.durationAction();
    }
    // Another store reading the same file finds each setting under its device.
    zeta::platform::UserDefaults reread(folder.path() / "defaults.json");
    for (const char* name : {"CCD/1 @ host", "Cam.v2.gain", "a.b/c"}) {
        EXPECT_EQ(reread.doubleForKey(CameraController::deviceKey(name, "gain"), 0), 120) << name;
        EXPECT_EQ(reread.doubleForKey(CameraController::deviceKey(name, "duration"), 0), 2.5) << name;
    }
}

TEST_F(CameraFixture, StartUpAndBatchFields) {
    // "timelapse" and "nameTemplate" are read by awakeFromNib into the view.
    defaults.setObject(std::string("30"), "timelapse");
    defaults.setObject(std::string("M42"), "nameTemplate");
    controller.awakeFromNib();
    EXPECT_EQ(view.timelapseItems, TIME_LAPSE_INTERVALS());
    EXPECT_EQ(view.timelapse, "30");
    EXPECT_EQ(view.name, "M42");
    view.countValue = 15;
    // The frame count is read from the view when asked for.
    EXPECT_EQ(controller.frameCount(), 15);
    view.name = "NGC";
    view.withTimelapse = false;
    view.timelapse = "600";
    // With time lapse off, the typed 600 is not stored and "30" stays. The count and name are
    // stored.
    controller.batchAction();
    EXPECT_EQ(defaults.doubleForKey("count", 0), 15);
    EXPECT_EQ(defaults.stringForKey("nameTemplate", ""), "NGC");
    EXPECT_EQ(defaults.stringForKey("timelapse", ""), "30");
}

TEST_F(CameraFixture, QuitIsRefusedWhileARunGoesOn) {
    // Quitting is possible only while neither a preview nor a capture runs.
    EXPECT_TRUE(controller.canQuit());
    controller.setPreviewInProgress(true);
    EXPECT_FALSE(controller.canQuit());
    controller.setPreviewInProgress(false);
    controller.setCaptureInProgress(true);
    EXPECT_FALSE(controller.canQuit());
    // Choosing a camera ends both.
    controller.cameraAction();
    EXPECT_TRUE(controller.canQuit());
}

TEST_F(CameraFixture, ExposureProgressAndPreviewFrameRate) {
    auto& camera = addCamera(kCam);
    connect(kCam);
    // The first Busy report gives the total, 4 s, and does not show an empty bar.
    camera.setNumber("CCD_EXPOSURE", "EXPOSURE", 4);
    camera.update("CCD_EXPOSURE", INDIGO_BUSY_STATE);
    // Only the start reported: no empty bar.
    settle();
    EXPECT_FALSE(view.progress);
    camera.setNumber("CCD_EXPOSURE", "EXPOSURE", 1);
    camera.update("CCD_EXPOSURE", INDIGO_BUSY_STATE);
    // With 1 s left of 4, the progress is 0.75, that is (4 - 1) / 4.
    ASSERT_TRUE(until([&] { return view.progress == 0.75; }));
    camera.setNumber("CCD_EXPOSURE", "EXPOSURE", 0);
    camera.update("CCD_EXPOSURE", INDIGO_OK_STATE);
    // An OK report clears the bar.
    ASSERT_TRUE(until([&] { return !view.progress; }));
    // Under a second there is no bar: it could not fill.
    camera.setNumber("CCD_EXPOSURE", "EXPOSURE", 0.5);
    camera.update("CCD_EXPOSURE", INDIGO_BUSY_STATE);
    camera.setNumber("CCD_EXPOSURE", "EXPOSURE", 0.2);
    camera.update("CCD_EXPOSURE", INDIGO_BUSY_STATE);
    settle();
    EXPECT_FALSE(view.progress);
    camera.setNumber("CCD_EXPOSURE", "EXPOSURE", 0);
    camera.update("CCD_EXPOSURE", INDIGO_OK_STATE);

    // The rate is frames over the time they took (2 frames in 1 s: 2 fps), not the mean of
    // per-frame rates (10 and 1.1 fps) that jumps with each short gap.
    EXPECT_DOUBLE_EQ(zeta::camera::framesPerSecond({10.0, 1.0 / 0.9}), 2.0);
    EXPECT_DOUBLE_EQ(zeta::camera::framesPerSecond({}), 0.0);

    // Frame rates are collected only during a preview.
    controller.setPreviewInProgress(true);
    for (int frame = 0; frame < 3; ++frame)
        camera.update("CCD_IMAGE");
    // Three frames give two intervals, so two rates.
    ASSERT_TRUE(until([&] { return controller.fps().size() == 2; }));
    EXPECT_THAT(view.fps, testing::EndsWith(" fps"));
    view.durationValue = 2;
    controller.durationAction();
    // Changing the duration clears the collected rates.
    EXPECT_TRUE(controller.fps().empty());
}

} // namespace
