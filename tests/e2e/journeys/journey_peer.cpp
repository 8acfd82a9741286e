/*
 * Runs an INDI peer for a journey and reads it back. JourneyPeer owns an IndiServer started with
 * its driver list and keeps that list, so startAgain can launch a replacement on the same port
 * after kill. The Services helpers walk the Preferences dialog through JourneyUser. value and
 * valueOn run indi_getprop once and trim its output. PeerWatch keeps indi_getprop running in
 * monitor mode with its output sent to a file in its own temporary folder, and values() rereads
 * that whole file on every call.
 */
#include "journey_peer.h"

#include "journey_user.h"
#include "platform/constants.h"
#include "support/command.h"

#include <csignal>
#include <fstream>

namespace journey {

JourneyPeer::JourneyPeer(const std::vector<std::string>& drivers)
    : drivers_(drivers), server_(std::make_unique<test_support::IndiServer>(drivers)) {
    // The server's log goes into the error so a failed start can be diagnosed from the message
    // alone.
    if (!server_->waitUntilListening()) throw JourneyError("indiserver did not listen: " + server_->log());
}

namespace {

// Gone, or left only as a zombie waiting to be reaped by whoever took it over.
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // An unreadable stat file means the process is gone.
    if (!std::getline(stat, line)) return true;
    // The command name sits in parentheses and may itself contain ')' or spaces, so the last ')'
    // is found and the state letter is read two characters later. For "42 (drv) Z 1", close is 7
    // and line[9] is 'Z'.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

} // namespace

void JourneyPeer::kill() {
    // Taken before the kill, so the wait below checks the drivers this server had started.
    const auto drivers = server_->driverPids();
    ::kill(server_->pid(), SIGKILL);
    JourneyUser::waitUntil([&] { return !server_->running(); }, "indiserver to end");
    // Its drivers read the end of their input and leave.
    JourneyUser::waitUntil(
        [&] {
            for (const auto& [name, pid] : drivers)
                if (!ended(pid)) return false;
            return true;
        },
        "the killed server's drivers to end");
}

void JourneyPeer::startAgain() {
    // The argument is evaluated before the assignment, so the old server's port is read while it
    // still exists. The old IndiServer is destroyed only when the new one replaces it.
    server_ = std::make_unique<test_support::IndiServer>(drivers_, server_->port());
    if (!server_->waitUntilListening()) throw JourneyError("indiserver did not listen again: " + server_->log());
}

void JourneyPeer::addThroughServices() const {
    JourneyUser::menu({APP_NAME(), "Preferences"});
    const JourneyUser preferences = JourneyUser().within("Preferences");
    const JourneyUser services = preferences.within("Services");
    services.type("Host", "127.0.0.1");
    services.type("Port", std::to_string(port()));
    services.click("Add");
    preferences.click("OK");
}

void JourneyPeer::removeThroughServices() const {
    JourneyUser::menu({APP_NAME(), "Preferences"});
    const JourneyUser preferences = JourneyUser().within("Preferences");
    const JourneyUser services = preferences.within("Services");
    // The row text must match the Services list as shown, including the "- connected" state, so
    // this works only while the peer is connected.
    services.clickRow("127.0.0.1 (" + std::to_string(port()) + ") - connected");
    services.click("Remove");
    preferences.click("OK");
}

std::string valueOn(int port, const std::string& what) {
    std::string out =
        test_support::commandOutput("indi_getprop -1 -t 3 -h 127.0.0.1 -p " + std::to_string(port) + " '" + what + "'");
    // Trailing newlines and spaces are dropped, so "25.3\n" becomes "25.3"; empty output stays "".
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::string JourneyPeer::value(const std::string& what) const {
    return valueOn(port(), what);
}

// The members are constructed in declaration order, so folder_ exists before process_ starts
// writing into folder_/values.
PeerWatch::PeerWatch(const JourneyPeer& peer, const std::string& what)
    : what_(what),
      // Line-buffered: the lines printed before the stop are in the file.
      process_({"stdbuf", "-oL", "indi_getprop", "-m", "-t", "3600", "-h", "127.0.0.1", "-p",
                std::to_string(peer.port()), what},
               {}, (folder_.path() / "values").string()) {
    // Blocks until at least one line for this key is in the file, so values() is never empty once
    // construction returns.
    JourneyUser::waitUntil([&] { return !values().empty(); }, "indi_getprop to report " + what);
}

std::vector<std::string> PeerWatch::values() const {
    std::vector<std::string> values;
    std::ifstream in(folder_.path() / "values");
    // Only lines of the form "what=value" count, with the prefix removed. With what =
    // "CCD.TEMP.VALUE", the line "CCD.TEMP.VALUE=-5" yields "-5".
    const std::string prefix = what_ + "=";
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) values.push_back(line.substr(prefix.size()));
    return values;
}

} // namespace journey
