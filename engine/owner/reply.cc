/*
 * Sends replies and events to the owner through one transport. The table of pending requests
 * decides whether a reply may go out, and the client-ready flag and the read-page table decide the
 * same for events. Both tables live in OwnerState, so InstallOwner has to run before these
 * functions.
 */
#include "engine/owner/reply.h"

#include <cstdio>
#include <cstdlib>

#include "engine/base/flags.h"
#include "engine/owner/owner.h"
#include "engine/owner/owner_state.h"
#include "platform/base/log.h"

namespace nc {

Transport transport;

void InstallOwner() { InstallEngineState<OwnerState>(); }

void Reply(const std::string& id, Json result, const std::optional<std::string>& error) {
  auto pending = GetOwnerState().PendingRequests.find(Key(id));
  if (pending == GetOwnerState().PendingRequests.end())
    return;  // answered, timed out or never accepted
  GetOwnerState().PendingRequests.erase(pending);

  base::Trace(base::Channel::kCdp, "NuvCore reply id=%s error=%s", id.c_str(),
              error ? error->c_str() : "-");
  // Built member by member: a nested initializer list makes and copies a temporary for
  // every value, and this runs once per owner request.
  Json message = Json::object();
  message["v"] = 1;
  message["id"] = id;
  if (error) {
    message["error"] = {{"code", "operation_failed"}, {"message", *error}};
    // Only the log line is shortened; the owner gets the whole message.
    std::string shown(Utf16Prefix(*error, 300));
    base::Log(base::Level::kError, "NuvCore error reply: %s", shown.c_str());
  } else {
    message["result"] = std::move(result);
  }
  transport.Send(message);
}

void ReplyError(const std::string& id, const std::string& error) { Reply(id, nullptr, error); }

void SendEvent(const std::string& name, const std::string& tabKey, const Json& params) {
  if (IsReadPage(tabKey) && name.rfind("read.page.", 0) != 0) return;
  if (!flags.clientReady) return;
  // The caller's params are const, so the tab is added to a copy. Params that are not an object
  // become an empty one, and a "tab" already present is replaced when tabKey is given.
  Json copy = params.is_object() ? params : Json::object();
  if (!tabKey.empty()) copy["tab"] = tabKey;
  transport.Send(Json{{"v", 1}, {"event", name}, {"params", std::move(copy)}});
}

double RequestDue(const std::string& id) {
  auto pending = GetOwnerState().PendingRequests.find(Key(id));
  // The find comes first because operator[] would insert the id and make it look pending.
  return pending == GetOwnerState().PendingRequests.end() ? 0 : pending->second;
}

bool IsReadPage(const std::string& tabKey) {
  return !tabKey.empty() && GetOwnerState().readPages.count(tabKey) > 0;
}

}  // namespace nc
