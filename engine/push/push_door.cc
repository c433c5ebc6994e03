/*
 * Carries push messages to service workers through one internal tab per profile. PushDeliver
 * checks a message and queues it on the profile's door, creating the tab if there is none;
 * PushDoorsTick later enables the ServiceWorker domain, sends what is ready and removes doors.
 * Registration events fill the scope table that PushDoorSend reads, and post a send of their own.
 * The posted tasks and the enable answer find the door again by profile, because it may have been
 * erased in between.
 */
#include "engine/push/push_door.h"

#include "engine/cdp/cdp.h"
#include "engine/owner/reply.h"
#include "engine/push/push_state.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "engine/tabs/tab_requests.h"
#include "platform/dispatch/dispatch.h"

namespace nc {

namespace {

void Answer(const std::string& requestId, bool delivered, const std::string& error = "",
            bool withError = false) {
  Json result = {{"delivered", delivered}};
  if (withError) result["error"] = error;
  Reply(requestId, result);
}

// "scheme://host[:port]" of a URL; "" when it has none.
std::string OriginOf(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos || scheme == 0) return "";
  size_t end = url.find_first_of("/?#", scheme + 3);
  std::string origin = url.substr(0, end);
  return origin.size() > scheme + 3 ? origin : "";
}

void Deliver(Tab& doorTab, const std::string& registrationId, const PushWaiting& message) {
  // Copied because the message leaves the queue as soon as it is sent, before the answer arrives.
  // A delivery that fails is reported to the owner and not tried again.
  std::string requestId = message.requestId;
  CDP(doorTab, "ServiceWorker.deliverPushMessage",
      {{"origin", message.origin}, {"registrationId", registrationId}, {"data", message.data}},
      [requestId](const std::optional<Json>&, const std::optional<std::string>& error) {
        Answer(requestId, !error, error.value_or(""), true);
      });
}

void Enable(const std::string& profile, PushDoor& door, Tab& doorTab) {
  // Keeps later ticks from sending a second enable while this one is unanswered.
  door.enabling = true;
  CDP(doorTab, "ServiceWorker.enable", Json::object(),
      [profile](const std::optional<Json>&, const std::optional<std::string>& error) {
        auto found = GetPushState().pushDoors.find(profile);
        if (found == GetPushState().pushDoors.end()) return;
        found->second.enabling = false;
        // A failed enable is tried again on a later tick instead of counting as done.
        found->second.enabled = !error;
      });
}

// Closes only the tab. The caller returns false afterwards, and PushDoorsTick then erases the
// door.
void Retire(PushDoor& door, Tab* doorTab) {
  if (!doorTab || doorTab->lifecycle.closing) return;
  doorTab->lifecycle.closing = true;
  if (doorTab->browser) doorTab->browser->GetHost()->CloseBrowser(true);
}

// One door's step; false when the door is to be removed.
bool Step(const std::string& profile, PushDoor& door, double now) {
  Tab* doorTab = FindLiveTab(door.tabKey);
  if (!doorTab) {
    // The door tab went away: its messages cannot be delivered any more.
    for (const PushWaiting& message : door.waiting) Answer(message.requestId, false);
    return false;
  }
  if (!door.enabled) {
    if (doorTab->browser && doorTab->attached && !door.enabling) Enable(profile, door, *doorTab);
    // The time runs from the door's creation, so repeated enable attempts share one limit. A door
    // created at 2 is still kept at 12 and given up after that.
    if (!door.enabled && now - door.created > kPushDoorStart) {
      // A door that never starts gives its messages up; the next message opens a new one.
      for (const PushWaiting& message : door.waiting)
        Answer(message.requestId, false, "Push delivery is not available", true);
      Retire(door, doorTab);
      return false;
    }
  }
  if (door.enabled) PushDoorSend(door, *doorTab);
  // `lastUse` moves only when PushDeliver queues a message, not when one is delivered.
  if (door.waiting.empty() && now - door.lastUse > kPushDoorIdle) {
    Retire(door, doorTab);
    return false;
  }
  return true;
}

}  // namespace

