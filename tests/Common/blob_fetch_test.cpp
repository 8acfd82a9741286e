// BLOB bytes fetched from their url: a real HTTP server on 127.0.0.1 with a free port.

#include "Common/blob_fetch.h"

#include "Common/blob_item.h"
#include "Common/device.h"
#include "Common/property.h"
#include "support/fixture_device.h"

#include <chrono>
#include <gtest/gtest.h>
#include <httplib.h>
#include <thread>

using namespace test_support;

namespace {

// Each test gets a fresh server with its routes on a free loopback port, served on its own thread.
// TearDown stops the server and joins that thread.
class BlobServer : public ::testing::Test {
protected:
    void SetUp() override {
        server.Get("/frame.fits", [](const httplib::Request&, httplib::Response& response) {
            // 1000 bytes, under the 2000-byte limit the test sets.
            response.set_content(std::string(1000, 'F'), "application/octet-stream");
        });
        server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            // 5000 bytes with the length known up front, so the size alone exceeds the limit.
            response.set_content(std::string(5000, 'B'), "application/octet-stream");
        });
        server.Get("/streamed", [](const httplib::Request&, httplib::Response& response) {
            // No length announced: the limit must hold while the bytes arrive.
            response.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
                // Five chunks of 1000 make 5000 bytes, passing the 2000-byte limit during the
                // third chunk. The loop stops once a write fails.
                const std::string chunk(1000, 'S');
                for (int i = 0; i < 5; ++i)
                    if (!sink.write(chunk.data(), chunk.size())) return false;
                sink.done();
                return true;
            });
        });
        server.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
            // 2500 ms is past both the 1000 ms fetch timeout and the 2000 ms bound the test
            // checks.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            response.set_content("late", "text/plain");
        });
        server.Get("/elsewhere", [](const httplib::Request&, httplib::Response& response) {
            // Redirects to a non-HTTP scheme, which must not be followed.
            response.set_redirect("file:///etc/hostname");
        });
        server.Get("/moved", [this](const httplib::Request&, httplib::Response& response) {
            // Captures this, so base is read at request time, after SetUp has set it.
            response.set_redirect(base + "/frame.fits");
        });
        // A failed bind gives no positive port, and the assertion stops the test there.
        port = server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        base = "http://127.0.0.1:" + std::to_string(port);
        // listen_after_bind blocks until stop, so it runs on its own thread.
        thread = std::thread([this] { server.listen_after_bind(); });
        // The socket listens from the bind on: early connections wait in its backlog.
    }
    void TearDown() override {
        // stop makes listen_after_bind return, so the join cannot hang.
        server.stop();
        thread.join();
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string base;
};

} // namespace

TEST_F(BlobServer, OnlyHttpIsFetchedAndWithinItsLimits) {
    BlobFetchLimits small;
    small.maxBytes = 2000;
    // Wide enough for a loaded sanitizer run to fetch a small frame; the slow answer still misses it.
    small.totalTimeout = std::chrono::milliseconds(1000);
    struct Case {
        std::string url;
        std::size_t bytes; // 0: nothing
    };
    const Case cases[] = {
        {base + "/frame.fits", 1000},
        {base + "/moved", 1000},
        {base + "/missing", 0},
        {base + "/big", 0},
        {base + "/streamed", 0},
        {base + "/slow", 0},
        {base + "/elsewhere", 0},
        {"file:///etc/hostname", 0},
        {"ftp://127.0.0.1/frame.fits", 0},
        {"HTTP://127.0.0.1:" + std::to_string(port) + "/frame.fits", 1000},
        {"http://127.0.0.1:1/closed", 0},
        {"/frame.fits", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto start = std::chrono::steady_clock::now();
        const auto fetched = fetchBlobURL(c.url, small);
        // 2000 ms is twice the total timeout, leaving slack for slow runs.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000)) << "the time limit holds";
        // A failed fetch counts as 0 bytes, matching the cases that expect nothing.
        EXPECT_EQ(fetched ? fetched->size() : 0u, c.bytes);
    }
}

TEST_F(BlobServer, ABLOBWithAURLIsFetchedOncePerUpdate) {
    auto device = std::make_shared<INDIGO::Device>("Remote");
    indigo_property* record = blobProperty("Remote", "CCD_IMAGE", "Camera", "IMAGE");
    // The record carries only a URL, so the item's bytes must come from the server.
    indigo_copy_value(record->items[0].blob.url, (base + "/frame.fits").c_str());
    indigo_copy_name(record->items[0].blob.format, ".raw");
    const auto item = device->lookupProperty(record)->item<INDIGO::BLOBItem>("IMAGE");
    // Although the record says .raw, the item reports .fits, the URL's extension.
    EXPECT_EQ(item->format(), ".fits");
    EXPECT_EQ(item->value().length(), 1000u);
    server.stop(); // the cache answers from now on
    thread.join();
    // A thread that ends at once, so TearDown's join has a joinable thread after the one above was
    // joined.
    thread = std::thread([] {});
    EXPECT_EQ(item->value().length(), 1000u);
    // After reset, value() must fetch again and gets nothing from the stopped server.
    item->reset();
    EXPECT_TRUE(item->value().empty()) << "the server is gone";
    device->clear();
    // The device is cleared before the record that blobProperty allocated is released.
    indigo_release_property(record);
}
