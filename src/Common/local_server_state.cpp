/*
 * A server that is Off or Failed always restarts; otherwise only changed settings do.
 */
#include "Common/local_server_state.h"

bool serverRestartNeeded(const LocalServerState& state, const LocalServerSettings& wanted) {
    using Phase = LocalServerState::Phase;
    if (state.phase != Phase::Listening && state.phase != Phase::Starting) return true;
    return state.settings != wanted;
}
