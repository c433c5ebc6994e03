// nc::PushDoor: how push messages from the owner reach a profile's service workers. Each
// profile that receives messages gets a hidden internal tab, its door, whose DevTools
// session learns the profile's service-worker registrations and delivers each message
// with ServiceWorker.deliverPushMessage. "push.deliver" is answered when the message is
// delivered, refused or given up, never at once on success.
//
// The push door table is process-wide and main-thread only; its times are system uptime.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/base/values.h"

namespace nc {

struct Tab;

struct PushWaiting {
  std::string origin;
  std::string scope;  // the service worker's scope URL
  std::string data;
  std::string requestId;
  double queued = 0;
};

struct PushDoor {
  std::string tabKey;
  bool enabled = false;   // ServiceWorker.enable succeeded on the door tab
  bool enabling = false;  // ServiceWorker.enable is under way
  double created = 0;
  double lastUse = 0;
  std::map<std::string, std::string> registrations{};  // scope URL to registration id
  std::vector<PushWaiting> waiting{};                  // in arrival order
};

// How long a message waits for its scope to be registered.
constexpr double kPushScopeWait = 3;
// How long an idle door with nothing waiting stays open.
constexpr double kPushDoorIdle = 30;
// How long a door tab may take to attach before its messages are given up.
constexpr double kPushDoorStart = 10;

// "push.deliver" {profile, origin, scope, data}.
void PushDeliver(const Json& params, const std::string& id);

// The poll tick's step: enables, delivers, gives up and retires doors.
void PushDoorsTick();

// Delivers what the door can deliver now.
void PushDoorSend(PushDoor& door, Tab& doorTab);

// A "ServiceWorker.workerRegistrationUpdated" event of an internal tab; true when the tab
// is a door (the event is taken).
bool PushRegistrationsUpdated(Tab& tab, const Json& params);

// True while a message waits (the poll tick then runs at its fast pace).
bool PushBusy();

}  // namespace nc
