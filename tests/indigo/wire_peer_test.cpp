// Against real INDI peers from Debian's indi-bin: indiserver with the CCD, focuser and
// wheel simulators as a remote server, the wheel simulator as a driver subprocess, and
// indi_getprop / indi_setprop as clients of the bus's own server.

#include "indigo/indigo_remote.h"
#include "support/indi_server.h"
#include "wire_fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

using namespace wire_test;
using testing::HasSubstr;
using testing::IsEmpty;

namespace {

// The size a FITS file's primary header says it has: header blocks plus padded data.
std::optional<std::size_t> fitsSize(const std::vector<std::uint8_t>& bytes) {
    // FITS headers are 80-byte cards in 2880-byte blocks of 36 cards; the bytes are read as text
    // so each card can be cut out by position.
    const std::string text(bytes.begin(), bytes.end());
    long bitpix = 0;
    long axes = -1;
    std::vector<long> lengths;
    // Only whole cards are read; without an END card the loop runs out and the size is unknown.
    for (std::size_t card = 0; (card + 1) * 80 <= text.size(); ++card) {
        const std::string line = text.substr(card * 80, 80);
        const std::string key = line.substr(0, 8);
        const auto number = [&] {
            // The value field starts after the eight-character key and "= "; atol stops at the
            // first character that is not part of a number.
            return std::atol(line.substr(10).c_str());
        };
        // Keys are padded with spaces to eight characters: the exact "NAXIS   " is the axis count,
        // while NAXIS followed by a digit is one axis length.
        if (key == "BITPIX  ")
            bitpix = number();
        else if (key == "NAXIS   ")
            axes = number();
        else if (key.rfind("NAXIS", 0) == 0 && std::isdigit(static_cast<unsigned char>(key[5])))
            lengths.push_back(number());
        else if (key == "END     ") {
            // The cards up to and including END, rounded up to whole blocks: END as card 40 gives
            // 41 cards, (41 + 35) / 36 = 2 blocks, 5760 bytes.
            const std::size_t header = (card + 1 + 35) / 36 * 2880;
            // BITPIX must be set and exactly NAXIS axis lengths read; otherwise the size is
            // unknown.
            if (bitpix == 0 || axes < 0 || static_cast<long>(lengths.size()) != axes) return std::nullopt;
            // Bytes per value from BITPIX, whose sign only marks floating point: -32 gives 4.
            std::size_t data = static_cast<std::size_t>(std::labs(bitpix) / 8);
            for (long length : lengths)
                data *= static_cast<std::size_t>(length);
            // Data padded to whole blocks: BITPIX 16 with 1280 by 1024 is 2,621,440 bytes, so 911
            // blocks or 2,623,680 bytes, plus the header.
            return header + (data + 2879) / 2880 * 2880;
        }
    }
    return std::nullopt;
}

// The value an item had in the last define or update of the property.
std::string latest(const RecordingClient& client, const std::string& device, const std::string& property,
                   const std::string& item) {
    std::string value = "<none>";
    for (const BusEvent& h : client.events()) {
        if (h.device == device && h.name == property && (h.kind == "define" || h.kind == "update"))
            value = h.value(item);
    }
    return value;
}

std::function<bool(const BusEvent&)> connectionIs(const char* device, bool connected) {
    return [=](const BusEvent& h) {
        // Only updates count, never the define: connected means CONNECTED On in the Ok state,
        // disconnected means DISCONNECTED On in the Idle state.
        return h.kind == "update" && h.device == device && h.name == "CONNECTION" &&
               h.value(connected ? "CONNECTED" : "DISCONNECTED") == "On" &&
               h.state == (connected ? INDIGO_OK_STATE : INDIGO_IDLE_STATE);
    };
}

// One request: a simulator asked once connects.
void connectDevice(RecordingClient& client, const char* device) {
    // Events from before the request are passed over, so an older connection update cannot answer
    // the wait.
    const std::size_t mark = client.count();
    changeSwitch(&client.client, device, "CONNECTION", "CONNECTED");
    ASSERT_TRUE(client.waitFor(connectionIs(device, true), mark)) << device << " did not connect";
}

// Nothing of the peer's own state may change because we connected: its drivers run on,
// none was told a protocol version it does not speak.
void expectDriversUntouched(test_support::IndiServer& server, const std::map<std::string, pid_t>& before) {
    EXPECT_TRUE(server.running()) << server.log();
    EXPECT_EQ(server.driverPids(), before) << server.log();
    // Either text in the peer's log would show that it reacted to our connection.
    EXPECT_THAT(server.log(), testing::Not(HasSubstr("client version")));
    EXPECT_THAT(server.log(), testing::Not(HasSubstr("restart")));
}

// The pids of indiserver's drivers, once each of them runs.
std::map<std::string, pid_t> driversOf(test_support::IndiServer& server, const std::vector<std::string>& names) {
    std::map<std::string, pid_t> pids;
    // The pids are polled until exactly the named drivers each have one; on a time-out the last
    // reading is returned and the test has already failed.
    EXPECT_TRUE(server.waitUntilListening());
    EXPECT_TRUE(eventually([&] {
        pids = server.driverPids();
        return pids.size() == names.size() &&
               std::all_of(names.begin(), names.end(), [&](const std::string& name) { return pids.count(name) == 1; });
    })) << server.log();
    return pids;
}

// Moves a wheel to a slot other than its own: Busy with the old slot, then Ok with the new.
void moveWheel(RecordingClient& client) {
    ASSERT_TRUE(client.waitFor(heard("define", "Filter Simulator", "WHEEL_SLOT")));
    // The slot the wheel holds now, from its latest define or update.
    const int from = std::atoi(latest(client, "Filter Simulator", "WHEEL_SLOT", "SLOT").c_str());
    // Slot 3 unless the wheel is already there, so it always has somewhere to move.
    const int to = from == 3 ? 2 : 3;
    const std::size_t mark = client.count();
    changeNumber(&client.client, "Filter Simulator", "WHEEL_SLOT", "SLOT", to);
    ASSERT_TRUE(client.waitFor(heard("update", "Filter Simulator", "WHEEL_SLOT", INDIGO_BUSY_STATE), mark));
    // Busy and Ok are both looked for after the mark, so the Ok answer must belong to this move.
    const auto done = client.waitFor(heard("update", "Filter Simulator", "WHEEL_SLOT", INDIGO_OK_STATE), mark);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->number("SLOT"), to);
}

