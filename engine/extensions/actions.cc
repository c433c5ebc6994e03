/*
 * Translates one kind of worker notice into an owner event and leaves other payloads to the
 * caller.
 */
#include "engine/extensions/actions.h"

#include "engine/tabs/tab.h"

namespace nc {

bool ExtensionActionBinding(Tab& controlTab, const std::string& extension, const Json& payload) {
  if (!payload.is_object() || S(payload, "op") != "action.changed") return false;
  Json event = {{"extension", extension}, {"profile", controlTab.profile}, {"reason", "action"}};
  auto tabId = payload.find("tabId");
  // A missing or non-numeric tabId does not stop the event; it only goes out without "nativeTab".
  if (tabId != payload.end() && tabId->is_number()) event["nativeTab"] = *tabId;
  Event("ext.actions.changed", &controlTab, event);
  return true;
}

}  // namespace nc
