// Simulated cameras of every body and mode, seen through Zeta's own server by a client built
// on libindi's client library, as most INDI clients are: it takes every BLOB report for a new
// frame, so each exposure must bring it exactly one per file, and each that file.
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
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using wire_test::RunningServer;

struct File {
    std::string format;
    std::vector<std::uint8_t> bytes;
    bool operator==(const File&) const = default;
    bool operator<(const File& other) const { return format < other.format; }
};

std::ostream& operator<<(std::ostream& out, const File& file) {
    return out << "{" << file.format << ", " << file.bytes.size() << " bytes}";
}

// What the library hands its client, told on the library's own thread.
class FrameClient final : public INDI::BaseClient {
public:
    std::vector<File> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    bool defined(const std::string& property) const {
        std::lock_guard lock(mutex_);
        return std::find(defined_.begin(), defined_.end(), property) != defined_.end();
    }
    // Reports of the exposure that were not Busy.
    int exposuresSettled() const {
        std::lock_guard lock(mutex_);
        return settled_;
    }
    bool waitUntil(const std::function<bool()>& condition) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 20s, [&] {
            lock.unlock();
            const bool met = condition();
            lock.lock();
            return met;
        });
    }

protected:
    void newProperty(INDI::Property* property) override {
        tell([&] { defined_.emplace_back(property->getName()); });
    }
    void newBLOB(IBLOB* blob) override {
        const auto* bytes = static_cast<const std::uint8_t*>(blob->blob);
        File file{blob->format, std::vector<std::uint8_t>(bytes, bytes + std::max(blob->bloblen, 0))};
        tell([&] { frames_.push_back(std::move(file)); });
    }
    void newNumber(INumberVectorProperty* number) override {
        if (std::strcmp(number->name, "CCD_EXPOSURE") == 0 && number->s != IPS_BUSY) tell([&] { ++settled_; });
    }

private:
    void tell(const std::function<void()>& change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<File> frames_;
    std::vector<std::string> defined_;
    int settled_ = 0;
};

// A body in one mode: what it is called on the bus, and the files its exposure n left.
struct Body {
    const char* what;
    std::string device;
    std::shared_ptr<zeta::platform::SimulatedCamera> camera;
    std::function<std::vector<File>(int exposure)> files;
    std::shared_ptr<zeta::platform::SimulatedCanon> canon; // kept for its pictures
};

// The generic body and the Nikon take the capture file set for each exposure.
Body scripted(const char* what, const char* preset, const char* device) {
    auto camera = zeta::platform::SimulatedCamera::preset(preset);
    return Body{what, device, camera,
                [camera](int exposure) {
                    auto bytes = zeta::platform::SimulatedCamera::sampleJPEG(exposure);
                    camera->setCaptureFile("IMG_000" + std::to_string(exposure) + ".JPG", bytes);
                    return std::vector<File>{{".jpeg", bytes}};
                },
                nullptr};
}

Body canon(const char* what, std::uint64_t format) {
    auto body = std::make_shared<zeta::platform::SimulatedCanon>();
    body->setImageFormat(format);
    const std::weak_ptr<zeta::platform::SimulatedCanon> weak = body;
    // Its pictures differ from exposure to exposure; they are read once taken.
    return Body{what, "Canon EOS 5D Mark III", body->camera(),
                [weak](int) {
                    std::vector<File> files;
                    if (const auto held = weak.lock()) {
                        for (const auto& [name, bytes] : held->pictures()) {
                            const bool raw = name.ends_with(".CR2");
                            files.push_back({raw ? ".cr2" : ".jpeg", bytes});
                        }
                    }
                    return files;
                },
                body};
}

// The Sony, set to a compression as on the body, leaves the same JPEG and RAW stand-in in
// memory each time: told apart by format.
Body sony(const char* what, std::int64_t compression, std::vector<std::string> formats) {
    auto camera = zeta::platform::makeSimulatedSony();
    auto setting = *camera->property(PTPPropertyCodeCompressionSetting);
    setting.value = compression;
    camera->setProperty(setting);
    return Body{what, "Sony ILCE-7RM2", camera,
                [formats](int) {
                    std::vector<File> files;
                    for (const std::string& format : formats)
                        files.push_back({format, {}});
                    return files;
                },
                nullptr};
}

