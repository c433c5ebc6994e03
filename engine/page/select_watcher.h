// The select watcher: a script in the engine's page-hooks world of a page's main frame.
// A real press on a single-choice <select> opens no menu of the page's own: the watcher
// reports the select's options to the engine instead, and the owner's answer selects the
// chosen option and fires the page's "input" and "change" events. The page cannot see or
// call into the world, so it can neither forge a menu nor answer one.
#pragma once

#include <cstdint>
#include <string>

namespace nc {

// The binding the watcher reports through.
constexpr const char* kSelectBinding = "__nuvSelect";

// The watcher's source; running it twice in one document installs it once.
extern const char* const kSelectWatcherSource;

// The expression that answers the open menu `pageToken` with option `index` (-1: none);
// it evaluates to true when that menu was open and the index is -1 or an enabled option's.
std::string SelectReplyExpression(int64_t pageToken, int index);

}  // namespace nc
