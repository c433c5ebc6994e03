// The two ways the engine talks to its owner: nc::Reply answers one pending owner
// request (exactly once: a late or second answer is dropped), nc::SendEvent sends one
// owner event (only after "hello"). Code that holds a tab record sends its events with
// nc::Event (tabs/tab.h), which names the tab.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "engine/base/values.h"
#include "engine/owner/owner_state.h"

namespace nc {

// Answers request `id` with `result`, or with `error` when one is given (the result is
// then ignored). Does nothing when the id is no longer pending. The result is taken by
// value so that a handler's freshly built answer moves into the reply without a copy.
void Reply(const std::string& id, Json result, const std::optional<std::string>& error = {});

// Shorthand for an error reply.
void ReplyError(const std::string& id, const std::string& error);

// Sends owner event `name`; a non-empty `tabKey` goes into params."tab". A task read
// page's events other than "read.page.*" are not sent here.
void SendEvent(const std::string& name, const std::string& tabKey, const Json& params);

// The deadline of a pending request, or 0 when the id is not pending.
double RequestDue(const std::string& id);

// True when the tab of `tabKey` is a task read page.
bool IsReadPage(const std::string& tabKey);

}  // namespace nc
