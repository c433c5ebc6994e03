#include "engine/input/pointer_lock.h"

#include "engine/input/tab_input.h"
#include "engine/owner/owner.h"
#include "engine/tabs/tab.h"

namespace nc {

void PointerLockReports::OnPointerLockChange(CefRefPtr<CefBrowser> browser, bool locked) {
  Tab* tab = Find(browser);
  if (!tab || tab->lifecycle.closing) return;
  TabInput& input = InputOf(*tab);
  if (input.pointerLocked == locked) return;
  // The virtual pointer starts where the owner's pointer was when the page locked it.
  if (locked) {
    input.lockedX = input.lastPointerX;
    input.lockedY = input.lastPointerY;
  }
  input.pointerLocked = locked;
  Event("page.pointerLock", tab, {{"locked", locked}});
}

}  // namespace nc
