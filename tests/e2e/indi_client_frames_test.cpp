// Simulated cameras of every body and mode, seen through Zeta's own server by a client built
// on libindi's client library, as most INDI clients are, over a night: it takes every BLOB
// report for a new frame, so each exposure must bring it exactly one (the raw file where the
// camera makes one), before the exposure's end; a client that comes later hears every device,
// lenses included; lens moves sent back to back all end; and a camera in bulb when it connects
// takes timed exposures.
#include "ccd_ica/indigo_ccd_ica.h"
#include "indigo/indigo_driver.h"
#include "platform/camera/simulated_camera.h"
#include "platform/camera/simulated_canon.h"
#include "platform/camera/simulated_device_source.h"
#include "platform/camera/simulated_sony.h"
#include "wire_fixtures.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <libindi/baseclient.h>
#include <libindi/basedevice.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using wire_test::RawPeer;
using wire_test::RunningServer;
using zeta::indigo::wire::MessageKind;
using zeta::indigo::wire::WireMessage;

struct File {
    std::string format;
    std::vector<std::uint8_t> bytes;
    bool operator==(const File&) const = default;
};

std::ostream& operator<<(std::ostream& out, const File& file) {
    return out << "{" << file.format << ", " << file.bytes.size() << " bytes}";
}

// What the library hands its client, told on the library's own thread.
class NightClient final : public INDI::BaseClient {
public:
    std::vector<File> frames(const std::string& device) const {
        std::lock_guard lock(mutex_);
        const auto found = frames_.find(device);
        return found == frames_.end() ? std::vector<File>{} : found->second;
    }
    bool defined(const std::string& device, const std::string& property) const {
        std::lock_guard lock(mutex_);
        return defined_.count({device, property}) != 0;
    }
    std::set<std::string> devices() const {
        std::lock_guard lock(mutex_);
        std::set<std::string> names;
        for (const auto& [device, property] : defined_)
            names.insert(device);
        return names;
    }
    // Reports of the property that were not Busy, and the last of them.
    int settled(const std::string& device, const std::string& property) const {
        std::lock_guard lock(mutex_);
        const auto found = settled_.find({device, property});
        return found == settled_.end() ? 0 : found->second;
    }
    IPState lastState(const std::string& device, const std::string& property) const {
        std::lock_guard lock(mutex_);
        const auto found = last_.find({device, property});
        return found == last_.end() ? IPS_IDLE : found->second;
    }
    // The exposure range as last defined.
    double exposureMax(const std::string& device) const {
        std::lock_guard lock(mutex_);
        const auto found = exposureMax_.find(device);
        return found == exposureMax_.end() ? -1 : found->second;
    }
    // What the device's frames and exposure ends came as, in order: "frame", "end".
    std::vector<std::string> story(const std::string& device) const {
        std::lock_guard lock(mutex_);
        const auto found = story_.find(device);
        return found == story_.end() ? std::vector<std::string>{} : found->second;
    }
    bool waitUntil(const std::function<bool()>& condition) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, test_support::kPatience, [&] {
            lock.unlock();
            const bool met = condition();
            lock.lock();
            return met;
        });
    }
    // Everything the server had queued for this client before now has arrived.
    bool sync() {
        const std::string uid = "sync" + std::to_string(++pings_);
        sendPingRequest(uid.c_str());
        return waitUntil([&] {
            std::lock_guard lock(mutex_);
            return pong_ == uid;
        });
    }

