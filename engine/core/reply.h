// The two ways the engine talks to its owner: nc::Reply answers one pending owner
// request (exactly once: a late or second answer is dropped), nc::Event sends one owner
// event (only after "hello").
#pragma once

#include <map>
#include <optional>
#include <string>

#include "engine/core/values.h"

namespace nc {

struct Tab;

// Request id (as nc::Key makes it) to its deadline on the request clock.
extern std::map<std::string, double> PendingRequests;

// Answers request `id` with `result`, or with `error` when one is given (the result is
// then ignored). Does nothing when the id is no longer pending.
void Reply(const std::string& id, const Json& result, const std::optional<std::string>& error = {});

// Shorthand for an error reply.
void ReplyError(const std::string& id, const std::string& error);

// Sends owner event `name`; when `tab` is given its key goes into params."tab".
void Event(const std::string& name, const Tab* tab, const Json& params);

// The deadline of a pending request, or 0 when the id is not pending.
double RequestDue(const std::string& id);

// True when the tab is a task read page.
bool IsReadTab(const Tab* tab);

}  // namespace nc
