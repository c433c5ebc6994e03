/*
 * Runs JavaScript in a tab's main frame and builds the theme report on top of that. Eval wraps one
 * evaluation, WithWorld supplies the context id of a named world, and InstallTheme chains them:
 * world, binding, observer script, reported colour. The steps are asynchronous DevTools calls, so
 * callbacks carry the tab's key and look the tab up again, since it may have closed meanwhile.
 * ThemeWanted and ThemeDue read the counters that InstallTheme leaves behind.
 */
#include "engine/scripting/worlds.h"

#include "engine/cdp/cdp.h"
#include "engine/scripting/sessions.h"
#include "engine/scripting/setup.h"
#include "engine/scripting/theme_observer.js.h"
#include "engine/tabs/client.h"
#include "engine/tabs/extension_popups.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/log.h"

namespace nc {

const char* const kThemeObserverSource = kThemeObserverJs;

void Eval(Tab& tab, const std::string& expression, int contextId, Completion done, bool userGesture,
          bool replMode, double deadline) {
  Json params = {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}};
  if (userGesture) params["userGesture"] = true;
  if (replMode) params["replMode"] = true;
  // Left out for 0, because the protocol then picks the page's main world by itself.
  if (contextId != 0) params["contextId"] = contextId;
  CDP(
      tab, "Runtime.evaluate", params,
      [done](const std::optional<Json>& result, const std::optional<std::string>& error) {
        if (error) return done(std::nullopt, error);
        // A thrown exception arrives as a successful protocol answer with the details inside;
        // turning it into an error here leaves callers one thing to check.
        if (result && result->contains("exceptionDetails")) {
          return done(std::nullopt, "JavaScript exception: " + JSON((*result)["exceptionDetails"]));
        }
        done(result ? *result : Json::object(), std::nullopt);
      },
      "", deadline);
}

// When the context is already known, `body` runs before this returns; otherwise it runs from a
// DevTools callback. Callers must cope with both.
void WithWorld(const std::string& tabKey, const std::string& world,
               std::function<void(Tab&, int)> body,
               std::function<void(const std::string&)> failed) {
  Tab* found = FindTabOrPopup(tabKey);
  if (!found) return failed("Tab closed");
  Tab& tab = *found;
  const TabScript& script = ScriptOf(tab);
  const ScriptContext* known = FindContext(script, [&](const ScriptContext& context) {
    return context.session.empty() && context.frameId == script.mainFrameId &&
           context.name == world;
  });
  if (known) return body(tab, known->id);
  auto recorded = script.worldContexts.find(world);
  if (recorded != script.worldContexts.end()) return body(tab, recorded->second);

  CDP(tab, "Page.getFrameTree", Json::object(),
      [tabKey, world, body, failed](const std::optional<Json>& tree,
                                    const std::optional<std::string>& error) {
        if (error) return failed(*error);
        Tab* found = FindTabOrPopup(tabKey);
        if (!found) return failed("Tab closed");
        std::string frameId =
            tree ? tree->value("/frameTree/frame/id"_json_pointer, std::string()) : "";
        if (frameId.empty()) return failed("Main frame not available");
        CDP(*found, "Page.createIsolatedWorld", {{"frameId", frameId}, {"worldName", world}},
            [tabKey, world, body, failed](const std::optional<Json>& made,
                                          const std::optional<std::string>& error) {
              if (error) return failed(*error);
              Tab* again = FindTabOrPopup(tabKey);
              if (!again) return failed("Tab closed");
              int id = made ? static_cast<int>(N(*made, "executionContextId")) : 0;
              // An id of 0 must not go on to `body`: Eval takes 0 for the main world, so code
              // meant for the isolated world would run among the page's own scripts.
              if (id == 0) return failed("No isolated context");
              Tab& tab = *again;
              // Recorded at once, so that the next WithWorld for this name reuses the context
              // instead of asking for it again.
              ScriptOf(tab).worldContexts[world] = id;
              ScriptOf(tab).namedContexts[id] = world;
              const TabScript& script = ScriptOf(tab);
              auto relays = script.relays ? script.relays->find(world) : RelayMap::const_iterator();
              // The test for missing relays comes first, so the placeholder iterator above is
              // never compared with a map's end.
              if (!script.relays || relays == script.relays->end() || relays->second.empty())
                return body(tab, id);
              // A world with relay handlers gets its bridge before `body` runs, so code run by
              // `body` can already use them.
              Eval(tab, RelayBootstrap(relays->second, world), id,
                   [tabKey, id, body, failed](const std::optional<Json>&,
                                              const std::optional<std::string>& error) {
                     Tab* live = FindTabOrPopup(tabKey);
                     if (error) return failed(*error);
                     if (!live) return failed("Tab closed");
                     body(*live, id);
                   });
            });
      });
}

