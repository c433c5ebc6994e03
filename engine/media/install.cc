/*
 * Feeds tab and renderer events into the media state: frame reports and watcher errors arrive as
 * renderer messages, while the observer clears the reports when a document starts loading or a
 * renderer ends.
 */
#include "engine/media/install.h"

#include "engine/media/media_state.h"
#include "engine/media/native_flags.h"
#include "engine/tabs/client_handlers.h"
#include "engine/tabs/renderer_messages.h"
#include "engine/tabs/tab_observer.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

class MediaTabObserver : public TabObserver {
 public:
  // A new document starts without media.
  void OnMainFrameLoadStart(Tab& tab) override {
    // A tab that never had media state publishes nothing here, so its page loads send no
    // "media.state".
    if (!HasMediaState(tab)) return;
    MediaOf(tab).reports.clear();
    KeepMuted(tab, tab.browser);
    MediaPublish(tab);
  }
  void OnRendererGone(int browserId) override {
    if (Tab* found = FindTabOfBrowser(browserId)) MediaRendererGone(*found);
  }
};

}  // namespace

void InstallMedia() {
  static MediaTabObserver observer;
  AddTabObserver(&observer);
  RegisterRendererMessage("nuv.media.frame", MediaFrameReport);
  RegisterRendererMessage("nuv.media.error", MediaWatcherError);
  RegisteredClientHandlers().media = new NativeMediaFlags();
}

}  // namespace nc