protected:
    void newProperty(INDI::Property* property) override {
        tell([&] {
            defined_.insert({property->getDeviceName(), property->getName()});
            if (std::strcmp(property->getName(), "CCD_EXPOSURE") == 0 && property->getType() == INDI_NUMBER)
                exposureMax_[property->getDeviceName()] = property->getNumber()->np[0].max;
        });
    }
    void removeProperty(INDI::Property* property) override {
        tell([&] { defined_.erase({property->getDeviceName(), property->getName()}); });
    }
    void newBLOB(IBLOB* blob) override {
        const auto* bytes = static_cast<const std::uint8_t*>(blob->blob);
        File file{blob->format, std::vector<std::uint8_t>(bytes, bytes + std::max(blob->bloblen, 0))};
        const std::string device = blob->bvp->device;
        tell([&] {
            frames_[device].push_back(std::move(file));
            story_[device].push_back("frame");
        });
    }
    // The library may change the vector for its next message while this runs: it is read once.
    void newNumber(INumberVectorProperty* number) override {
        const std::string device = number->device, name = number->name;
        const IPState state = number->s;
        tell([&] {
            settleLocked(device, name, state);
            if (name == "CCD_EXPOSURE" && state == IPS_OK) story_[device].push_back("end");
        });
    }
    void newSwitch(ISwitchVectorProperty* vector) override {
        const std::string device = vector->device, name = vector->name;
        const IPState state = vector->s;
        tell([&] { settleLocked(device, name, state); });
    }
    void newPingReply(std::string uid) override {
        tell([&] { pong_ = uid; });
    }

private:
    void settleLocked(const std::string& device, const std::string& property, IPState state) {
        last_[{device, property}] = state;
        if (state != IPS_BUSY) ++settled_[{device, property}];
    }
    void tell(const std::function<void()>& change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    using Key = std::pair<std::string, std::string>;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::vector<File>> frames_;
    std::map<std::string, std::vector<std::string>> story_;
    std::set<Key> defined_;
    std::map<Key, int> settled_;
    std::map<Key, IPState> last_;
    std::map<std::string, double> exposureMax_;
    std::string pong_;
    int pings_ = 0;
};

// The driver with these cameras plugged, and the server, for one test.
class Night {
public:
    explicit Night(const std::vector<std::shared_ptr<zeta::platform::SimulatedCamera>>& cameras) {
        indigo_start();
        auto source = std::make_shared<zeta::platform::SimulatedDeviceSource>();
        EXPECT_TRUE(indigo_ccd_ica_use_device_sources({source}));
        for (const auto& camera : cameras)
            source->plug(camera);
        EXPECT_EQ(indigo_add_driver(indigo_ccd_ica, true, &entry_), INDIGO_OK);
        server_ = std::make_unique<RunningServer>();
    }
    ~Night() {
        server_.reset();
        EXPECT_EQ(indigo_remove_driver(entry_), INDIGO_OK);
    }
    Night(const Night&) = delete;
    Night& operator=(const Night&) = delete;

    int port() const { return server_->port; }

    // A libindi client on the server, hearing the device (every device when empty), its BLOBs too.
    std::unique_ptr<NightClient> client(const std::string& device = {}) const {
        auto client = std::make_unique<NightClient>();
        client->setServer("127.0.0.1", static_cast<unsigned>(port()));
        if (!device.empty()) client->watchDevice(device.c_str());
        EXPECT_TRUE(client->connectServer());
        return client;
    }

private:
    indigo_driver_entry* entry_ = nullptr;
    std::unique_ptr<RunningServer> server_;
};

// Connects the device through the client and waits until it says so.
bool connect(NightClient& client, const std::string& device, const char* item = "CONNECT") {
    if (!client.waitUntil([&] { return client.defined(device, "CONNECTION"); })) return false;
    const int settled = client.settled(device, "CONNECTION");
    client.sendNewSwitch(device.c_str(), "CONNECTION", item);
    return client.waitUntil([&] { return client.settled(device, "CONNECTION") > settled; }) &&
           client.lastState(device, "CONNECTION") == IPS_OK;
}

