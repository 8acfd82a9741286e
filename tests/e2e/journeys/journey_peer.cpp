#include "journey_peer.h"

#include "journey_user.h"
#include "platform/constants.h"
#include "support/command.h"

#include <fstream>

namespace journey {

JourneyPeer::JourneyPeer(const std::vector<std::string>& drivers) : server_(drivers) {
    if (!server_.waitUntilListening()) throw JourneyError("indiserver did not listen: " + server_.log());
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
    services.clickRow("127.0.0.1 (" + std::to_string(port()) + ")");
    services.click("Remove");
    preferences.click("OK");
}

std::string JourneyPeer::value(const std::string& what) const {
    std::string out = test_support::commandOutput("indi_getprop -1 -t 3 -h 127.0.0.1 -p " + std::to_string(port()) +
                                                  " '" + what + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

PeerWatch::PeerWatch(const JourneyPeer& peer, const std::string& what)
    : what_(what),
      // Line-buffered: the lines printed before the stop are in the file.
      process_({"stdbuf", "-oL", "indi_getprop", "-m", "-t", "3600", "-h", "127.0.0.1", "-p",
                std::to_string(peer.port()), what},
               {}, (folder_.path() / "values").string()) {
    JourneyUser::waitUntil([&] { return !values().empty(); }, "indi_getprop to report " + what);
}

std::vector<std::string> PeerWatch::values() const {
    std::vector<std::string> values;
    std::ifstream in(folder_.path() / "values");
    const std::string prefix = what_ + "=";
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) values.push_back(line.substr(prefix.size()));
    return values;
}

} // namespace journey
