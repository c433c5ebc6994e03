// What a front end may ask through its relay. The relay's sessions are sessions of the
// engine's own DevTools connection, and on that connection any session also reaches the
// whole browser through the Target and Browser domains: it could list and attach to every
// target (other tabs and profiles of the same Chromium), create targets, move the download
// folder or end the browser. A front end needs none of that. Those domains are therefore
// answered at the relay: the few commands a front end sends that concern only the
// inspected target pass, two that would reach further are acknowledged without effect,
// and every other one is refused with an error the front end can show.
#pragma once

#include <string>

#include "engine/base/values.h"
#include "engine/inspect/relay.h"

namespace nc {

enum class RelayScope {
  kPass,         // goes to the inspected target
  kAcknowledge,  // answered {} at the relay
  kRefuse,       // answered with RelayRefusal
};

// The scope of the front-end command `method` with `params`.
RelayScope ScopeOf(const DevToolsRelay& relay, const std::string& method, const Json& params);

// The error text of a refused `method`.
std::string RelayRefusal(const std::string& method);

}  // namespace nc
