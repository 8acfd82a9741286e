/*
 * Runs the plate-solver panel. Main-thread actions read the view and the preferences, then start a
 * solve as a chain of workers on the global queue through startWorker(). Each step sends one
 * blocking request through request(), reads the reply, and then either starts the next step as a
 * new worker or queues a status change with onMain(). The public chain is publicSolver,
 * handleLoginResponse, upload, waitForSubmission, waitForJob; the local chain is localSolver,
 * handleLocalUploadResponse, checkStatus. applyStatus(), run on the main thread, keeps running_,
 * solving_, solvedImage_ and the Sync/Slew buttons in step.
 */
#include "solver/solver_controller.h"

#include "Common/indigo.h"
#include "imaging/image.h"
#include "platform/constants.h"
#include "platform/gui/named_image.h"
#include "platform/number_text.h"
#include "platform/system_log.h"
#include "solver/http_client.h"

#include <cmath>
#include <thread>
#include <turbojpeg.h>

using zeta::solver::HttpReply;
using zeta::solver::HttpRequest;
namespace solver = zeta::solver;
namespace platform = zeta::platform;

namespace {

// The unit of every poll pause. pauseAndCheckAbort() sleeps this long, so an abort is noticed
// within about a second of pausing.
constexpr std::chrono::seconds kOneSecond{1};

// Dumps the reply on one line (indent -1). Invalid UTF-8 in a service's text is replaced instead
// of making dump() throw.
void logReply(const nlohmann::json& reply) {
    platform::systemLog(reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace

// The multipart boundary is made once and reused by every upload of this controller. The default
// sleep really waits; tests swap it through setTiming().
SolverController::SolverController() : boundary_(solver::makeBoundary()) {
    timing_.sleep = [](std::chrono::milliseconds duration) {
        std::this_thread::sleep_for(duration);
    };
}

SolverController::~SolverController() {
    // Set before waiting so that poll loops end at their next pause check. A request already under
    // way still runs until it returns or times out.
    aborted_ = true;
    waitForWorkers();
}

void SolverController::setCurrentImageSource(std::function<std::shared_ptr<Image>()> source) {
    currentImage_ = std::move(source);
}

void SolverController::setTiming(Timing timing) {
    // A Timing without a sleep function gets the real one, so pause() never calls an empty
    // std::function.
    if (!timing.sleep)
        timing.sleep = [](std::chrono::milliseconds duration) {
            std::this_thread::sleep_for(duration);
        };
    timing_ = std::move(timing);
}

// --- Panel ------------------------------------------------------------------------------------

bool SolverController::awakeFromNib() {
    auto& defaults = DEFAULTS();
    // Only the key's presence decides: a stored empty text would still count as an override (an
    // empty one).
    if (defaults.objectForKey("astrometry.localOverride")) {
        astrometryOverride_ = defaults.stringForKey("astrometry.localOverride", "");
    }
    if (view_) {
        // With an override, the local radio is enabled and on. Without one, it stays greyed until
        // serviceResolved() reports a service.
        if (astrometryOverride_)
            view_->showServiceChoice(*astrometryOverride_, true, true);
        else
            view_->showServiceChoice("", false, false);
        view_->showLocalOverride(astrometryOverride_.value_or(""), std::nullopt);
        view_->showSettings(defaults.stringForKey("astrometry.apiKey", ""),
                            defaults.stringForKey("astrometry.baseURL", kPublicServiceURL));
        view_->showStatus(platform::kStatusNone, std::string("Ready"), "Solve", true);
        updateMountButtons();
    }
    // True tells the caller to browse for local services; with an override the fixed URL is used
    // instead.
    return !astrometryOverride_;
}

void SolverController::savePreferences() {
    // An absent "hidePanels" counts as true.
    if (view_) view_->setHidesOnDeactivate(DEFAULTS().boolForKey("hidePanels", true));
}

void SolverController::saveAction() {
    if (!view_) return;
    auto& defaults = DEFAULTS();
    // Called before every solve and mount command, so the typed fields are stored even when
    // nothing else happens.
    defaults.setObject(view_->apiKey(), "astrometry.apiKey");
    defaults.setObject(view_->publicURL(), "astrometry.baseURL");
    defaults.setBool(view_->localChosen(), "astrometry.local");
}

void SolverController::setLocalOverride(const std::string& text) {
    if (!view_) return;
    const auto first = text.find_first_not_of(" \t");
    const std::string url =
        first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t") - first + 1);
    // Leaving the field unchanged changes nothing (the radios stay as the user set them).
    if (url == astrometryOverride_.value_or("")) {
        // Shown again so the field holds the trimmed text and any earlier refusal message is
        // cleared.
        view_->showLocalOverride(url, std::nullopt);
        return;
    }
    auto& defaults = DEFAULTS();
    if (url.empty()) {
        defaults.removeObjectForKey("astrometry.localOverride");
        astrometryOverride_.reset();
        view_->showLocalOverride("", std::nullopt);
        // Searches from the back, so the most recently found service with a URL takes over. If
        // none has resolved, the local radio is greyed.
        const auto resolved = std::find_if(services_.rbegin(), services_.rend(),
                                           [](const LocalService& service) { return service.url.has_value(); });
        showLocalService(resolved != services_.rend() ? *resolved->url : "", resolved != services_.rend());
        return;
    }
    if (!solver::isHttpURL(url)) {
        // A refused text leaves the stored override both in effect and in the field.
        view_->showLocalOverride(astrometryOverride_.value_or(""),
                                 "\"" + url + "\" is not an http URL, such as http://host:port");
        return;
    }
    defaults.setObject(url, "astrometry.localOverride");
    astrometryOverride_ = url;
    view_->showLocalOverride(url, std::nullopt);
    view_->showServiceChoice(url, true, true);
}

void SolverController::solveAction() {
    saveAction();
    if (running_) {
        // A press during a running solve is an abort request. The button stays disabled until a
        // worker posts its "Aborted" status at its next check.
        aborted_ = true;
        if (view_) view_->setSolveEnabled(false);
        return;
    }
    // Started, but its first status has not been shown yet: one solve at a time.
    if (solving_) return;
    std::shared_ptr<Image> image = currentImage_ ? currentImage_() : nullptr;
    // Without an image source, an image or a view, nothing starts and solving_ stays false.
    if (!image || !view_) return;
    image_ = std::move(image);
    aborted_ = false;
    apiKey_ = view_->apiKey();
    solving_ = true;
    if (view_->localChosen()) {
        // An empty URL field keeps the previous baseURL_ (the public URL at first), so a stale
        // local URL can carry over.
        if (!view_->localURL().empty()) baseURL_ = view_->localURL();
        startWorker(&SolverController::localSolver);
    } else {
        if (!view_->publicURL().empty()) baseURL_ = view_->publicURL();
        startWorker(&SolverController::publicSolver);
    }
}

void SolverController::syncAction() {
    sendCoordinates("SYNC");
}

void SolverController::slewAction() {
    sendCoordinates("SLEW");
}

void SolverController::sendCoordinates(const char* property) {
    saveAction();
    if (!view_ || !indigo()) return;
    // RA and Dec come from the result fields as the user may have edited them, not from the last
    // calibration.
    const double ra = parseSexagesimal(view_->raText());
    const double dec = parseSexagesimal(view_->decText());
    indigo()->changeNumberProperty(MOUNT_DEVICE_NAME(), property, {{"RA", ra}, {"DEC", dec}});
    if (image_) {
        // strtod gives 0 for text it cannot read, which makes the field size 0.
        const double scale = std::strtod(view_->pixelScaleText().c_str(), nullptr);
        const double angle = std::strtod(view_->orientationText().c_str(), nullptr);
        // Field size in degrees is arcsec per pixel × pixels / 3600, e.g. 1.5 × 4800 / 3600 = 2°.
        indigo()->changeNumberProperty(MOUNT_DEVICE_NAME(), "FOV",
                                       {{"WIDTH", scale * static_cast<double>(image_->width()) / 3600},
                                        {"HEIGHT", scale * static_cast<double>(image_->height()) / 3600},
                                        {"ANGLE", angle}});
    }
}

void SolverController::currentImageChanged() {
    // The solution stays readable, but the light and text say it is not the frame shown.
    if (view_ && solvedImage_ && !running_ && !solving_) {
        const std::shared_ptr<Image> shown = currentImage_ ? currentImage_() : nullptr;
        // Compares pointer identity: the same frame loaded again as a new Image object counts as a
        // different frame.
        if (shown != solvedImage_) {
            solvedImage_.reset();
            view_->showStatus(platform::kStatusNone, std::string(kEarlierFrameStatus), "Solve", true);
        }
    }
    updateMountButtons();
}

// Sync and Slew need a telescope and a solution of the image the window shows; greyed, they
// say which of the two is missing.
void SolverController::updateMountButtons() {
    if (!view_) return;
    const std::shared_ptr<Image> shown = currentImage_ ? currentImage_() : nullptr;
    // Like currentImageChanged(), this compares the shared_ptr itself, not the pixels.
    const bool solved = solvedImage_ && shown == solvedImage_;
    std::string needs;
    if (!solved) needs = "a solution of the frame shown";
    if (!telescopePresent_) {
        // With both missing the hint reads "Sync and Slew need a solution of the frame shown and
        // the telescope "…"".
        if (!needs.empty()) needs += " and ";
        needs += "the telescope \"" + MOUNT_DEVICE_NAME() + "\"";
    }
    view_->setMountButtonsEnabled(needs.empty(), needs.empty() ? "" : "Sync and Slew need " + needs);
}

// --- Local services ---------------------------------------------------------------------------

void SolverController::showLocalService(const std::string& url, bool enabled) {
    if (!view_) return;
    if (!enabled) {
        view_->showServiceChoice("", false, false);
        return;
    }
    // The radio's on state follows the saved "astrometry.local", which defaults to true.
    view_->showServiceChoice(url, true, DEFAULTS().boolForKey("astrometry.local", true));
}

void SolverController::serviceFound(const std::string& key) {
    // Each report is added with no URL yet; a key reported twice gets two entries.
    services_.push_back({key, std::nullopt});
}

void SolverController::serviceResolved(const std::string& key, const std::string& host, int port) {
    const std::string url = "http://" + host + ":" + std::to_string(port);
    platform::systemLog("Astrometry service " + host + ":" + std::to_string(port) + " detected");
    for (auto& service : services_) {
        // Every entry with this key gets the URL, duplicates included.
        if (service.key == key) service.url = url;
    }
    // A fixed local service keeps the choice; the list is kept for when it is removed.
    if (astrometryOverride_) return;
    showLocalService(url, true);
}

void SolverController::serviceRemoved(const std::string& key) {
    // Only the first entry with the key is removed. An unknown key changes nothing.
    const auto found =
        std::find_if(services_.begin(), services_.end(), [&](const LocalService& s) { return s.key == key; });
    if (found == services_.end()) return;
    services_.erase(found);
    if (astrometryOverride_) return;
    if (services_.empty()) {
        showLocalService("", false);
    } else if (services_.back().url) {
        showLocalService(*services_.back().url, true);
    }
    // The last one left has not resolved yet: its URL comes with its resolution.
}

// --- Telescope presence -----------------------------------------------------------------------

void SolverController::defineProperty(const std::shared_ptr<INDIGO::Property>& property) {
    // Only the mount's "SYNC" property counts as telescope presence; every other property is
    // ignored.
    if (!property || property->device()->name() != MOUNT_DEVICE_NAME() || property->name() != "SYNC") return;
    if (indigo()) indigo()->message("Orvanta is found");
    // The flag is changed on the main thread because updateMountButtons() reads it and touches the
    // view there.
    onMain([this] {
        telescopePresent_ = true;
        updateMountButtons();
    });
}

void SolverController::deleteProperty(const std::shared_ptr<INDIGO::Property>& property) {
    if (!property || property->device()->name() != MOUNT_DEVICE_NAME() || property->name() != "SYNC") return;
    if (indigo()) indigo()->message("Orvanta is lost");
    onMain([this] {
        telescopePresent_ = false;
        updateMountButtons();
    });
}

// --- Status -----------------------------------------------------------------------------------

void SolverController::onMain(std::function<void()> block) {
    // Blocks run on the main queue in the order they were queued, so statuses from one worker
    // arrive in sequence.
    main_.async(std::move(block));
}

void SolverController::applyStatus(std::string_view imageName, const std::optional<std::string>& message, bool running,
                                   bool solved) {
    // While running, no result counts as solved. A done status ties the result to image_; a failed
    // status leaves no solved image.
    running_ = running;
    if (!running) solving_ = false;
    if (running)
        solvedImage_.reset();
    else if (solved)
        solvedImage_ = image_;
    else
        solvedImage_.reset();
    // The button reads "Abort" while running and "Solve" otherwise. It is always re-enabled here,
    // undoing setSolveEnabled(false) from an abort press.
    if (view_) view_->showStatus(imageName, message, running ? "Abort" : "Solve", true);
    updateMountButtons();
}

void SolverController::setRunningStatus(std::optional<std::string> message) {
    onMain([this, message = std::move(message)] {
        applyStatus(platform::kStatusPartiallyAvailable, message, true, false);
    });
}

void SolverController::setDoneStatus(std::optional<std::string> message) {
    onMain([this, message = std::move(message)] { applyStatus(platform::kStatusAvailable, message, false, true); });
}

void SolverController::setFailedStatus(std::optional<std::string> message) {
    onMain([this, message = std::move(message)] { applyStatus(platform::kStatusUnavailable, message, false, false); });
}

// A solve that ends before any status (a base URL that is not a URL): the panel keeps what
// it showed, and the button takes a new press again.
void SolverController::finishSilently() {
    // Clearing solving_ alone lets the next press start again; running_, the status line and the
    // result stay as they were.
    onMain([this] { solving_ = false; });
}

// --- Workers ----------------------------------------------------------------------------------

void SolverController::startWorker(void (SolverController::*step)()) {
    {
        // Counted before queueing, so waitForWorkers() cannot see zero while the step waits in the
        // queue. A step starts its follower before its own decrement, so a chain never drops to
        // zero in the middle.
        std::lock_guard lock(workersMutex_);
        ++workers_;
    }
    dispatch::globalQueue().async([this, step] {
        // A std::exception from a step becomes a logged failure, and the worker count still goes
        // down afterwards.
        try {
            (this->*step)();
        } catch (const std::exception& error) {
            platform::systemLog(std::string("Plate solver failed: ") + error.what());
            setFailedStatus(std::string("Failed: ") + error.what());
        }
        std::lock_guard lock(workersMutex_);
        --workers_;
        // Wakes waitForWorkers(), which checks the count again under the same mutex.
        workersDone_.notify_all();
    });
}

void SolverController::waitForWorkers() {
    std::unique_lock lock(workersMutex_);
    workersDone_.wait(lock, [this] { return workers_ == 0; });
}

void SolverController::pause(std::chrono::milliseconds duration) {
    timing_.sleep(duration);
    // Adds the requested duration, not the measured one, so a test sleep that returns at once
    // still advances the poll clock.
    pollWaited_ += duration;
}

bool SolverController::pauseAndCheckAbort() {
    pause(kOneSecond);
    if (aborted_) {
        setFailedStatus(std::string("Aborted"));
        return true;
    }
    return false;
}

// A poll that never gets a final answer (a vanished service) ends instead of waiting forever.
bool SolverController::pollTimeRanOut(const char* what) {
    // With the default limit of 900 s, the failure reads "No answer from the solving service
    // within 900 s".
    if (pollWaited_ < timing_.pollTimeLimit) return false;
    setFailedStatus(std::string("No answer from the ") + what + " within " +
                    std::to_string(timing_.pollTimeLimit.count()) + " s");
    return true;
}

HttpReply SolverController::request(const std::string& method, const std::string& url,
                                    std::vector<std::pair<std::string, std::string>> headers, std::string body) {
    HttpRequest request;
    request.method = method;
    request.url = url;
    request.headers = std::move(headers);
    request.body = std::move(body);
    request.timeout = timing_.requestTimeout;
    const auto started = std::chrono::steady_clock::now();
    HttpReply reply = solver::performRequest(request);
    // Time spent waiting on requests also counts toward the poll limit, not only the pauses.
    pollWaited_ += std::chrono::steady_clock::now() - started;
    return reply;
}

// --- Web service ------------------------------------------------------------------------------

void SolverController::publicSolver() {
    const std::string url = baseURL_ + "/api/login";
    // Only the base URL can make this fail, since "/api/login" is always appended.
    if (!solver::isHttpURL(url)) {
        finishSilently();
        return;
    }
    setRunningStatus(std::string("Connecting..."));
    handleLoginResponse(
        request("POST", url, {{"Content-Type", "application/x-www-form-urlencoded"}}, solver::loginBody(apiKey_)));
}

std::optional<nlohmann::json> SolverController::successReply(const HttpReply& reply, const char* what) {
    // A failed transfer shows the transport's error text.
    if (!reply.received) {
        running_ = false;
        setFailedStatus(reply.error);
        return std::nullopt;
    }
    const auto object = solver::replyObject(reply.body);
    const auto status = object ? solver::textMember(*object, "status") : std::nullopt;
    if (!status) {
        // A reply with no readable "status" text is not logged.
        setFailedStatus("The solving service sent an unreadable " + std::string(what) + " reply");
        return std::nullopt;
    }
    logReply(*object);
    if (*status != "success") {
        // With no "errormessage" the optional is empty, and the status text stays as it was.
        setFailedStatus(solver::textMember(*object, "errormessage"));
        return std::nullopt;
    }
    return object;
}

void SolverController::handleLoginResponse(const HttpReply& reply) {
    const auto object = successReply(reply, "login");
    if (!object) return;
    if (const auto message = solver::textMember(*object, "message"))
        setRunningStatus(*message == "authenticated user: " ? std::string("Authenticated") : *message);
    currentSession_ = solver::textMember(*object, "session");
    if (!currentSession_) {
        setFailedStatus(std::string("The solving service sent no session"));
        return;
    }
    // The login worker ends after queueing the upload as a separate worker.
    startWorker(&SolverController::upload);
}

std::optional<std::string> SolverController::jpegOfImage() const {
    if (!image_) return std::nullopt;
    const auto rendering = image_->image();
    const auto bitmap = rendering ? rendering->firstBitmapImageRep() : nullptr;
    // Only 8-bit interleaved RGB or four-sample pixels are accepted. With four samples the fourth
    // byte is skipped (RGBX); every other layout gives nothing.
    if (!bitmap || !bitmap->bitmapData() || bitmap->bitsPerSample() != 8 || bitmap->isPlanar() ||
        (bitmap->samplesPerPixel() != 3 && bitmap->samplesPerPixel() != 4))
        return std::nullopt;
    tjhandle handle = tjInitCompress();
    if (!handle) return std::nullopt;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int format = bitmap->samplesPerPixel() == 3 ? TJPF_RGB : TJPF_RGBX;
    // Encodes with 4:2:0 chroma subsampling at kUploadJpegQuality, trading quality for the
    // smallest upload.
    const int result = tjCompress2(handle, bitmap->bitmapData(), static_cast<int>(bitmap->pixelsWide()),
                                   static_cast<int>(bitmap->bytesPerRow()), static_cast<int>(bitmap->pixelsHigh()),
                                   format, &jpeg, &size, TJSAMP_420, kUploadJpegQuality, 0);
    std::optional<std::string> bytes;
    // The bytes are copied into the string before the library buffer is freed below.
    if (result == 0 && jpeg) bytes.emplace(reinterpret_cast<const char*>(jpeg), size);
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

void SolverController::upload() {
    // Checked here because nothing from login to upload pauses to look for an abort.
    if (aborted_) {
        setFailedStatus(std::string("Aborted"));
        return;
    }
    const auto jpeg = jpegOfImage();
    if (!jpeg) {
        setFailedStatus(std::string("The image could not be encoded as JPEG"));
        return;
    }
    handleUploadResponse(request("POST", baseURL_ + "/api/upload",
                                 {{"Content-Type", "multipart/form-data; boundary=" + boundary_}},
                                 solver::uploadBody(boundary_, currentSession_.value_or(""), *jpeg)));
}

void SolverController::handleUploadResponse(const HttpReply& reply) {
    const auto object = successReply(reply, "upload");
    if (!object) return;
    // The submission number is read as an integer "subid". waitForSubmission() uses it to build
    // its URL.
    currentSubmission_ = solver::integerMember(*object, "subid");
    if (!currentSubmission_) {
        setFailedStatus(std::string("The solving service sent no submission number"));
        return;
    }
    setRunningStatus(std::string("Image uploaded"));
    startWorker(&SolverController::waitForSubmission);
}

void SolverController::pollUntil(const std::string& url, const char* service, int pauseSeconds,
                                 const std::function<bool(const HttpReply& reply)>& answered) {
    if (aborted_) {
        setFailedStatus(std::string("Aborted"));
        return;
    }
    // Each poll starts with an empty clock, so the time limit applies to each polling step on its
    // own.
    pollWaited_ = {};
    while (true) {
        // A round is one request, then pauseSeconds one-second pauses with an abort check after
        // each, then the limit check. For example, 5 s of pauses plus 1 s per request gives about
        // 150 rounds in 900 s.
        if (answered(request("GET", url, {}, {}))) return;
        for (int i = 0; i < pauseSeconds; ++i) {
            if (pauseAndCheckAbort()) return;
        }
        if (pollTimeRanOut(service)) return;
    }
}

void SolverController::waitForSubmission() {
    const std::string url = baseURL_ + "/api/submissions/" + std::to_string(currentSubmission_.value_or(0));
    pollUntil(url, "solving service", 5, [this](const HttpReply& reply) {
        const auto object = reply.received ? solver::replyObject(reply.body) : std::nullopt;
        // A missing reply, an unreadable one or an empty job list all mean "not yet", so polling
        // continues.
        const auto jobs = object ? solver::integerListMember(*object, "jobs") : std::nullopt;
        if (!jobs || jobs->empty()) return false;
        logReply(*object);
        // Only the first job of the submission is followed.
        currentJob_ = jobs->front();
        // The job poll runs as its own worker; returning true ends this one.
        startWorker(&SolverController::waitForJob);
        return true;
    });
}

void SolverController::waitForJob() {
    const std::string url = baseURL_ + "/api/jobs/" + std::to_string(currentJob_.value_or(0)) + "/info";
    pollUntil(url, "solving service", 5, [this](const HttpReply& reply) {
        const auto object = reply.received ? solver::replyObject(reply.body) : std::nullopt;
        const auto status = object ? solver::textMember(*object, "status") : std::nullopt;
        // An absent status compares unequal to both texts, so the poll continues.
        if (status == "success") {
            logReply(*object);
            const auto result = solver::calibration(*object);
            if (!result) {
                setFailedStatus(std::string("The solving service sent no usable calibration"));
                return true;
            }
            // The calibration is copied into the block, because the worker and its reply are gone
            // by the time it runs.
            onMain([this, result = *result] { showCalibration(result, "Job finished"); });
            return true;
        }
        if (status == "failure") {
            logReply(*object);
            // Both run in one main-thread block, so the fields are cleared before the failed
            // status shows.
            onMain([this] {
                clearCalibration();
                setFailedStatus(std::string("Job failed"));
            });
            return true;
        }
        return false;
    });
}

// --- Local service ----------------------------------------------------------------------------

void SolverController::localSolver() {
    if (aborted_) {
        setFailedStatus(std::string("Aborted"));
        return;
    }
    const std::string url = baseURL_ + "/api/upload";
    if (!solver::isHttpURL(url)) {
        finishSilently();
        return;
    }
    setRunningStatus(std::string("Uploading..."));
    // The local service receives the image's own file bytes. The multipart body and JPEG encoding
    // are used only on the web path.
    const auto& data = image_->data();
    handleLocalUploadResponse(
        request("PUT", url, {{"Content-Disposition", "attachment; filename=\"image" + image_->format() + "\""}},
                std::string(reinterpret_cast<const char*>(data.bytes()), data.length())));
}

void SolverController::handleLocalUploadResponse(const HttpReply& reply) {
    const auto object = reply.received ? solver::replyObject(reply.body) : std::nullopt;
    const auto status = object ? solver::textMember(*object, "status") : std::nullopt;
    // An absent or unreadable reply and a missing status all give the same "Failed to upload
    // image" text.
    if (!status) {
        setFailedStatus(std::string("Failed to upload image"));
        return;
    }
    if (*status != "success") {
        setFailedStatus(solver::textMember(*object, "errormessage"));
        return;
    }
    setRunningStatus(std::string("Image uploaded"));
    // Counts toward pollWaited_, but checkStatus() resets that clock before polling.
    pause(kOneSecond);
    checkStatus();
}

void SolverController::checkStatus() {
    // A vanished service answers at once: the pause keeps the poll from being a busy loop.
    pollUntil(baseURL_ + "/api/status", "local solving service", 1, [this](const HttpReply& reply) {
        const auto object = reply.received ? solver::replyObject(reply.body) : std::nullopt;
        const auto status = object ? solver::textMember(*object, "status") : std::nullopt;
        if (status == "busy") {
            // "busy" updates the message and keeps polling; a status that is neither of the three
            // is polled again without any change.
            setRunningStatus(solver::textMember(*object, "message"));
        } else if (status == "done") {
            const auto result = solver::calibration(*object);
            if (!result) {
                setFailedStatus(std::string("The solving service sent no usable calibration"));
                return true;
            }
            onMain([this, result = *result] { showCalibration(result, "Done"); });
            return true;
        } else if (status == "failed") {
            // The message is taken on the worker and moved into the block; with none, the status
            // text stays as it was.
            onMain([this, message = solver::textMember(*object, "message")] {
                clearCalibration();
                setFailedStatus(message);
            });
            return true;
        }
        return false;
    });
}

// --- Results ----------------------------------------------------------------------------------

void SolverController::showCalibration(const solver::Calibration& calibration, const std::string& message) {
    if (view_)
        view_->showSolution(calibration.ra / 15, calibration.dec, solver::roundToHundredths(calibration.orientation),
                            solver::roundToHundredths(calibration.pixscale));
    // Queued after the fields are filled, so applyStatus() marks image_ as the solved frame.
    setDoneStatus(message);
}

void SolverController::clearCalibration() {
    // Only the fields are cleared; solvedImage_ changes with the failed status that follows.
    if (view_) view_->clearSolution();
}
