// nc::ShieldConfig: the content blocker's configuration, one immutable snapshot published
// through a shared pointer that the IO thread's request check and the main thread's
// element hiding load atomically. "shield.configure" replaces it and reads rule files on
// a background queue; "shield.status" reports it with a tab's counters.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/base/values.h"
#include "engine/shield/engine.h"

namespace nc {

struct Tab;

struct ShieldConfig {
  std::shared_ptr<const shield::Engine> engine;  // null until a rule file has loaded
  std::string path;                              // the file the engine came from
  double stamp = 0;                              // the owner's version mark of that file
  bool enabled = false;
  bool local = false;                   // also block on local-network and loopback hosts
  std::unordered_set<std::string> off;  // hosts on which the blocker is off
};

// The current configuration, or null before the first "shield.configure"; any thread.
std::shared_ptr<const ShieldConfig> CurrentShieldConfig();

// "shield.configure" (no tab): applies the parameters, replies {} at once and loads a new
// rule file in the background when one is named.
void ShieldConfigure(const Json& params, const std::string& id);

// "shield.status" (per tab).
void ShieldStatusRequest(Tab& tab, const Json& params, const std::string& id);
Json ShieldStatus(const Tab& tab);

// Re-arms every tab that has navigated (main thread).
void ShieldRearm();

// Whether the blocker is off for pages on `pageHost`.
bool ShieldOff(const ShieldConfig& config, std::string_view pageHost);

// Drops the configuration (engine teardown and tests).
void ClearShieldConfig();

}  // namespace nc
