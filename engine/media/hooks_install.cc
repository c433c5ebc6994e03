/*
 * Wires the media hooks into tabs and DevTools: an observer puts the watchers into each attached
 * tab that is not internal, and one binding each carries media session, picture-in-picture and
 * capture reports back to its handler.
 */
#include "engine/media/hooks_install.h"

#include "engine/cdp/engine_bindings.h"
#include "engine/lifecycle/freeze.h"
#include "engine/media/capture.h"
#include "engine/media/capture_wrapper.h"
#include "engine/media/media_session.h"
#include "engine/media/media_session_watcher.h"
#include "engine/media/media_world.h"
#include "engine/media/picture_in_picture.h"
#include "engine/media/pip_watcher.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_observer.h"

namespace nc {
namespace {

class MediaHooksTabObserver : public TabObserver {
 public:
  void OnTabAttached(Tab& tab) override {
    if (!tab.internal) InstallMediaWatchers(tab);
  }
};

}  // namespace

void InstallMediaHooks() {
  // Static because AddTabObserver takes only a pointer, and the observer must outlive this call.
  static MediaHooksTabObserver observer;
  AddTabObserver(&observer);
  RegisterEngineBinding(kMediaSessionBinding, OnMediaSessionReport);
  RegisterEngineBinding(kPictureInPictureBinding, OnPictureInPictureReport);
  RegisterEngineBinding(kCaptureBinding, OnCaptureReport);
  SetCaptureGuard(CaptureAllowsLifecycleChange);
}

}  // namespace nc
