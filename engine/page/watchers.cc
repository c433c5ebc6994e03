#include "engine/page/watchers.h"

#include "engine/cdp/cdp.h"
#include "engine/page/select_watcher.h"
#include "engine/page/text_input_watcher.h"
#include "engine/tabs/tab.h"

namespace nc {

void InstallPageWatchers(Tab& tab) {
  // The bindings first: a watcher reports as soon as it runs.
  for (const char* binding : {kSelectBinding, kTextInputBinding}) {
    tab.script.pageBindings[binding].insert(kPageHooksWorld);
    CDP(tab, "Runtime.addBinding", {{"name", binding}, {"executionContextName", kPageHooksWorld}},
        Ignore);
  }
  std::string source = std::string(kSelectWatcherSource) + ";\n" + kTextInputWatcherSource + ";\n";
  CDP(tab, "Page.addScriptToEvaluateOnNewDocument",
      {{"source", source}, {"worldName", kPageHooksWorld}, {"runImmediately", true}}, Ignore);
}

}  // namespace nc
