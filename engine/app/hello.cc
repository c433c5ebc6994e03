/*
 * Brings a newly connected owner up to date and then answers it. The client is marked ready, the
 * params go to the original caller code, each tab's surface and any creation still waiting are
 * published, and the reply comes last, so the owner hears of existing tabs before it reads the
 * answer.
 */
#include "engine/app/hello.h"

#include "engine/base/flags.h"
#include "engine/caller/original_caller.h"
#include "engine/hosting/surface.h"
#include "engine/hosting/tab_hosting.h"
#include "engine/owner/capabilities.h"
#include "engine/owner/owner.h"
#include "engine/owner/reply.h"
#include "engine/tabs/created_state.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {

void Hello(const std::string& id, const Json& params) {
  Mark("hello", "");
  // Nothing is sent to the owner before "hello", so this stands ahead of the loop that publishes
  // tab events.
  flags.clientReady = true;
  original_caller::Hello(params);
  // A new owner learns every surface afresh, and every tab Chromium made that is still
  // waiting for adoption.
  for (Tab& tab : AllTabs()) {
    // Without this, a surface equal to the one last reported would count as already sent, and the
    // new owner would not hear of it.
    HostingOf(tab).lastSurfaceReport = nullptr;
    PublishOwnCEFSurface(tab);
    if (!tab.creation.clientCreated && tab.creation.creationPublished)
      Event("tab.created", &tab, CreatedState(tab));
  }

  Reply(id, {
                {"version", 1},
                {"eventFlow", transport.eventFlow() ? 1 : 0},
                {"scriptBundles", 1},
                {"engine", "CEF 156 Chrome style"},
                {"chromium", ChromiumVersion()},
                {"capabilities",
                 {"profiles", "tabs", "layerContexts", "input", "isolatedScripts", "bindings",
                  "dialogs", "extensionsExperimental"}},
                {"layerContextSource", "cefCallback"},
                {"externalHostingSupported", 1},
                {"nativeHooks", NativeHookCapabilities()},
                {"nativeGroupSource", Json::object()},
                {"nativeOriginalCaller", original_caller::Receipt("", "")},
                {"limitations",
                 {"nativeScaleOnly", "nativeSelectNotHosted", "focusAndIMEUnverified",
                  "extensionActionTabIdentityUnverified", "developmentSigning"}},
            });
}

}  // namespace nc
