#pragma once
// How a connection made with indigo_connect_server stands, for the windows that show it.
//
// Once connected, an entry stays in use until it is disconnected: a peer that goes away is
// connected again on its own, the first time after kFirstRetry, then after twice the last
// pause each time, up to kLongestRetry; a connection that was answered starts the count
// afresh. Its devices leave the bus with the connection and are defined again by the next
// one, as at a first connection. A peer cut off for sending what cannot be parsed is not
// tried again until retryRemoteServer asks.

#include "indigo/indigo_driver.h"

#include <chrono>
#include <optional>
#include <string>

namespace zeta::indigo {

enum class RemoteState {
    Connected,    // the peer has answered
    NotAnswering, // connected, and nothing has come for kAnswerWait
    Connecting,   // trying again now
    Lost,         // gone; tried again at retryIn
    CutOff,       // dropped for what it sent; waits for retryRemoteServer
};

struct RemoteStatus {
    RemoteState state = RemoteState::Connected;
    // Why it was lost or cut off (the last attempt's failure, while it keeps failing).
    std::string reason;
    // Lost: the time left until the next attempt.
    std::chrono::steady_clock::duration retryIn{};
};

inline constexpr std::chrono::seconds kFirstRetry{2};
inline constexpr std::chrono::seconds kLongestRetry{60};
inline constexpr std::chrono::seconds kAnswerWait{5};

// Connects as indigo_connect_server does; on failure the entry is null and reason says why.
indigo_server_entry* connectRemoteServer(const char* name, const char* host, int port, std::string& reason);

// None for an entry that is not in use.
std::optional<RemoteStatus> remoteServerStatus(const indigo_server_entry* entry);

// A lost or cut-off connection is tried at once; otherwise nothing happens. False for an
// entry that is not in use.
bool retryRemoteServer(indigo_server_entry* entry);

} // namespace zeta::indigo
