/*
 * Gives the solver tests a real HTTP peer and a passive view. ScriptedService listens on a
 * system-chosen loopback port and serves connections one after another on its own thread. Each
 * request is parsed and recorded, then answered from a per-path reply queue that script() fills.
 * RecordingPanel stands in for SolverView and keeps every value the controller pushes so tests can
 * read them back. smallImage supplies a fresh, decodable PNG image on each call.
 */
#pragma once
// A scripted plate-solving service on 127.0.0.1 (replies replayed per path, requests
// recorded), a recording panel, and a small image to solve.

#include "imaging/image.h"
#include "platform/constants.h"
#include "solver/solver_controller.h"

#include <QBuffer>
#include <QImage>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace solver_test {

// ASCII case-insensitive equality for header names. The unsigned char casts keep tolower defined
// for bytes above 127.
inline bool sameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// One request as received. Headers keep their spelling and repeats in a multimap.
struct Recorded {
    std::string method, path, body;
    std::multimap<std::string, std::string> headers;
    // Returns the first case-insensitive match in the multimap's key order, or an empty string
    // when the header is absent.
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers)
            if (sameName(key, name)) return value;
        return {};
    }
    // Tells an absent header apart from one that is present with an empty value, which header()
    // cannot.
    bool hasHeader(const std::string& name) const {
        for (const auto& entry : headers)
            if (sameName(entry.first, name)) return true;
        return false;
    }
};

// A plain HTTP/1.1 responder on a loopback socket: one request per connection, read as sent
// (bodies byte for byte, multipart too), answered with the path's next scripted reply.
class ScriptedService {
public:
    // The zeroed address leaves the port at 0, so bind takes any free loopback port, and
    // getsockname reads the chosen one back into port_.
    ScriptedService() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting the listener down wakes the blocked accept4 so serve() returns. The thread is
    // joined before the descriptor is closed, so it never accepts on a closed or reused number.
    ~ScriptedService() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    // Replaces any earlier queue for this path. Paths match the request target exactly, so a query
    // string makes a different key.
    void script(const std::string& path, std::vector<std::string> replies) {
        std::lock_guard lock(mutex_);
        replies_[path] = std::deque<std::string>(replies.begin(), replies.end());
    }
    // A copy taken under the lock, safe to read while the serving thread keeps appending.
    std::vector<Recorded> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> paths() {
        std::vector<std::string> result;
        for (const auto& request : requests())
            result.push_back(request.method + " " + request.path);
        return result;
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    // Connections are handled strictly one at a time. accept4 fails once the destructor shuts the
    // listener down, which ends the loop.
    void serve() {
        while (!stopping_) {
            const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return;
            answer(connection);
            ::close(connection);
        }
    }
    // Reads until the blank line that ends the headers, then reads on until Content-Length bytes
    // of body are in. A connection that closes early is dropped unrecorded and unanswered.
    void answer(int connection) {
        std::string input;
        char buffer[65536];
        std::size_t headerEnd = std::string::npos;
        while (headerEnd == std::string::npos) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            input.append(buffer, static_cast<std::size_t>(got));
            headerEnd = input.find("\r\n\r\n");
        }
        Recorded recorded;
        std::istringstream head(input.substr(0, headerEnd));
        std::string line;
        std::getline(head, line);
        std::istringstream requestLine(line);
        // Only method and target are taken; the protocol word is ignored.
        requestLine >> recorded.method >> recorded.path;
        std::size_t contentLength = 0;
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const auto colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon), value = line.substr(colon + 1);
            // Leading spaces after the colon are dropped; trailing whitespace other than the CR is
            // kept.
            value.erase(0, value.find_first_not_of(' '));
            if (sameName(name, "Content-Length")) contentLength = std::stoul(value);
            recorded.headers.emplace(name, value);
        }
        // Anything the first reads picked up past the headers is already body. Without a
        // Content-Length the body is just that and no more is read.
        recorded.body = input.substr(headerEnd + 4);
        while (recorded.body.size() < contentLength) {
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            recorded.body.append(buffer, static_cast<std::size_t>(got));
        }
        // Unscripted paths, and paths whose queue is empty, get "{}".
        std::string reply = "{}";
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(recorded);
            auto& queue = replies_[recorded.path];
            if (!queue.empty()) {
                reply = queue.front();
                // With replies A, B: the first call gets A, and the second and every later call
                // get B.
                if (queue.size() > 1) // the last reply repeats
                    queue.pop_front();
            }
        }
        // Connection: close and a single send match the one-request-per-connection loop.
        // MSG_NOSIGNAL turns a client that already hung up into a failed send instead of SIGPIPE.
        const std::string out =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.size()) +
            "\r\nConnection: close\r\n\r\n" + reply;
        ::send(connection, out.data(), out.size(), MSG_NOSIGNAL);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::deque<std::string>> replies_;
    std::vector<Recorded> requests_;
};