// A client of the bus's dialect on a plain socket: it hears every file of every exposure.
class BusPeer {
public:
    BusPeer(int port, const std::string& device) : peer_(port), device_(device) {
        peer_.send("<getProperties version='2.0'/>\n<enableBLOB device='" + device + "'>Also</enableBLOB>\n");
        EXPECT_TRUE(peer_.waitFor(wire_test::wireIs(MessageKind::Define, device, "CONNECTION")));
    }
    std::size_t mark() const { return peer_.messages().size(); }
    // The next `count` frames from the mark on.
    std::vector<File> frames(std::size_t from, std::size_t count) {
        std::vector<File> files;
        while (files.size() < count) {
            const auto frame = peer_.waitFor(
                [&](const WireMessage& m) {
                    return m.kind == MessageKind::Set && m.device == device_ && m.name == "CCD_IMAGE" &&
                           m.state == INDIGO_OK_STATE;
                },
                wire_test::kWait, from);
            if (!frame) break;
            const auto& item = frame->items.at(0);
            files.push_back({item.format, std::vector<std::uint8_t>(item.bytes.begin(), item.bytes.end())});
        }
        return files;
    }

private:
    RawPeer peer_;
    std::string device_;
};

// A body in one mode: what it is called on the bus, how many files an exposure makes, and what
// it is given before exposure n.
struct Body {
    const char* what;
    std::string device;
    std::shared_ptr<zeta::platform::SimulatedCamera> camera;
    std::size_t files;
    std::function<void(int exposure)> prepare = [](int) {
    };
    std::shared_ptr<zeta::platform::SimulatedCanon> canon = nullptr; // kept for its pictures
};

// The generic body and the Nikon take the capture file set for each exposure.
Body scripted(const char* what, const char* preset, const char* device) {
    auto camera = zeta::platform::SimulatedCamera::preset(preset);
    return Body{what, device, camera, 1, [camera](int exposure) {
                    camera->setCaptureFile("IMG_000" + std::to_string(exposure) + ".JPG",
                                           zeta::platform::SimulatedCamera::sampleJPEG(exposure));
                }};
}

// A body of raw files set to a compression of its own: a picture of the star field as it takes.
Body compressed(const char* what, std::shared_ptr<zeta::platform::SimulatedCamera> camera, const char* device,
                std::int64_t compression, std::size_t files) {
    auto setting = *camera->property(PTPPropertyCodeCompressionSetting);
    setting.value = compression;
    camera->setProperty(setting);
    return Body{what, device, camera, files};
}

Body canon(const char* what, std::uint64_t format, std::size_t files) {
    auto body = std::make_shared<zeta::platform::SimulatedCanon>();
    body->setImageFormat(format);
    return Body{what, "Canon EOS 5D Mark III", body->camera(), files, [](int) {}, body};
}

bool isRaw(const File& file) {
    return file.format != ".jpeg";
}