class IndiServer : public testing::Test {
protected:
    void SetUp() override {
        // Attached before the remote server is connected, so the recording client hears the
        // definitions that follow.
        ASSERT_EQ(indigo_attach_client(&client.client), INDIGO_OK);
        const std::vector<std::string> drivers = {"indi_simulator_ccd", "indi_simulator_focus", "indi_simulator_wheel"};
        server_ = std::make_unique<test_support::IndiServer>(drivers);
        drivers_ = driversOf(*server_, drivers);
        // If this fails, entry_ stays null and TearDown does not try to disconnect.
        ASSERT_EQ(indigo_connect_server("indiserver", "127.0.0.1", server_->port(), &entry_), INDIGO_OK);
    }
    void TearDown() override {
        if (entry_ != nullptr) indigo_disconnect_server(entry_);
        // Checked while the peer still runs; resetting the pointer afterwards stops it.
        if (server_ != nullptr) expectDriversUntouched(*server_, drivers_);
        server_.reset();
    }

    RecordingClient client{"local"};
    indigo_server_entry* entry_ = nullptr;

private:
    std::unique_ptr<test_support::IndiServer> server_;
    std::map<std::string, pid_t> drivers_;
};

TEST_F(IndiServer, TheSimulatorsAppearConnectExposeAndMove) {
    for (const char* device : {"CCD Simulator", "Focuser Simulator", "Filter Simulator"})
        ASSERT_TRUE(client.waitFor(heard("define", device, "CONNECTION"))) << device;
    const auto info = client.waitFor(heard("define", "CCD Simulator", "INFO"));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->value("DEVICE_INTERFACE"), "22");

    // The camera: connected, then one exposure of 0.1 s brings a whole FITS frame.
    connectDevice(client, "CCD Simulator");
    // The exposure and image properties are awaited only after the camera has connected.
    ASSERT_TRUE(client.waitFor(heard("define", "CCD Simulator", "CCD_EXPOSURE")));
    ASSERT_TRUE(client.waitFor(heard("define", "CCD Simulator", "CCD_IMAGE")));
    // Counts are taken before each request, so the waits look only at what follows it.
    std::size_t mark = client.count();
    changeNumber(&client.client, "CCD Simulator", "CCD_EXPOSURE", "EXPOSURE", 0.1);
    const auto image = client.waitFor(heard("update", "CCD Simulator", "CCD_IMAGE", INDIGO_OK_STATE), mark);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->blobFormat, ".fits");
    // More than one 2880-byte block: a header and at least some data.
    ASSERT_GT(image->blob.size(), 2880u);
    EXPECT_EQ(std::string(image->blob.begin(), image->blob.begin() + 6), "SIMPLE");
    // The size the header declares must equal what arrived, so no part of the frame was lost or
    // cut.
    EXPECT_EQ(fitsSize(image->blob), image->blob.size()) << "the frame is not whole";
    EXPECT_TRUE(client.waitFor(heard("update", "CCD Simulator", "CCD_EXPOSURE", INDIGO_OK_STATE), mark));

    // The focuser: outward, then a relative move: Busy, then Ok at the new position.
    connectDevice(client, "Focuser Simulator");
    ASSERT_TRUE(client.waitFor(heard("define", "Focuser Simulator", "FOCUSER_STEPS")));
    ASSERT_TRUE(client.waitFor(heard("define", "Focuser Simulator", "FOCUSER_POSITION")));
    mark = client.count();
    changeSwitch(&client.client, "Focuser Simulator", "FOCUSER_DIRECTION", "MOVE_OUTWARD");
    ASSERT_TRUE(client.waitFor(heard("update", "Focuser Simulator", "FOCUSER_DIRECTION", INDIGO_OK_STATE), mark));
    // Read before the move, so the new position can be checked against it.
    const double from = std::atof(latest(client, "Focuser Simulator", "FOCUSER_POSITION", "POSITION").c_str());
    mark = client.count();
    changeNumber(&client.client, "Focuser Simulator", "FOCUSER_STEPS", "STEPS", 1500);
    ASSERT_TRUE(client.waitFor(heard("update", "Focuser Simulator", "FOCUSER_POSITION", INDIGO_BUSY_STATE), mark));
    const auto moved = client.waitFor(heard("update", "Focuser Simulator", "FOCUSER_POSITION", INDIGO_OK_STATE), mark);
    ASSERT_TRUE(moved);
    // Outward by 1500 steps from where it stood.
    EXPECT_EQ(moved->number("POSITION"), from + 1500);

    connectDevice(client, "Filter Simulator");
    moveWheel(client);

    EXPECT_EQ(indigo_disconnect_server(entry_), INDIGO_OK);
    // Cleared so TearDown does not disconnect a second time.
    entry_ = nullptr;
    // Disconnecting must delete every property the peer's devices had defined.
    for (const char* device : {"CCD Simulator", "Focuser Simulator", "Filter Simulator"})
        EXPECT_THAT(client.definedNames(device), IsEmpty()) << device;
}

