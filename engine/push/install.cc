/*
 * Feeds service worker registration events to the push doors: the tap picks them out of an
 * internal tab's messages that carry no session id, and leaves every other message to the usual
 * routing by returning false.
 */
#include "engine/push/install.h"

#include "engine/cdp/message_tap.h"
#include "engine/push/push_door.h"
#include "engine/push/push_state.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

class PushMessageTap : public MessageTap {
 public:
  bool OnRawMessage(Tab& tab, const Json& message) override {
    if (!tab.internal || !S(message, "sessionId").empty() ||
        S(message, "method") != "ServiceWorker.workerRegistrationUpdated") {
      return false;
    }
    return PushRegistrationsUpdated(tab, message.value("params", Json::object()));
  }
};

}  // namespace

PushState::~PushState() { pushDoors.clear(); }

void InstallPush() {
  InstallEngineState<PushState>();
  static PushMessageTap tap;
  AddMessageTap(&tap);
}

}  // namespace nc