// The panel's controls as plain values; every status change is kept in order.
class RecordingPanel : public SolverView {
public:
    struct Status {
        std::string image;
        std::string text;
        std::string button;
        bool enabled;
    };

    // A missing message keeps the previous text, so each recorded status carries the text shown at
    // that moment. Status changes also drive solveEnabled.
    void showStatus(std::string_view imageName, const std::optional<std::string>& message, std::string_view title,
                    bool enabled) override {
        if (message) text = *message;
        statuses.push_back({std::string(imageName), text, std::string(title), enabled});
        solveEnabled = enabled;
    }
    void setSolveEnabled(bool enabled) override { solveEnabled = enabled; }
    void setMountButtonsEnabled(bool enabled, const std::string& hint) override {
        mountEnabled = enabled;
        mountHint = hint;
    }
    // Stores the solution the way the panel's text getters return it, so the controller reads back
    // what it showed.
    void showSolution(double raHours, double decDegrees, double orientation, double pixelScale) override {
        ra = formatSexagesimal(raHours, ":", ":");
        dec = formatSexagesimal(decDegrees, ":", ":");
        this->orientation = QString::number(orientation, 'g', 10).toStdString();
        this->pixelScale = QString::number(pixelScale, 'g', 10).toStdString();
    }
    void clearSolution() override { ra = dec = orientation = pixelScale = ""; }
    void showServiceChoice(const std::string& url, bool enabled, bool on) override {
        local = url;
        localEnabled = enabled;
        localOn = on;
    }
    void showSettings(const std::string& key, const std::string& url) override {
        apiKeyValue = key;
        publicURLValue = url;
    }
    void showLocalOverride(const std::string& url, const std::optional<std::string>& why) override {
        overrideURL = url;
        refusal = why;
    }
    std::string apiKey() const override { return apiKeyValue; }
    std::string publicURL() const override { return publicURLValue; }
    std::string localURL() const override { return local; }
    bool localChosen() const override { return localOn; }
    std::string raText() const override { return ra; }
    std::string decText() const override { return dec; }
    std::string orientationText() const override { return orientation; }
    std::string pixelScaleText() const override { return pixelScale; }

    // Every showStatus call in order; tests check back() for the latest.
    std::vector<Status> statuses;
    std::string text;
    bool solveEnabled = true, mountEnabled = false;
    std::string mountHint;
    std::string ra, dec, orientation, pixelScale;
    std::string local;
    bool localEnabled = false, localOn = false;
    std::string apiKeyValue, publicURLValue;
    std::string overrideURL;
    std::optional<std::string> refusal;
};

// A 64 x 48 grey gradient as PNG bytes, decoded into an Image.
inline std::shared_ptr<Image> smallImage() {
    // Pixel value is (x * 4 + y) & 0xFF, so x = 63, y = 47 gives 299 & 255 = 43. Encoding to PNG
    // puts the image through the real decoding path, and each call makes a new Image object.
    QImage picture(64, 48, QImage::Format_Grayscale8);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.scanLine(y)[x] = static_cast<uchar>((x * 4 + y) & 0xFF);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return std::make_shared<Image>(zeta::platform::Data(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                   ".png");
}

} // namespace solver_test