// Each connection asks indiserver for everything, which it passes on to its drivers: they
// must neither exit nor be restarted, however often a user connects.
TEST(IndiServerConnections, TwentyConnectionsLeaveTheDriversRunning) {
    const std::vector<std::string> names = {"indi_simulator_ccd", "indi_simulator_telescope"};
    test_support::IndiServer server(names);
    const auto drivers = driversOf(server, names);
    // One recording client is kept across all twenty connections.
    RecordingClient client{"local"};
    ASSERT_EQ(indigo_attach_client(&client.client), INDIGO_OK);
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(cycle);
        // Each cycle waits for definitions after its own mark, so those of the cycle before cannot
        // satisfy it.
        const std::size_t mark = client.count();
        indigo_server_entry* entry = nullptr;
        ASSERT_EQ(indigo_connect_server("indiserver", "127.0.0.1", server.port(), &entry), INDIGO_OK);
        for (const char* device : {"CCD Simulator", "Telescope Simulator"})
            ASSERT_TRUE(client.waitFor(heard("define", device, "CONNECTION"), mark)) << device;
        EXPECT_EQ(indigo_disconnect_server(entry), INDIGO_OK);
        for (const char* device : {"CCD Simulator", "Telescope Simulator"})
            EXPECT_THAT(client.definedNames(device), IsEmpty()) << device;
        // The same pids after every cycle: no driver was restarted in between.
        ASSERT_EQ(server.driverPids(), drivers) << server.log();
    }
    expectDriversUntouched(server, drivers);
}