TEST(IndiLibraryClient, EachExposureBringsOneBlobReportPerFileOfEveryBodyAndMode) {
    std::vector<Body> bodies;
    bodies.push_back(scripted("generic, JPEG", "generic", "Simulated Camera"));
    bodies.push_back(scripted("Nikon, JPEG", "nikon", "Nikon D800"));
    bodies.push_back(canon("Canon, JPEG", 0x10010003));
    bodies.push_back(canon("Canon, RAW", 0x10060004));
    bodies.push_back(canon("Canon, JPEG + RAW", 0x1001000310060004));
    bodies.push_back(sony("Sony, JPEG", 3, {".jpeg"}));
    bodies.push_back(sony("Sony, RAW", 16, {".arw"}));
    bodies.push_back(sony("Sony, RAW + JPEG", 19, {".arw", ".jpeg"}));
    for (Body& body : bodies) {
        SCOPED_TRACE(body.what);
        indigo_start();
        auto source = std::make_shared<zeta::platform::SimulatedDeviceSource>();
        ASSERT_TRUE(indigo_ccd_ica_use_device_sources({source}));
        source->plug(body.camera);
        indigo_driver_entry* entry = nullptr;
        ASSERT_EQ(indigo_add_driver(indigo_ccd_ica, true, &entry), INDIGO_OK);
        const std::unique_ptr<indigo_driver_entry, void (*)(indigo_driver_entry*)> removal(
            entry, [](indigo_driver_entry* driver) { EXPECT_EQ(indigo_remove_driver(driver), INDIGO_OK); });
        RunningServer server;

        FrameClient client;
        client.setServer("127.0.0.1", static_cast<unsigned>(server.port));
        client.watchDevice(body.device.c_str());
        ASSERT_TRUE(client.connectServer());
        ASSERT_TRUE(client.waitUntil([&] { return client.defined("CONNECTION"); }));
        client.setBLOBMode(B_ALSO, body.device.c_str(), nullptr);
        client.sendNewSwitch(body.device.c_str(), "CONNECTION", "CONNECT");
        ASSERT_TRUE(client.waitUntil([&] { return client.defined("CCD_EXPOSURE") && client.defined("CCD1"); }));

        std::vector<std::vector<File>> asked;
        std::size_t expected = 0;
        for (int exposure = 1; exposure <= 2; ++exposure) {
            SCOPED_TRACE(exposure);
            std::vector<File> files = body.files(exposure);
            const int settled = client.exposuresSettled();
            client.sendNewNumber(body.device.c_str(), "CCD_EXPOSURE", "CCD_EXPOSURE_VALUE", 0);
            ASSERT_TRUE(client.waitUntil([&] { return client.exposuresSettled() > settled; }));
            if (body.canon) files = body.files(exposure); // the body's pictures, now taken
            // A pair's second file may follow the exposure's end.
            const std::size_t count = body.canon ? files.size() - expected : files.size();
            expected += count;
            ASSERT_TRUE(client.waitUntil([&] { return client.frames().size() >= expected; }))
                << client.frames().size() << " of " << expected << " frames";
            asked.emplace_back(files.end() - static_cast<std::ptrdiff_t>(count), files.end());
        }
        const std::vector<File> frames = client.frames();
        ASSERT_EQ(frames.size(), expected) << "one report per file, and none without a file";
        std::size_t at = 0;
        for (std::vector<File>& files : asked) {
            std::vector<File> got(frames.begin() + static_cast<std::ptrdiff_t>(at),
                                  frames.begin() + static_cast<std::ptrdiff_t>(at + files.size()));
            at += files.size();
            std::sort(files.begin(), files.end());
            std::sort(got.begin(), got.end());
            for (std::size_t i = 0; i < files.size(); ++i) {
                EXPECT_EQ(got[i].format, files[i].format);
                EXPECT_FALSE(got[i].bytes.empty());
                if (!files[i].bytes.empty()) EXPECT_EQ(got[i], files[i]) << "the exposure's own file";
            }
        }
        client.disconnectServer();
    }
}

} // namespace
