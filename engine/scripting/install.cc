/*
 * Connects scripting to the tab life cycle and to DevTools sessions through two observers
 * registered at start. Session events feed the script record, and those of the top session also
 * feed its context list and the file offers. Page loads end a pending offer and install the theme
 * observer, and the loss of an agent or renderer drops the contexts that went with it.
 */
#include "engine/scripting/install.h"

#include "engine/cdp/session_listener.h"
#include "engine/scripting/file_offers.h"
#include "engine/scripting/scripting_state.h"
#include "engine/scripting/sessions.h"
#include "engine/scripting/top_contexts.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

class ScriptSessionListener : public SessionListener {
 public:
  void OnSessionEvent(Tab& tab, const std::string& method, const Json& params,
                      const std::string& session) override {
    ScriptEvent(tab, method, params, session);
    // Context ids of other sessions could equal those of the top one, so they are kept out of this
    // list.
    if (session.empty()) TopContextEvent(tab, method, params);
    if (method == "Page.fileChooserOpened" && session.empty())
      AgentFilesEvent(tab, params, session);
  }
  void AttachTopSession(Tab& tab, Completion done) override {
    ScriptAttach(tab, "", std::move(done));
    // Bindings belong to a session, so a new one starts without those the owner asked for earlier.
    AddPageBindingsAgain(tab);
  }
  void OnAgentDetached(Tab& tab) override {
    ForgetTopContexts(tab);
    ResetScriptSessions(tab);
  }
  std::optional<std::string> BindingWorld(const Tab& tab, const std::string& name,
                                          int contextId) const override {
    std::optional<std::string> world = WorldOfTopContext(tab, contextId);
    if (!world) return std::nullopt;
    const auto& bindings = ScriptOf(tab).pageBindings;
    auto binding = bindings.find(name);
    // The name must be bound for the very world the call came from; the same name called from
    // another world yields nothing.
    if (binding == bindings.end() || !binding->second.count(*world)) return std::nullopt;
    return world;
  }
  bool IsMainFrameMainWorld(const Tab& tab, int contextId) const override {
    return nc::IsMainFrameMainWorld(tab, contextId);
  }
  bool HasMainFrameMainWorld(const Tab& tab) const override {
    return nc::HasMainFrameMainWorld(tab);
  }
};

class ScriptTabObserver : public TabObserver {
 public:
  void OnMainFrameLoadStart(Tab& tab) override {
    // A new page starts with a clean count, so failures on the last page do not count against it.
    ScriptOf(tab).themeFailures = 0;
    EndFileOffer(tab);
  }
  void OnMainFrameLoadEnd(Tab& tab, const std::string&) override { InstallTheme(tab.key); }
  // A load that ends without a main-frame load end (stopped, or same-document) may still
  // have changed the page's theme colour.
  void OnLoadingStopped(Tab& tab) override { InstallTheme(tab.key); }
  // The execution contexts of the old renderer are gone with it.
  void OnRendererGone(int browserId) override {
    if (Tab* tab = FindTabOfBrowser(browserId)) ForgetTopContexts(*tab);
  }
};

}  // namespace

void InstallScripting() {
  InstallEngineState<ScriptingState>();
  // Static, because the registries are given plain pointers that must stay valid after this
  // function returns.
  static ScriptSessionListener listener;
  static ScriptTabObserver observer;
  SetSessionListener(&listener);
  AddTabObserver(&observer);
}

void ThemeUpkeep(Tab& tab) {
  if (ThemeDue(tab)) InstallTheme(tab.key);
}

bool ThemeBusy(const Tab& tab) { return ThemeWanted(tab); }

}  // namespace nc