TEST(IndiDriver, TheWheelSimulatorRunsAsASubprocessAndLeavesNothingBehind) {
    TempDir home;
    // HOME points to a fresh folder of the test's own for the driver subprocess.
    setenv("HOME", home.path().c_str(), 1);
    RecordingClient client{"local"};
    ASSERT_EQ(indigo_attach_client(&client.client), INDIGO_OK);
    indigo_subprocess_entry* entry = nullptr;
    ASSERT_EQ(indigo_start_subprocess("indi_simulator_wheel", &entry), INDIGO_OK);
    // Copied while the entry is at hand; the checks after the kill need the pid.
    const pid_t pid = entry->pid;
    ASSERT_TRUE(client.waitFor(heard("define", "Filter Simulator", "CONNECTION")));
    connectDevice(client, "Filter Simulator");
    moveWheel(client);
    ASSERT_FALSE(client.definedNames("Filter Simulator").empty());

    // Killing must also delete the device's properties from the bus, which is checked last.
    EXPECT_EQ(indigo_kill_subprocess(entry), INDIGO_OK);
    // kill with signal 0 only asks whether the pid exists; ESRCH means it is gone, zombie
    // included, so it was also waited for.
    EXPECT_EQ(::kill(pid, 0), -1) << "the driver is still there";
    EXPECT_EQ(errno, ESRCH);
    // waitpid fails once the child has already been reaped elsewhere.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "not reaped";
    EXPECT_THAT(client.definedNames("Filter Simulator"), IsEmpty()) << "deletes missing";
}

TEST(IndiDriver, TheCcdSimulatorsFramesComeWholeThroughItsSubprocess) {
    TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    RecordingClient client{"local"};
    ASSERT_EQ(indigo_attach_client(&client.client), INDIGO_OK);
    indigo_subprocess_entry* entry = nullptr;
    ASSERT_EQ(indigo_start_subprocess("indi_simulator_ccd", &entry), INDIGO_OK);
    ASSERT_TRUE(client.waitFor(heard("define", "CCD Simulator", "CONNECTION")));
    connectDevice(client, "CCD Simulator");
    ASSERT_TRUE(client.waitFor(heard("define", "CCD Simulator", "CCD_EXPOSURE")));
    // Two frames: the driver sends the second only once the first has been acknowledged.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        // A fresh mark per frame, so the second wait cannot be met by the first frame.
        const std::size_t mark = client.count();
        changeNumber(&client.client, "CCD Simulator", "CCD_EXPOSURE", "EXPOSURE", 0.1);
        const auto image = client.waitFor(heard("update", "CCD Simulator", "CCD_IMAGE", INDIGO_OK_STATE), mark);
        ASSERT_TRUE(image);
        ASSERT_GT(image->blob.size(), 2880u);
        EXPECT_EQ(std::string(image->blob.begin(), image->blob.begin() + 6), "SIMPLE");
        // Each frame must be as long as its header declares, as under indiserver.
        EXPECT_EQ(fitsSize(image->blob), image->blob.size());
        ASSERT_TRUE(client.waitFor(heard("update", "CCD Simulator", "CCD_EXPOSURE", INDIGO_OK_STATE), mark));
    }
    EXPECT_EQ(indigo_kill_subprocess(entry), INDIGO_OK);
    EXPECT_THAT(client.definedNames("CCD Simulator"), IsEmpty());
}

