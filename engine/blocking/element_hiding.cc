/*
 * Builds the two scripts as text and brings each tab's registered ones in line with what its page
 * wants, through a chain of asynchronous DevTools calls. ShieldArm writes the wanted state and
 * calls ShieldSettle, which compares it with the installed state and starts at most one change.
 * ShieldStyle removes the old script, adds the new one and calls back, and the callback settles
 * again until nothing differs. Callbacks carry the tab's key and look the tab up anew, since it
 * may be gone by the time a reply comes.
 */
#include "engine/blocking/element_hiding.h"

#include <functional>

#include "engine/blocking/element_hiding_adopt.js.h"
#include "engine/blocking/element_hiding_generic_names.js.h"
#include "engine/blocking/shield_config.h"
#include "engine/blocking/tab_shield.h"
#include "engine/cdp/cdp.h"
#include "engine/cdp/tab_devtools.h"
#include "engine/shield/web.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

// Adopts one constructable stylesheet, at once and again at DOMContentLoaded (a
// document that is still being parsed may replace the list).
constexpr const char* kAdopt = kElementHidingAdoptJs;

// Hides listed ids and classes as they appear, one rule per batch of new names. A batch
// whose joined rule does not parse (one bad name) is inserted name by name, so that one
// bad selector does not keep the others visible.
constexpr const char* kGenericNames = kElementHidingGenericNamesJs;

enum class Which { kGeneric, kSite };

std::string& IdField(TabShield& state, Which which) {
  return which == Which::kGeneric ? state.genericScriptId : state.siteScriptId;
}

// Replaces one of the tab's two scripts with `script` (none when empty).
void ShieldStyle(const std::string& tabKey, Which which, const std::string& script,
                 std::function<void()> completion) {
  Tab* found = FindTab(tabKey);
  if (!found) return completion();
  // The id leaves the tab's state before the removal is sent, so that no later change removes the
  // same script again.
  std::string old = std::exchange(IdField(ShieldOf(*found), which), std::string());
  // Shaped like a DevTools reply handler so that it can follow the removal or be called directly
  // when there was nothing to remove. It ignores the removal's result, so the new script is added
  // either way.
  auto add = [tabKey, which, script, completion](const std::optional<Json>&,
                                                 const std::optional<std::string>&) {
    Tab* again = FindTab(tabKey);
    if (!again || script.empty()) return completion();
    CDP(*again, "Page.addScriptToEvaluateOnNewDocument",
        {{"source", script}, {"worldName", kShieldWorld}, {"runImmediately", true}},
        [tabKey, which, completion](const std::optional<Json>& result,
                                    const std::optional<std::string>&) {
          Tab* last = FindTab(tabKey);
          if (last && result && result->contains("identifier"))
            IdField(ShieldOf(*last), which) = S(*result, "identifier");
          // Runs even when no identifier came back; otherwise `busy` would stay set and
          // ShieldSettle would do nothing more for this tab.
          completion();
        });
  };
  if (old.empty()) return add(std::nullopt, std::nullopt);
  CDP(*found, "Page.removeScriptToEvaluateOnNewDocument", {{"identifier", old}}, add);
}

}  // namespace

std::string ShieldGenericScript(const shield::Engine& engine) {
  // JSON encoding turns the CSS into a script literal, whatever quotes or line breaks it holds:
  // a{} becomes ["a{}"][0]. `sheet` and `simple` are declared ahead of the appended parts, which
  // share their function scope. The outer test keeps the script out of subframes.
  return std::string("if(window===window.top){(function(){var sheet=new CSSStyleSheet();") +
         "sheet.replaceSync(" + JSON(Json::array({engine.generic_css()})) + "[0]);" +
         "var simple=" + JSON(Json::array({engine.simple_selectors()})) + "[0];" + kAdopt +
         kGenericNames + "})();}";
}

std::string ShieldStyleScript(const std::string& css) {
  return std::string("if(window===window.top){(function(){var sheet=new CSSStyleSheet();") +
         "sheet.replaceSync(" + JSON(Json::array({css})) + "[0]);" + kAdopt + "})();}";
}

void ShieldArm(Tab& tab, const std::string& url) {
  if (tab.internal) return;
  TabShield& state = ShieldOf(tab);
  auto config = CurrentShieldConfig();
  std::string host(ShieldHost(url));
  if (config && ShieldWeb(url) && !host.empty() && !ShieldOff(*config, host)) {
    state.genericAllowed = !config->engine->GenericOff(url, host);
    state.siteCSS = config->engine->Own(host);
  } else {
    // A page that is not to be filtered wants neither script, so settling removes what the page
    // before it had installed.
    state.genericAllowed = false;
    state.siteCSS.reset();
  }
  state.shieldURL = url;
  ShieldSettle(tab.key);
}

void ShieldSettle(const std::string& tabKey) {
  Tab* found = FindTab(tabKey);
  if (!found) return;
  Tab& tab = *found;
  TabShield& state = ShieldOf(tab);
  // Returning loses nothing, because the wanted state stays in TabShield. A navigation during a
  // running change is picked up by that change's completion, and one before DevTools is ready by
  // OnDevToolsReady.
  if (!DevToolsOf(tab).devToolsReady || state.busy) return;
  auto config = CurrentShieldConfig();
  const shield::Engine* engine = config ? config->engine.get() : nullptr;
  bool wanted = state.genericAllowed;
  std::string css = state.siteCSS.value_or("");
  // A different engine object means other rules, so the generic script is replaced even if it is
  // already installed. While it is not wanted, the engine does not matter.
  bool genericChange =
      wanted != state.genericInstalled || (wanted && engine != state.installedEngine);
  if (!genericChange && css == state.installedSiteCSS) return;
  state.busy = true;
  auto completion = [tabKey] {
    Tab* again = FindTab(tabKey);
    if (!again) return;
    ShieldOf(*again).busy = false;
    ShieldSettle(tabKey);
  };
  if (genericChange) {
    // Recorded before the call is sent, so that the next pass sees this change as made. A fresh
    // tab that wants both scripts takes three passes: generic, site, then nothing left to do.
    state.genericInstalled = wanted;
    state.installedEngine = engine;
    ShieldStyle(tabKey, Which::kGeneric, wanted && engine ? ShieldGenericScript(*engine) : "",
                completion);
  } else {
    state.installedSiteCSS = css;
    ShieldStyle(tabKey, Which::kSite, css.empty() ? "" : ShieldStyleScript(css), completion);
  }
}

}  // namespace nc
