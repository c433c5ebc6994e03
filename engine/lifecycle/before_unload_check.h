// The beforeunload check: runs a page's beforeunload handlers without leaving the page and
// tells whether they would keep it open. The check runs in an isolated world of the
// engine's own and dispatches a real BeforeUnloadEvent to the main frame's window, so the
// page's listeners and its onbeforeunload handler run as they would on a close; only what
// they do to the event (preventDefault, returnValue, a returned text) is read, and the
// page cannot see or answer the check itself. As in Chromium, a page without a user
// gesture in its history (no sticky activation) cannot keep itself open.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace nc {

struct Tab;

// The world the check runs in.
constexpr const char* kCloseCheckWorld = "__nuv_close";

// Gets whether the page would block its close, or the error when it could not be asked.
using BeforeUnloadAnswer =
    std::function<void(std::optional<bool> wouldBlock, const std::string& error)>;

void CheckBeforeUnload(Tab& tab, BeforeUnloadAnswer answer);

// The check's expression; it evaluates to true when the page would block.
extern const char* const kBeforeUnloadCheckSource;

}  // namespace nc
