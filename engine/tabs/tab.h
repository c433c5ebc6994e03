// nc::Tab: the engine's record of one tab, held by value in the tab registry (keyed by
// tab key, "tab-1", "tab-2", ...). The browser index leads from a browser id to its key.
//
// The record holds what the built subsystems read and write; fields of subsystems that
// do not exist yet (hosting, questions, media, ...) join it with them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/base/completion.h"
#include "engine/base/values.h"
#include "engine/owner/reply.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/cef_browser_view.h"
#include "platform/cef/cef_window.h"

class NSWindow;

namespace nc {

// The script bookkeeping of a tab's own (top) DevTools session.
struct ScriptState {
  std::string mainFrameId;                    // frame id of the main frame
  std::map<int, std::string> defaultContexts; // main-world context id -> frame id
  std::map<std::string, int> worldContexts;   // isolated world name -> main-frame context id
  std::map<int, std::string> namedContexts;   // context id -> context name (isolated worlds)
  // Binding name -> worlds the engine added it in; re-added whenever the agent attaches.
  std::map<std::string, std::set<std::string>> pageBindings;
  // "about:blank" was loaded ahead of a referrer navigation; the next finished load of
  // another page resets the history so that the blank page leaves no back entry.
  bool bootstrapped = false;
};

struct Tab {
  ScriptState script;
  std::string key;
  std::string profile;
  std::string opener;             // tab key of the opener tab, or empty
  std::string creationURL;        // URL a Chromium-made browser was created for
  std::string title;
  bool active = true;             // created in the foreground
  Json source;                    // popup provenance, or null
  Json extension;                 // the extension's report of a tab it made, or null
  bool creationPublished = false; // "tab.created" was sent for it
  bool blankCreation = false;     // the owner created it without a URL
  CefRefPtr<CefBrowser> browser;
  CefRefPtr<CefBrowserView> browserView;  // the Views browser view of a hosted tab
  CefRefPtr<CefWindow> window;            // the top-level CEF window hosting the view
  CefRefPtr<CefRegistration> observerRegistration;  // the tab's DevTools observer
  std::shared_ptr<NSWindow> nativeWindow;  // the AppKit window behind the browser
  bool nativeExtensionWindow = false;     // made as a native browser window
  bool chromeWindow = false;      // the browser lives in a window Chromium made
  bool userGesture = false;       // the last main-frame navigation had a gesture
  bool redirect = false;          // the last main-frame navigation was a redirect
  bool clientCreated = true;      // false for a tab Chromium made, until "tab.adopt"
  bool closing = false;           // closing was requested; the tab gate refuses it
  bool visible = true;            // the owner shows the tab
  bool internal = false;          // no page events, prompts or health probes
  bool themeReported = false;
  bool rendererGone = false;
  bool attached = false;          // the after-creation attach step ran
  bool devToolsReady = false;     // the tab's DevTools domains are ready
  bool drmHookInstalled = false;  // the DRM hook is installed on the current agent
  bool drmHookInstalling = false;
  std::vector<Completion> drmWaiters;  // callers of nc::InstallDRM, in arrival order
  bool notificationCreated = false;
  double logicalWidth = 800;
  double logicalHeight = 600;
  double requestedScale = 1.0;
  Json lastSurfaceReport;         // last "layer.changed" params; null forces a report
  uint32_t contextId = 0;         // compositor context id of the hosted surface
  int32_t pixelWidth = 0;         // hosted surface size in pixels
  int32_t pixelHeight = 0;
  float surfaceScale = 1.0f;
  bool externallyHosted = false;  // the CEF window's surface goes to the owner
  bool nativePage = false;        // an external page of the engine's CEF build (not built)
  Json receipt;                   // its accepted native page receipt, or null
  bool documentPiP = false;
  bool documentPiPSized = false;  // the picture-in-picture window reached a size
  bool focused = false;           // external page focus; cleared when hidden
  bool discarded = false;
  bool frozen = false;
  bool shedPending = false;       // its waiting events were shed; a further shed waits
  bool everShown = false;
  int64_t visibilityGeneration = 0;  // raised by every show and clearing hide
  bool clearedHidden = false;     // the clearing hide made the browser view invisible
  int32_t snapshotHolds = 0;      // page snapshots in progress
  bool snapshotHeld = false;      // a clearing hide waits for the snapshots
  std::string resizeSerial;       // serial of the pending "tab.resize" acknowledgement
  int32_t roundedWidth = 0;       // requested logical size rounded up
  int32_t roundedHeight = 0;
  std::string pendingCreate;      // id of the "tab.create" waiting for the browser
  pid_t rendererPid = 0;
  int64_t rendererStart = 0;      // renderer start time, microseconds since 1970
  int64_t documentGeneration = 0;
  int64_t closeDocumentGeneration = 0;
  bool preflightUnanswered = false;  // the owner cancelled a preflight the page never answered
};

// The next tab key: "tab-" and the next value of the process-wide counter.
std::string NextTabKey();

// Tab key to record.
extern std::map<std::string, Tab> tabs;
// Browser id to tab key.
extern std::map<int, std::string> browserIndex;

// The record of a browser, or null; valid only until the registry changes.
Tab* Find(CefRefPtr<CefBrowser> browser);

// Sends owner event `name` about `tab` (its key goes into params."tab"), or about no tab.
inline void Event(const std::string& name, const Tab* tab, const Json& params) {
  SendEvent(name, tab ? tab->key : std::string(), params);
}

// True when the tab is a task read page.
inline bool IsReadTab(const Tab* tab) { return tab && IsReadPage(tab->key); }

}  // namespace nc