void PushDeliver(const Json& params, const std::string& id) {
  std::string profileId = S(params, "profile");
  auto profile = profiles.find(profileId);
  if (profile == profiles.end() || profile->second.isPrivate) {
    Answer(id, false);
    return;
  }
  PushWaiting message{S(params, "origin"), S(params, "scope"), S(params, "data"), id,
                      dispatch::SystemUptime()};
  // A message may only reach a worker of its own origin.
  if (message.origin.empty() || OriginOf(message.scope) != message.origin) {
    Answer(id, false, "Origin does not match scope", true);
    return;
  }
  auto door = GetPushState().pushDoors.find(profileId);
  if (door == GetPushState().pushDoors.end()) {
    std::string key = Create(profileId, "about:blank", "", true);
    if (key.empty()) {
      Answer(id, false);
      return;
    }
    // The message's queue time also serves as the door's creation time and last use, so all three
    // limits start from the same moment.
    door = GetPushState()
               .pushDoors.emplace(profileId, PushDoor{.tabKey = key, .created = message.queued})
               .first;
  }
  door->second.lastUse = message.queued;
  // Nothing is sent here. The request is answered later, by the delivery's answer or when the
  // message is given up.
  door->second.waiting.push_back(std::move(message));
}

void PushDoorsTick() {
  double now = dispatch::SystemUptime();
  for (auto door = GetPushState().pushDoors.begin(); door != GetPushState().pushDoors.end();) {
    // Erasing yields the next iterator, so the walk goes on. Step must not erase the door itself,
    // as its reference and this iterator would become invalid.
    door = Step(door->first, door->second, now) ? std::next(door)
                                                : GetPushState().pushDoors.erase(door);
  }
}

void PushDoorSend(PushDoor& door, Tab& doorTab) {
  double now = dispatch::SystemUptime();
  std::vector<PushWaiting> still;
  for (PushWaiting& message : door.waiting) {
    auto registration = door.registrations.find(message.scope);
    if (registration == door.registrations.end()) {
      // A message queued at 5 still waits at 8 and is answered as undelivered after that. Those
      // kept retain their arrival order.
      if (now - message.queued <= kPushScopeWait) {
        still.push_back(std::move(message));
      } else {
        Answer(message.requestId, false);
      }
      continue;
    }
    Deliver(doorTab, registration->second, message);
  }
  door.waiting = std::move(still);
}

bool PushRegistrationsUpdated(Tab& tab, const Json& params) {
  if (!tab.internal) return false;
  for (auto& [profile, door] : GetPushState().pushDoors) {
    if (door.tabKey != tab.key) continue;
    const Json registrations = params.value("registrations", Json::array());
    for (const Json& registration : registrations) {
      if (!registration.is_object()) continue;
      std::string scope = S(registration, "scopeURL");
      if (B(registration, "isDeleted")) {
        // Messages for a deleted scope wait again, as if it had never been registered, until their
        // time is up.
        door.registrations.erase(scope);
      } else {
        door.registrations[scope] = S(registration, "registrationId");
      }
    }
    // Delivered from the main queue, outside the browser's message callback.
    dispatch::MainQueue::Post([profile = profile] {
      auto found = GetPushState().pushDoors.find(profile);
      // If the door is not enabled yet, the messages stay queued and a later tick sends them.
      if (found == GetPushState().pushDoors.end() || !found->second.enabled) return;
      Tab* doorTab = FindLiveTab(found->second.tabKey);
      if (!doorTab) return;
      PushDoorSend(found->second, *doorTab);
    });
    return true;
  }
  return false;
}

bool PushBusy() {
  for (const auto& [profile, door] : GetPushState().pushDoors) {
    // Messages already sent but not yet answered do not count, as they have left the queue.
    if (!door.waiting.empty()) return true;
  }
  return false;
}

}  // namespace nc
