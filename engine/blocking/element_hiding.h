// Element hiding: per tab, two page scripts in the isolated world "nuv-world-shield",
// registered for every new document and run at once in the current one: the generic
// script (the rule file's generic CSS, and the listed ids and classes hidden as they
// appear) and the site style script (the CSS of the page's host). ShieldArm decides what
// a page wants; ShieldSettle brings the scripts there, one DevTools change at a time.
#pragma once

#include <string>

namespace shield {
class Engine;
}

namespace nc {

struct Tab;

constexpr const char* kShieldWorld = "nuv-world-shield";

// Arms the tab for a main-frame navigation to `url` (main thread).
void ShieldArm(Tab& tab, const std::string& url);
// Brings the tab's scripts in line with its armed state.
void ShieldSettle(const std::string& tabKey);
// The two scripts.
std::string ShieldGenericScript(const shield::Engine& engine);
std::string ShieldStyleScript(const std::string& css);

}  // namespace nc
