/*
 * Keeps the content blocker's current configuration and decides which page hosts are exempt from
 * it. A snapshot is not changed once published: ShieldConfigure and a finished rule load each
 * build a new one and swap the pointer atomically. ShieldConfigure publishes the new switches with
 * the old engine and replies, then LoadRules reads the file in the background and installs the new
 * engine on the main queue. The tabs are armed again once the settled configuration is in place.
 */
#include "engine/blocking/shield_config.h"

#include <atomic>
#include <cstdio>

#include "engine/blocking/block_statistics.h"
#include "engine/blocking/element_hiding.h"
#include "engine/blocking/tab_shield.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/log.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// Touched only through atomic_load and atomic_store; a plain copy could race with Publish on
// another thread.
std::shared_ptr<const ShieldConfig> currentConfig;

// Numbers the rule-file loads: only the latest asked for may install its engine, so a
// slow load of an older file never replaces the configuration that came after it.
uint64_t latestLoad = 0;

void Publish(std::shared_ptr<const ShieldConfig> config) {
  std::atomic_store(&currentConfig, std::move(config));
}

bool IsLocalIPv4(std::string_view host) {
  unsigned parts[4];
  int used = 0;
  char tail = 0;
  std::string text(host);
  if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%n%c", &parts[0], &parts[1], &parts[2], &parts[3],
                  &used, &tail) != 4 ||
      used != static_cast<int>(text.size())) {
    return false;
  }
  for (char c : text) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  for (unsigned part : parts) {
    if (part > 255) return false;
  }
  unsigned a = parts[0], b = parts[1];
  return a == 0 || a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) ||
         (a == 192 && b == 168) || (a == 169 && b == 254) || (a == 100 && b >= 64 && b <= 127);
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Reads the rule file on a background queue and installs it on the main queue.
void LoadRules(const std::string& path, double stamp) {
  uint64_t load = ++latestLoad;
  dispatch::PostGlobal([path, stamp, load] {
    auto engine = std::make_shared<shield::Engine>();
    bool loaded = engine->Load(path);
    dispatch::MainQueue::Post([engine, loaded, path, stamp, load] {
      // A failed load leaves the snapshot with the path and stamp of the engine it has, so naming
      // the same file again starts a new attempt.
      if (!loaded) {
        base::Log(base::Level::kError, "NuvCore: shield rules did not load");
        return;
      }
      if (load != latestLoad) return;  // a later configuration named another file
      // Copies the snapshot in force now, not the one from the start of the load, so switches
      // changed in the meantime survive.
      auto current = CurrentShieldConfig();
      auto next =
          current ? std::make_shared<ShieldConfig>(*current) : std::make_shared<ShieldConfig>();
      next->engine = engine;
      next->path = path;
      next->stamp = stamp;
      Publish(std::move(next));
      ShieldRearm();
    });
  });
}

}  // namespace

std::shared_ptr<const ShieldConfig> CurrentShieldConfig() {
  return std::atomic_load(&currentConfig);
}

void ShieldConfigure(const Json& params, const std::string& id) {
  auto current = CurrentShieldConfig();
  auto next = std::make_shared<ShieldConfig>();
  // The old engine is carried over, so blocking goes on with the old rules while a new file loads.
  if (current) {
    next->engine = current->engine;
    next->path = current->path;
    next->stamp = current->stamp;
  }
  next->enabled = B(params, "enabled");
  next->local = B(params, "local");
  auto off = params.find("off");
  // The list replaces the former one rather than adding to it: without an array here no host is
  // exempted by name. Entries that are not strings are skipped.
  if (off != params.end() && off->is_array()) {
    for (const Json& host : *off) {
      if (host.is_string()) next->off.insert(host.get<std::string>());
    }
  }
  std::string path = S(params, "path");
  double stamp = N(params, "stamp");
  // A new stamp on the same path also counts as a new file, which is how an edited rule file gets
  // read again.
  bool load = !path.empty() && (path != next->path || stamp != next->stamp);
  // A configuration without a file of its own ends any load still running: the owner's
  // latest word holds.
  if (!load && !path.empty()) ++latestLoad;
  Publish(next);
  Reply(id, Json::object());
  if (load) {
    LoadRules(path, stamp);
  } else {
    ShieldRearm();
  }
}

void ShieldRearm() {
  for (Tab& tab : AllTabs()) {
    std::string url = ShieldOf(tab).shieldURL;
    if (!url.empty()) ShieldArm(tab, url);
  }
}

bool ShieldOff(const ShieldConfig& config, std::string_view host) {
  if (!config.engine || !config.enabled) return true;
  if (host.substr(0, 4) == "www.") host.remove_prefix(4);
  // Tested before the local switch, so a listed host stays exempt even when local hosts are
  // blocked on.
  if (config.off.count(std::string(host))) return true;
  if (config.local || host.empty()) return false;
  if (host.back() == '.') host.remove_suffix(1);
  if (host == "localhost" || EndsWith(host, ".localhost")) return true;
  // ".local" alone has 6 characters, so 7 demands at least one before it.
  if (host.size() >= 7 && EndsWith(host, ".local")) return true;
  // The host can be empty by now: "." loses its only character above.
  if (!host.empty() && host.front() == '[') return true;
  if (host.find('.') == std::string_view::npos) return true;
  return IsLocalIPv4(host);
}

Json ShieldStatus(const Tab& tab) {
  auto config = CurrentShieldConfig();
  // The raw pointer is good only while config, which shares ownership of the engine, is in scope.
  const shield::Engine* engine = config ? config->engine.get() : nullptr;
  Json status = {{"enabled", config && config->enabled},
                 {"rules", engine ? engine->RuleCount() : 0},
                 {"tokenless", engine ? engine->TokenlessCount() : 0},
                 {"ownSites", engine ? engine->OwnSiteCount() : 0},
                 {"genericBytes", engine ? engine->GenericBytes() : 0}};
  if (!tab.browser) return status;
  ShieldCount count = StatisticsOf(tab.browser->GetIdentifier());
  status["blocked"] = count.blocked;
  status["spared"] = count.spared;
  status["samples"] = count.samples;
  const TabShield& shieldState = ShieldOf(tab);
  status["generic"] = shieldState.genericInstalled && !shieldState.genericScriptId.empty();
  status["ownBytes"] = Utf16Length(shieldState.installedSiteCSS);
  return status;
}

void ShieldStatusRequest(Tab& tab, const Json&, const std::string& id) {
  Reply(id, ShieldStatus(tab));
}

void ClearShieldConfig() {
  // No engine may come back after the clear: this makes the number of a load still running stale,
  // so its result is dropped.
  Publish(nullptr);
  ++latestLoad;
}

}  // namespace nc