// The primary header of a FITS file as astropy reads it: each keyword with its value.
std::map<std::string, std::string> astropyHeader(const std::filesystem::path& fits) {
    // astropy's listing goes to this file; its ".err" companion is shown if Python fails.
    const std::string listing = fits.string() + ".txt";
    Process python({"/usr/bin/python3", "-c",
                    "import sys\nfrom astropy.io import fits\n"
                    "for key, value in fits.getheader(sys.argv[1]).items(): print(f'{key}\\t{value}')",
                    fits.string()},
                   {}, listing);
    EXPECT_EQ(python.wait(), 0) << readFile(listing + ".err");
    std::map<std::string, std::string> header;
    std::istringstream lines(readFile(listing));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t tab = line.find('\t');
        // Lines without a tab are skipped; a keyword listed twice keeps its last value.
        if (tab != std::string::npos) header[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return header;
}

// A client of the server on port connects the CCD and wheel simulators, takes one exposure
// and keeps its FITS frame as the file given.
void exposeThrough(int port, const std::filesystem::path& fits) {
    using zeta::indigo::wire::MessageKind;
    using zeta::indigo::wire::WireMessage;
    RawPeer client(port);
    // Definitions come in whatever order the drivers send them: each is looked at once.
    std::set<std::pair<std::string, std::string>> defined;
    // The defined set lives across calls: definitions seen while waiting for one set still count
    // for the next.
    const auto waitForDefinitions = [&](std::set<std::pair<std::string, std::string>> wanted) {
        return client
            .waitFor([&](const WireMessage& m) {
                if (m.kind == MessageKind::Define) defined.emplace(m.device, m.name);
                // std::includes needs both ranges sorted, which both sets are.
                return std::includes(defined.begin(), defined.end(), wanted.begin(), wanted.end());
            })
            .has_value();
    };
    // Also asks for the camera's BLOBs on this same connection, alongside its other messages.
    client.send("<getProperties version='1.7'/>\n<enableBLOB device='CCD Simulator'>Also</enableBLOB>\n");
    ASSERT_TRUE(waitForDefinitions({{"CCD Simulator", "CONNECTION"}, {"Filter Simulator", "CONNECTION"}}));
    for (const char* device : {"CCD Simulator", "Filter Simulator"})
        client.send(std::string("<newSwitchVector device='") + device +
                    "' name='CONNECTION'><oneSwitch name='CONNECT'>On</oneSwitch></newSwitchVector>\n");
    // The camera follows its own filter wheel's slot and names, defined when it connects.
    ASSERT_TRUE(waitForDefinitions({{"CCD Simulator", "CCD_EXPOSURE"},
                                    {"CCD Simulator", "FILTER_SLOT"},
                                    {"CCD Simulator", "FILTER_NAME"},
                                    {"Filter Simulator", "FILTER_SLOT"}}));
    // A 0.2 s exposure; the finished frame arrives as the CCD1 BLOB in the Ok state.
    client.send("<newNumberVector device='CCD Simulator' name='CCD_EXPOSURE'>"
                "<oneNumber name='CCD_EXPOSURE_VALUE'>0.2</oneNumber></newNumberVector>\n");
    const auto frame = client.waitFor([](const WireMessage& m) {
        return m.kind == MessageKind::Set && m.device == "CCD Simulator" && m.name == "CCD1" &&
               m.state == INDIGO_OK_STATE;
    });
    ASSERT_TRUE(frame);
    // One BLOB item, whose bytes are written out as the FITS file.
    ASSERT_EQ(frame->items.size(), 1u);
    std::ofstream out(fits, std::ios::binary);
    out.write(reinterpret_cast<const char*>(frame->items[0].bytes.data()),
              static_cast<std::streamsize>(frame->items[0].bytes.size()));
}

// A driver that snoops properties of its own device hears them under our server as under
// indiserver: the CCD simulator's FITS header names its filter both ways, and holds the same
// keywords.
TEST(IndiDriver, ADriverHearsWhatItSnoopsOnItsOwnDevicesAsUnderIndiserver) {
    TempDir folder;
    const std::vector<std::string> drivers = {"indi_simulator_ccd", "indi_simulator_wheel"};
    std::map<std::string, std::string> peer;
    {
        // The peer runs in a scope of its own, so indiserver and its drivers stop before our
        // server starts.
        test_support::IndiServer server(drivers);
        driversOf(server, drivers);
        // A failed assertion inside exposeThrough only returns from it; this stops the test there
        // too.
        ASSERT_NO_FATAL_FAILURE(exposeThrough(server.port(), folder.path() / "indiserver.fits"));
        peer = astropyHeader(folder.path() / "indiserver.fits");
    }
    TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    std::map<std::string, std::string> ours;
    {
        RunningServer server;
        std::vector<indigo_subprocess_entry*> entries(drivers.size());
        for (std::size_t i = 0; i < drivers.size(); ++i)
            ASSERT_EQ(indigo_start_subprocess(drivers[i].c_str(), &entries[i]), INDIGO_OK) << drivers[i];
        // Not wrapped, so the subprocesses below are killed even after a failure, which is then
        // checked.
        exposeThrough(server.port, folder.path() / "zeta.fits");
        for (indigo_subprocess_entry* entry : entries)
            EXPECT_EQ(indigo_kill_subprocess(entry), INDIGO_OK);
        ASSERT_FALSE(HasFailure());
        ours = astropyHeader(folder.path() / "zeta.fits");
    }
    // Anchors the comparison: under indiserver the snooped filter name reaches the header.
    EXPECT_EQ(peer["FILTER"], "Red");
    EXPECT_EQ(ours["FILTER"], peer["FILTER"]);
    // Only keyword names are compared, sorted by the map, not their values.
    const auto keys = [](const std::map<std::string, std::string>& header) {
        std::vector<std::string> names;
        for (const auto& [key, value] : header)
            names.push_back(key);
        return names;
    };
    EXPECT_EQ(keys(ours), keys(peer));
}

TEST(IndiClients, GetpropListsTheFixtureAndSetpropReachesIt) {
    TempDir home;
    RunningServer server;
    FixtureDevice device("Wire Fixture");
    // The fixture device is attached to the bus the server exposes, so the INDI tools see it.
    ASSERT_EQ(indigo_attach_device(&device.device), INDIGO_OK);
    const std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.path()}};
    const std::string port = std::to_string(server.port);

    const std::string listing = home.path() / "getprop.txt";
    // indi_getprop reads for as long as -t says, then prints what came.
    Process getprop({"indi_getprop", "-h", "127.0.0.1", "-p", port, "-t", "3", "*.*.*"}, env, listing);
    EXPECT_EQ(getprop.wait(), 0);
    const std::string text = readFile(listing);
    // The fixture's CONNECTED and DISCONNECTED items are listed under the INDI names CONNECT and
    // DISCONNECT.
    EXPECT_THAT(text, HasSubstr("Wire Fixture.CONNECTION.CONNECT=Off\n"));
    EXPECT_THAT(text, HasSubstr("Wire Fixture.CONNECTION.DISCONNECT=On\n"));
    EXPECT_THAT(text, HasSubstr("Wire Fixture.VALUE.X=1.25\n"));
    // The text with markup characters must come back unchanged.
    EXPECT_THAT(text, HasSubstr("Wire Fixture.NOTE.TEXT=a <tagged> & \"quoted\" note\n"));
    EXPECT_THAT(text, HasSubstr("Wire Fixture.LAMP.LIGHT=Busy\n"));
    EXPECT_THAT(text, HasSubstr("Wire Fixture.BLOB_SIZE.SIZE=0\n"));

    Process setprop({"indi_setprop", "-h", "127.0.0.1", "-p", port, "Wire Fixture.VALUE.X=5"}, env);
    EXPECT_EQ(setprop.wait(), 0);
    // The change reaches the driver on a server thread, so the value is polled.
    EXPECT_TRUE(eventually([&] { return device.value->items[0].number.value == 5; }));
    Process connect({"indi_setprop", "-h", "127.0.0.1", "-p", port, "-s", "Wire Fixture.CONNECTION.CONNECT=On"}, env);
    EXPECT_EQ(connect.wait(), 0);
    EXPECT_TRUE(eventually([&] { return device.connection->items[0].sw.value; })) << "CONNECT maps to CONNECTED";
    // A one-second timeout keeps the failing attempt short; a light is read-only, so indi_setprop
    // must fail.
    Process readOnly({"indi_setprop", "-h", "127.0.0.1", "-p", port, "-t", "1", "Wire Fixture.LAMP.LIGHT=Ok"}, env);
    EXPECT_NE(readOnly.wait(), 0) << "a light cannot be set";

    const std::string one = home.path() / "one.txt";
    // -1 prints only the value, so the file holds "5" and a newline.
    Process single({"indi_getprop", "-h", "127.0.0.1", "-p", port, "-1", "Wire Fixture.VALUE.X"}, env, one);
    EXPECT_EQ(single.wait(), 0);
    EXPECT_EQ(readFile(one), "5\n");
    // The device's change callback appends under this mutex from server threads.
    std::lock_guard lock(device.mutex);
    // Only two changes: the attempt on the light never reached the device.
    EXPECT_THAT(device.changed, testing::ElementsAre("VALUE", "CONNECTION"));
}

