#include "engine/media/media_world.h"

#include "engine/cdp/cdp.h"
#include "engine/media/capture_wrapper.h"
#include "engine/media/media_session_watcher.h"
#include "engine/media/pip_watcher.h"
#include "engine/scripting/sessions.h"
#include "engine/scripting/tab_script.h"
#include "engine/tabs/tab.h"

namespace nc {

void InstallMediaWatchers(Tab& tab) {
  // The bindings first: a watcher reports as soon as it runs.
  for (const char* binding : {kMediaSessionBinding, kPictureInPictureBinding}) {
    ScriptOf(tab).pageBindings[binding].insert(kMediaHooksWorld);
    CDP(tab, "Runtime.addBinding", {{"name", binding}, {"executionContextName", kMediaHooksWorld}},
        Ignore);
  }
  ScriptOf(tab).pageBindings[kCaptureBinding].insert("");
  CDP(tab, "Runtime.addBinding", {{"name", kCaptureBinding}}, Ignore);
  // The page's world first, so that the page's first script already meets the wrappers.
  CDP(tab, "Page.addScriptToEvaluateOnNewDocument",
      {{"source", std::string(kMediaSessionWrapperSource) + ";\n" + kCaptureWrapperSource + ";\n"},
       {"runImmediately", true}},
      Ignore);
  // One script each, so that a watcher that fails cannot keep the other from running.
  for (const char* source : {kMediaSessionWatcherSource, kPictureInPictureWatcherSource}) {
    CDP(tab, "Page.addScriptToEvaluateOnNewDocument",
        {{"source", source}, {"worldName", kMediaHooksWorld}, {"runImmediately", true}}, Ignore);
  }
}

namespace {

// The main frame's page context on the top session, or null.
const ScriptContext* MainPageContext(const Tab& tab) {
  const TabScript& script = ScriptOf(tab);
  return FindContext(script, [&](const ScriptContext& context) {
    return context.isDefault && context.session.empty() &&
           context.frameId == ScriptOf(tab).mainFrameId;
  });
}

}  // namespace

std::string MainOrigin(const Tab& tab) {
  const ScriptContext* page = MainPageContext(tab);
  return page ? page->origin : "";
}

bool AddMainDocument(const Tab& tab, Json& snapshot) {
  const ScriptContext* page = MainPageContext(tab);
  if (!page || page->documentToken.empty()) return false;
  snapshot["document"] = page->documentToken;
  snapshot["frameId"] = page->frameId;
  snapshot["source"] = {
      {"version", 1}, {"frame", ScriptFrame(tab, *page)}, {"nativeDocument", page->documentToken}};
  return true;
}

}  // namespace nc
