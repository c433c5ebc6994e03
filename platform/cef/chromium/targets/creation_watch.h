// CreationWatch: follows one hosted browser's creation after CreateHostedBrowser said
// yes. Every step that carries the creation on (waiting for the request context,
// Target.createTarget, the target's attach and set-up) holds the watch; when the last
// step lets go before the browser was handed to its view (the target could not be made,
// the context failed, Chromium died meanwhile), the view hears that its browser will
// never exist. Without this the view, its window and whoever waits for the browser
// would wait forever.
#pragma once

#include <functional>

#include "platform/cef/backend.h"

namespace cef::chromium {

class CreationWatch {
 public:
  using LostCallback = std::function<void(CefRefPtr<HostedView>)>;
  // `lost` runs from the destructor unless Done() was called first.
  CreationWatch(CefRefPtr<HostedView> view, LostCallback lost);
  ~CreationWatch();
  CreationWatch(const CreationWatch&) = delete;
  CreationWatch& operator=(const CreationWatch&) = delete;

  // The browser reached its view: nothing more to tell.
  void Done();

 private:
  CefRefPtr<HostedView> view_;
  LostCallback lost_;
};

}  // namespace cef::chromium