// Every body in every mode, a job of three exposures each, as a libindi client runs it: one
// exposure, then its frame, then the next. Each exposure brings that client one frame, the raw
// file where the exposure makes one, byte for byte, and the exposure ends with it; a client of
// the bus's dialect, on the same server, hears every file.
TEST(IndiLibraryClient, EachExposureBringsOneFrameTheRawWhereThereIsOneOnEveryBodyAndMode) {
    std::vector<Body> bodies;
    bodies.push_back(scripted("generic, JPEG", "generic", "Simulated Camera"));
    bodies.push_back(scripted("Nikon, JPEG", "nikon", "Nikon D800"));
    bodies.push_back(
        compressed("Nikon, RAW + JPEG", zeta::platform::SimulatedCamera::preset("nikon"), "Nikon D800", 7, 2));
    bodies.push_back(canon("Canon, JPEG", 0x10010003, 1));
    bodies.push_back(canon("Canon, RAW", 0x10060004, 1));
    bodies.push_back(canon("Canon, JPEG + RAW", 0x1001000310060004, 2));
    bodies.push_back(compressed("Sony, JPEG", zeta::platform::makeSimulatedSony(), "Sony ILCE-7RM2", 3, 1));
    bodies.push_back(compressed("Sony, RAW", zeta::platform::makeSimulatedSony(), "Sony ILCE-7RM2", 16, 1));
    bodies.push_back(compressed("Sony, RAW + JPEG", zeta::platform::makeSimulatedSony(), "Sony ILCE-7RM2", 19, 2));
    for (Body& body : bodies) {
        SCOPED_TRACE(body.what);
        Night night({body.camera});
        const std::unique_ptr<NightClient> client = night.client(body.device);
        ASSERT_TRUE(client->waitUntil([&] { return client->defined(body.device, "CONNECTION"); }));
        BusPeer bus(night.port(), body.device);
        client->setBLOBMode(B_ALSO, body.device.c_str(), nullptr);
        ASSERT_TRUE(connect(*client, body.device));
        ASSERT_TRUE(client->waitUntil([&] { return client->defined(body.device, "CCD1"); }));

        std::vector<File> expected;
        for (int exposure = 1; exposure <= 3; ++exposure) {
            SCOPED_TRACE(exposure);
            body.prepare(exposure);
            const int settled = client->settled(body.device, "CCD_EXPOSURE");
            const std::size_t frames = client->frames(body.device).size();
            const std::size_t from = bus.mark();
            client->sendNewNumber(body.device.c_str(), "CCD_EXPOSURE", "CCD_EXPOSURE_VALUE", 0);
            ASSERT_TRUE(client->waitUntil([&] {
                return client->settled(body.device, "CCD_EXPOSURE") > settled &&
                       client->frames(body.device).size() > frames;
            })) << client->frames(body.device).size() - frames
                << " frames";
            EXPECT_EQ(client->lastState(body.device, "CCD_EXPOSURE"), IPS_OK);
            const std::vector<File> files = bus.frames(from, body.files);
            ASSERT_EQ(files.size(), body.files) << "every file to the bus's dialect";
            const auto raw = std::find_if(files.begin(), files.end(), isRaw);
            expected.push_back(raw != files.end() ? *raw : files.front());
        }
        // Whatever was on its way to the client (the JPEG after a raw) has come.
        ASSERT_TRUE(client->sync());
        EXPECT_EQ(client->frames(body.device), expected);
        EXPECT_EQ(client->story(body.device),
                  (std::vector<std::string>{"frame", "end", "frame", "end", "frame", "end"}));
        if (body.canon) {
            // The camera's own files: three exposures, each file as the camera made it.
            const auto pictures = body.canon->pictures();
            ASSERT_EQ(pictures.size(), 3 * body.files);
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_EQ(expected[i].bytes, pictures[i * body.files + body.files - 1].second);
        }
        if (body.device == "Simulated Camera" || body.what == std::string("Nikon, JPEG")) {
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(expected[static_cast<std::size_t>(i)].bytes,
                          zeta::platform::SimulatedCamera::sampleJPEG(i + 1));
        }
        client->disconnectServer();
    }
}

