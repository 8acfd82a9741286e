/*
 * Answers HTTP requests that arrive on the server's port. httpAnswer parses the request line,
 * accepts only GET and HEAD, and looks the path up first in the process-wide ResourceRegistry and
 * then in the BlobStore it is given. BlobStore gives each item one current path: the id is fixed
 * for the item and the generation changes on every publish, so an older URL stops resolving. Each
 * answer carries a shared owner for its body, so the bytes stay alive while the connection writes
 * them without being copied.
 */
#include "indigo/wire/indigo_http.h"

#include <cctype>

namespace zeta::indigo::wire {

namespace {

// A file extension fit for a URL path: letters, digits and dots only.
std::string safeExtension(std::string_view format) {
    // Examples: "fits" gives ".fits" and "image/jpeg" gives ".imagejpeg"; a format with nothing
    // kept gives no extension.
    std::string extension;
    for (char c : format) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.') extension += c;
    }
    if (!extension.empty() && extension.front() != '.') extension.insert(extension.begin(), '.');
    return extension;
}

std::string statusHead(const char* status, std::string_view contentType, std::size_t length) {
    std::string head = "HTTP/1.1 ";
    head += status;
    head += "\r\nContent-Type: ";
    head += contentType;
    head += "\r\nContent-Length: " + std::to_string(length);
    head += "\r\nConnection: close\r\n\r\n";
    return head;
}

HttpAnswer textAnswer(const char* status, bool withBody) {
    // The body is the status text plus a newline, for example "404 Not Found\n"; Content-Length
    // counts it even when the body is left out.
    const std::string body = std::string(status) + "\n";
    return {statusHead(status, "text/plain", body.size()) + (withBody ? body : std::string()), {}, nullptr};
}

} // namespace

std::string BlobStore::publish(const std::string& itemKey, SharedBytes bytes, std::string_view format) {
    std::lock_guard lock(mutex_);
    Entry& entry = byItem_[itemKey];
    // An item keeps the id it was first given; 0 means it has never been published.
    if (entry.id == 0) entry.id = nextId_++;
    // The previous path is removed, so its URL answers 404 from now on.
    if (!entry.path.empty()) itemByPath_.erase(entry.path);
    // The generation counter is shared by all items, so no path repeats. Example: item id 3,
    // generation 7 and format "fits" give "/blob/3-7.fits".
    entry.generation = nextGeneration_++;
    entry.path = "/blob/" + std::to_string(entry.id) + "-" + std::to_string(entry.generation) + safeExtension(format);
    entry.bytes = std::move(bytes);
    itemByPath_[entry.path] = itemKey;
    return entry.path;
}

SharedBytes BlobStore::find(std::string_view path) const {
    std::lock_guard lock(mutex_);
    const auto item = itemByPath_.find(path);
    if (item == itemByPath_.end()) return nullptr;
    const auto entry = byItem_.find(item->second);
    // The caller gets its own reference, so the bytes outlive a later publish that replaces them.
    return entry != byItem_.end() ? entry->second.bytes : nullptr;
}

ResourceRegistry& ResourceRegistry::instance() {
    // Never deleted, so it stays usable during static destruction.
    static ResourceRegistry* registry = new ResourceRegistry();
    return *registry;
}

void ResourceRegistry::add(std::string path, std::vector<std::uint8_t> data, std::string contentType) {
    // The resource is built before the lock is taken. Adding the same path again replaces it, and
    // answers that still hold the old resource keep it alive.
    auto resource = std::make_shared<HttpResource>(HttpResource{std::move(data), std::move(contentType)});
    std::lock_guard lock(mutex_);
    resources_[std::move(path)] = std::move(resource);
}

std::shared_ptr<const HttpResource> ResourceRegistry::find(std::string_view path) const {
    std::lock_guard lock(mutex_);
    const auto found = resources_.find(path);
    return found != resources_.end() ? found->second : nullptr;
}

bool looksLikeHttp(std::string_view start) {
    // Only as many bytes as have arrived are compared: "GE" already counts as HTTP, while an empty
    // start does not.
    for (std::string_view method : {"GET ", "HEAD ", "POST ", "PUT ", "DELETE ", "OPTIONS "}) {
        const std::size_t n = std::min(start.size(), method.size());
        if (n > 0 && start.substr(0, n) == method.substr(0, n)) return true;
    }
    return false;
}

bool httpHeadComplete(std::string_view bytes) {
    // Bare newlines are accepted as well as CRLF.
    return bytes.find("\r\n\r\n") != std::string_view::npos || bytes.find("\n\n") != std::string_view::npos;
}

HttpAnswer httpAnswer(std::string_view head, const BlobStore* blobs) {
    // The request line ends at the first CR or LF; when there is neither, the whole head is the
    // line.
    const std::size_t lineEnd = head.find_first_of("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const std::size_t firstSpace = line.find(' ');
    // Without a second space (for example "GET /x" with no version), the target runs to the end of
    // the line.
    const std::size_t secondSpace = firstSpace == std::string_view::npos ? firstSpace : line.find(' ', firstSpace + 1);
    if (firstSpace == std::string_view::npos) return textAnswer("400 Bad Request", true);
    const std::string_view method = line.substr(0, firstSpace);
    std::string_view target = line.substr(
        firstSpace + 1, secondSpace == std::string_view::npos ? std::string_view::npos : secondSpace - firstSpace - 1);
    // The query and fragment are dropped before the lookup.
    target = target.substr(0, target.find_first_of("?#"));
    const bool headOnly = method == "HEAD";
    if (method != "GET" && !headOnly) return textAnswer("405 Method Not Allowed", true);

    // Registered resources are looked up before BLOB paths.
    if (std::shared_ptr<const HttpResource> resource = ResourceRegistry::instance().find(target)) {
        HttpAnswer answer{statusHead("200 OK", resource->contentType, resource->data.size()), {}, nullptr};
        if (!headOnly) {
            answer.body = {reinterpret_cast<const char*>(resource->data.data()), resource->data.size()};
            // The owner is set only when a body is sent, so a HEAD answer holds no reference.
            answer.owner = std::move(resource);
        }
        return answer;
    }
    if (blobs != nullptr) {
        if (SharedBytes bytes = blobs->find(target)) {
            HttpAnswer answer{statusHead("200 OK", "application/octet-stream", bytes->size()), {}, nullptr};
            if (!headOnly) {
                answer.body = {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
                answer.owner = std::move(bytes);
                answer.frame = true;
            }
            return answer;
        }
    }
    // A HEAD for an unknown path gets the 404 head with no body.
    return textAnswer("404 Not Found", !headOnly);
}

} // namespace zeta::indigo::wire
