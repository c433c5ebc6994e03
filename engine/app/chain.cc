#include "engine/app/chain.h"

#include "engine/app/method_table.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

// The tab gate: the tab named by params."tab", or null after answering the request with
// the gate's error. `method` is the row that takes the request, or null.
Tab* TabGate(const Method* method, const Json& params, const std::string& id) {
  Tab* found = FindLiveTab(Key(S(params, "tab")));
  if (!found || !found->browser) {
    ReplyError(id, "Unknown or unready tab");
    return nullptr;
  }
  Tab& tab = *found;
  if (IsReadTab(&tab)) {
    ReplyError(id, "Task read pages require dedicated read.page transport");
    return nullptr;
  }
  if (!tab.creation.clientCreated && !(method && method->beforeAdoption)) {
    ReplyError(id, "Adopt this Chrome-created tab first");
    return nullptr;
  }
  return &tab;
}

}  // namespace

void Route(const std::string& method, const Json& params, const std::string& id) {
  const Method* row = FindMethod(method);
  if (row && row->withoutTab) {
    row->withoutTab(params, id);
    return;
  }
  Tab* tab = TabGate(row, params, id);
  if (!tab) return;
  if (!row) {
    ReplyError(id, "Unknown method");
    return;
  }
  // Hold the browser while the handler runs, so a handler that closes the tab does not
  // destroy the browser under it.
  CefRefPtr<CefBrowser> held = tab->browser;
  row->withTab(*tab, params, id);
}

}  // namespace nc
