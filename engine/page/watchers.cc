#include "engine/page/watchers.h"
#include "engine/scripting/tab_script.h"

#include "engine/cdp/cdp.h"
#include "engine/page/print_requests.h"
#include "engine/page/select_watcher.h"
#include "engine/page/text_input_watcher.h"
#include "engine/tabs/tab.h"

namespace nc {

void InstallPageWatchers(Tab& tab) {
  // The bindings first: a watcher reports as soon as it runs.
  for (const char* binding : {kSelectBinding, kTextInputBinding}) {
    ScriptOf(tab).pageBindings[binding].insert(kPageHooksWorld);
    CDP(tab, "Runtime.addBinding", {{"name", binding}, {"executionContextName", kPageHooksWorld}},
        Ignore);
  }
  std::string source = std::string(kSelectWatcherSource) + ";\n" + kTextInputWatcherSource + ";\n";
  CDP(tab, "Page.addScriptToEvaluateOnNewDocument",
      {{"source", source}, {"worldName", kPageHooksWorld}, {"runImmediately", true}}, Ignore);
  InstallPrintWatchers(tab);
}

void InstallPrintWatchers(Tab& tab) {
  // The print wrapper has to replace the page's own print in the page's world, before
  // any page script; the watcher of Chromium's real prints only listens, from a world
  // of its own, and runs in its own script so that no other watcher can keep it out.
  ScriptOf(tab).pageBindings[kPrintBinding].insert("");
  CDP(tab, "Runtime.addBinding", {{"name", kPrintBinding}}, Ignore);
  CDP(tab, "Page.addScriptToEvaluateOnNewDocument",
      {{"source", kPrintWrapperSource}, {"runImmediately", true}}, Ignore);
  ScriptOf(tab).pageBindings[kPrintStartedBinding].insert(kPageHooksWorld);
  CDP(tab, "Runtime.addBinding",
      {{"name", kPrintStartedBinding}, {"executionContextName", kPageHooksWorld}}, Ignore);
  CDP(tab, "Page.addScriptToEvaluateOnNewDocument",
      {{"source", kPrintWatcherSource}, {"worldName", kPageHooksWorld}, {"runImmediately", true}},
      Ignore);
}

}  // namespace nc
