/*
 * Serves two requests for automated runs, both refused unless the global command line has the test
 * switch. One forwards a DevTools command and relays its result or error; the other crashes the
 * tab's renderer.
 */
#include "engine/page/test_requests.h"

#include "engine/cdp/cdp.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"
#include "platform/cef/cef_command_line.h"

namespace nc {
namespace {

bool TestRun() { return CefCommandLine::GetGlobalCommandLine()->HasSwitch("use-mock-keychain"); }

}  // namespace

void CDPForTesting(Tab& tab, const Json& params, const std::string& id) {
  if (!TestRun()) {
    ReplyError(id, "Raw DevTools commands are test-only");
    return;
  }
  const Json& commandParams = params.value("params", Json::object());
  // Params that are not an object are replaced by an empty one.
  CDP(
      tab, S(params, "command"), commandParams.is_object() ? commandParams : Json::object(),
      [id](const std::optional<Json>& result, const std::optional<std::string>& error) {
        if (error) {
          ReplyError(id, *error);
        } else {
          Reply(id, result.value_or(Json::object()));
        }
      },
      S(params, "session"));
}

void CrashForTesting(Tab& tab, const Json&, const std::string& id) {
  if (!TestRun()) {
    ReplyError(id, "Renderer crash is test-only");
    return;
  }
  // Replied before the crash command, so the answer does not depend on a renderer that is about to
  // end.
  Reply(id, Json::object());
  CDP(tab, "Page.crash", Json::object(), Ignore);
}

}  // namespace nc