// indi_setprop sends its change as soon as it has seen the definition and closes without
// reading the rest: every one of its changes must reach the driver behind our server.
TEST(IndiClients, FiftySetpropTogglesOfASubprocessTelescopeAreNoneLost) {
    TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    RunningServer server;
    RecordingClient client{"local"};
    ASSERT_EQ(indigo_attach_client(&client.client), INDIGO_OK);
    indigo_subprocess_entry* entry = nullptr;
    ASSERT_EQ(indigo_start_subprocess("indi_simulator_telescope", &entry), INDIGO_OK);
    constexpr const char* kTelescope = "Telescope Simulator";
    ASSERT_TRUE(client.waitFor(heard("define", kTelescope, "CONNECTION")));
    const std::vector<std::pair<std::string, std::string>> env = {{"HOME", home.path()}};
    const std::string port = std::to_string(server.port);
    const std::string answer = home.path() / "getprop.txt";
    // Fifty toggles, each with its own indi_setprop process that closes right after sending.
    for (int toggle = 0; toggle < 50; ++toggle) {
        SCOPED_TRACE(toggle);
        // Even toggles connect and odd ones disconnect, so each one changes the state.
        const bool connect = toggle % 2 == 0;
        const std::size_t mark = client.count();
        Process setprop({"indi_setprop", "-h", "127.0.0.1", "-p", port,
                         std::string(kTelescope) + ".CONNECTION." + (connect ? "CONNECT" : "DISCONNECT") + "=On"},
                        env);
        ASSERT_EQ(setprop.wait(), 0);
        // Seen on our own bus after the mark: the telescope driver carried out this toggle.
        ASSERT_TRUE(client.waitFor(connectionIs(kTelescope, connect), mark)) << "the change was lost";
        Process getprop(
            {"indi_getprop", "-h", "127.0.0.1", "-p", port, "-1", std::string(kTelescope) + ".CONNECTION.CONNECT"}, env,
            answer);
        ASSERT_EQ(getprop.wait(), 0);
        // Our server then reports the new state to a separate INDI client.
        EXPECT_EQ(readFile(answer), connect ? "On\n" : "Off\n");
    }
    EXPECT_EQ(indigo_kill_subprocess(entry), INDIGO_OK);
}

} // namespace
