/*
 * Builds the messages to the owner and hands them to the transport. Reply removes the id from the
 * pending table before it sends, so a second answer stops at the lookup. Event has no such table
 * and filters by tab and by whether the client is ready.
 */
#include "engine/core/reply.h"

#include <cstdio>
#include <cstdlib>

#include "engine/core/engine.h"
#include "engine/core/flags.h"
#include "engine/core/tab.h"

namespace nc {

void Reply(const std::string& id, const Json& result, const std::optional<std::string>& error) {
  auto pending = PendingRequests.find(Key(id));
  if (pending == PendingRequests.end()) return;  // answered, timed out or never accepted
  PendingRequests.erase(pending);

  static const bool trace = getenv("NUV_CEF_TRACE_CDP") != nullptr;
  if (trace) {
    fprintf(stderr, "NuvCore reply id=%s error=%s\n", id.c_str(), error ? error->c_str() : "-");
  }
  Json message = {{"v", 1}, {"id", id}};
  if (error) {
    message["error"] = {{"code", "operation_failed"}, {"message", *error}};
    // Shortens the logged text; the owner gets the whole message.
    std::string shown(Utf16Prefix(*error, 300));
    fprintf(stderr, "NuvCore error reply: %s\n", shown.c_str());
  } else {
    message["result"] = result;
  }
  transport.Send(message);
}

void ReplyError(const std::string& id, const std::string& error) { Reply(id, nullptr, error); }

void Event(const std::string& name, const Tab* tab, const Json& params) {
  // A read tab may send just the names that begin with read.page., so its page.dragStart is
  // dropped.
  if (IsReadTab(tab) && name.rfind("read.page.", 0) != 0) return;
  if (!flags.clientReady) return;
  // Parameters that are not an object become {}, so the tab key can be added.
  Json copy = params.is_object() ? params : Json::object();
  if (tab) copy["tab"] = tab->key;
  transport.Send(Json{{"v", 1}, {"event", name}, {"params", std::move(copy)}});
}

double RequestDue(const std::string& id) {
  auto pending = PendingRequests.find(Key(id));
  return pending == PendingRequests.end() ? 0 : pending->second;
}

bool IsReadTab(const Tab* tab) { return tab && readPages.count(tab->key) > 0; }

}  // namespace nc
