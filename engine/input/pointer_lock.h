// A page's pointer lock: the browser tells when the page locks or releases the pointer,
// the tab remembers it and the owner hears "page.pointerLock" {"locked"}. While the
// pointer is locked, mouse input moves a virtual pointer by the owner's relative movement
// (pointer.cc), so the page reads the movement as it would from a locked mouse.
#pragma once

#include "platform/cef/cef_display_handler.h"

namespace nc {

class PointerLockReports : public CefDisplayHandler {
 public:
  void OnPointerLockChange(CefRefPtr<CefBrowser> browser, bool locked) override;

 private:
  NUV_CEF_REFCOUNTING(PointerLockReports);
};

}  // namespace nc