// A night with every body on the server: cameras and lenses connected by one client, then
// another client that comes later and drives them.
TEST(IndiLibraryClient, ALaterClientDrivesEveryDeviceLensesAndBulbIncluded) {
    zeta::platform::SimulatedCanon canonBody;
    const auto nikon = zeta::platform::SimulatedCamera::preset("nikon");
    Night night({zeta::platform::SimulatedCamera::preset("generic"), nikon, canonBody.camera(),
                 zeta::platform::makeSimulatedSony()});
    const std::string canon = "Canon EOS 5D Mark III";
    const std::vector<std::string> cameras = {"Simulated Camera", "Nikon D800", canon, "Sony ILCE-7RM2"};
    const std::vector<std::string> lenses = {canon + " (focuser)", "Nikon D800 (focuser)"};

    const std::unique_ptr<NightClient> first = night.client();
    for (const std::string& camera : cameras)
        ASSERT_TRUE(connect(*first, camera)) << camera;
    for (const std::string& lens : lenses)
        ASSERT_TRUE(connect(*first, lens)) << lens;

    // Every device is defined to a client that comes now, whether it names one or not, in
    // either dialect: the lenses with their moves.
    const std::unique_ptr<NightClient> later = night.client();
    std::set<std::string> every(cameras.begin(), cameras.end());
    every.insert(lenses.begin(), lenses.end());
    ASSERT_TRUE(later->waitUntil([&] {
        for (const std::string& lens : lenses)
            if (!later->defined(lens, "REL_FOCUS_POSITION")) return false;
        for (const std::string& camera : cameras)
            if (!later->defined(camera, "CCD_EXPOSURE")) return false;
        return true;
    }));
    EXPECT_EQ(later->devices(), every);
    const struct {
        const char* version;
        bool named;
        const char* steps; // the lens's moves in the dialect's names
    } askers[] = {{"1.7", true, "REL_FOCUS_POSITION"}, {"2.0", false, "FOCUSER_STEPS"}, {"2.0", true, "FOCUSER_STEPS"}};
    for (const auto& asker : askers) {
        SCOPED_TRACE(std::string(asker.version) + (asker.named ? ", lens named" : ""));
        RawPeer peer(night.port());
        const std::string device = asker.named ? " device='" + lenses[0] + "'" : std::string();
        peer.send(std::string("<getProperties version='") + asker.version + "'" + device + "/>\n");
        EXPECT_TRUE(peer.waitFor(wire_test::wireIs(MessageKind::Define, lenses[0], asker.steps)));
    }

    // Six moves back to back on each lens, each sent as soon as the one before has ended.
    for (const std::string& lens : lenses) {
        SCOPED_TRACE(lens);
        for (int move = 1; move <= 6; ++move) {
            SCOPED_TRACE(move);
            const int settled = later->settled(lens, "REL_FOCUS_POSITION");
            later->sendNewNumber(lens.c_str(), "REL_FOCUS_POSITION", "FOCUS_RELATIVE_POSITION", 1);
            ASSERT_TRUE(later->waitUntil([&] { return later->settled(lens, "REL_FOCUS_POSITION") > settled; }));
            ASSERT_EQ(later->lastState(lens, "REL_FOCUS_POSITION"), IPS_OK);
        }
    }
    EXPECT_EQ(canonBody.lensPosition(), 6);
    EXPECT_EQ(nikon->lensPosition(), 6);

    // The Canon set to Bulb, disconnected and connected again: its exposures are timed and end
    // with their frame.
    later->setBLOBMode(B_ALSO, canon.c_str(), nullptr);
    later->sendNewSwitch(canon.c_str(), "DSLR_SHUTTER", "12");
    ASSERT_TRUE(later->waitUntil([&] { return later->exposureMax(canon) == 10000; }));
    ASSERT_TRUE(connect(*later, canon, "DISCONNECT"));
    ASSERT_TRUE(connect(*later, canon));
    ASSERT_TRUE(later->waitUntil([&] { return later->defined(canon, "CCD_EXPOSURE"); }));
    EXPECT_EQ(later->exposureMax(canon), 10000);
    const int settled = later->settled(canon, "CCD_EXPOSURE");
    later->sendNewNumber(canon.c_str(), "CCD_EXPOSURE", "CCD_EXPOSURE_VALUE", 1);
    ASSERT_TRUE(later->waitUntil(
        [&] { return later->settled(canon, "CCD_EXPOSURE") > settled && !later->frames(canon).empty(); }));
    EXPECT_EQ(later->lastState(canon, "CCD_EXPOSURE"), IPS_OK);
    const auto presses = canonBody.presses();
    ASSERT_GE(presses.size(), 2u);
    EXPECT_GE(presses.back().at - presses[presses.size() - 2].at, 950ms) << "the shutter held for the second";
    EXPECT_EQ(later->frames(canon).back().bytes, canonBody.pictures().back().second);

    later->disconnectServer();
    first->disconnectServer();
}

} // namespace