bool ThemeWanted(const Tab& tab) {
  return !tab.load.themeReported && !tab.renderer.rendererGone && tab.attached && tab.browser &&
         !tab.browser->IsLoading() && tab.browser->HasDocument() &&
         ScriptOf(tab).themeFailures < kThemeAttemptLimit;
}

bool ThemeDue(const Tab& tab) {
  // Spaces out the attempts: after one at uptime 100.0, a check at 100.4 says no and one at 100.6
  // says yes.
  return ThemeWanted(tab) && Now() - ScriptOf(tab).themeAttemptTime > 0.5;
}

void InstallTheme(const std::string& tabKey) {
  Tab* found = FindLiveTab(tabKey);
  if (!found) return;
  Tab& tab = *found;
  // Checks the page's state but neither themeReported nor the attempt limit, so a direct call
  // installs the observer even where ThemeWanted says no.
  if (tab.renderer.rendererGone || !tab.browser || !tab.attached || !tab.browser->HasDocument())
    return;
  TabScript& script = ScriptOf(tab);
  script.themeAttemptTime = Now();
  // Counted as failed until a snapshot arrives: an attempt that never answers counts too.
  ++script.themeFailures;
  WithWorld(
      tabKey, kThemeWorld,
      [tabKey](Tab& tab, int contextId) {
        // Remembered for AddPageBindingsAgain, which restores the binding on the next agent; being
        // a set, it stays the same over repeated installs.
        ScriptOf(tab).pageBindings[kThemeBinding].insert(kThemeWorld);
        CDP(tab, "Runtime.addBinding",
            {{"name", kThemeBinding}, {"executionContextName", kThemeWorld}},
            [tabKey, contextId](const std::optional<Json>&,
                                const std::optional<std::string>& error) {
              Tab* found = FindTab(tabKey);
              if (error || !found) return;
              // Evaluated only once the binding call has succeeded, as the binding is the
              // observer's way to the engine.
              Eval(*found, kThemeObserverSource, contextId,
                   [tabKey](const std::optional<Json>& result,
                            const std::optional<std::string>& error) {
                     Tab* again = FindTab(tabKey);
                     if (!again) return;
                     if (error) {
                       base::Log(base::Level::kWarning, "NuvCore theme snapshot: %s",
                                 error->c_str());
                       return;
                     }
                     Json value =
                         result ? result->value("/result/value"_json_pointer, Json()) : Json();
                     // Returning here leaves themeReported false and the attempt counted as
                     // failed, so the poll tick may try again until kThemeAttemptLimit.
                     if (!value.is_object()) return;
                     Tab& tab = *again;
                     tab.load.themeReported = true;
                     ScriptOf(tab).themeFailures = 0;
                     State(&tab, {{"themeColor", value.value("color", Json())}});
                   });
            });
      },
      [](const std::string& error) {
        base::Log(base::Level::kWarning, "NuvCore theme world: %s", error.c_str());
      });
}

}  // namespace nc
