/*
 * Carries a request for credentials from CEF to the owner and back. GetAuthCredentials copies the
 * request and posts AskAuthentication to the main thread, which finds the tab, reads its failure
 * count and asks an "auth" question whose answer continues or cancels the CEF callback. The counts
 * are keyed by tab first, which lets ForgetSignInFailures clear one tab's range.
 */
#include "engine/questions/sign_in.h"

#include <map>

#include "engine/base/values.h"
#include "engine/questions/question_table.h"
#include "engine/questions/questions_state.h"
#include "engine/tabs/tab.h"
#include "platform/cef/cef_task.h"

namespace nc {
namespace {

std::map<std::string, int>& FailureCounts() { return GetQuestionsState().signInFailures; }

// The JSON array keeps the fields apart even when a realm contains commas or quotes, so two
// servers cannot share a key.
std::string FailureKey(const std::string& tabKey, const std::string& host, int port,
                       const std::string& realm, const std::string& scheme) {
  return tabKey + "|" + JSON(Json::array({host, port, realm, scheme}));
}

}  // namespace

bool SignIn::GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& originUrl,
                                bool isProxy, const CefString& host, int port,
                                const CefString& realm, const CefString& scheme,
                                CefRefPtr<CefAuthCallback> callback) {
  // Copied to plain strings, because the posted task runs after this call and its references have
  // ended.
  std::string origin = originUrl.ToString();
  std::string hostText = host.ToString();
  std::string realmText = realm.ToString();
  std::string schemeText = scheme.ToString();
  // Tabs live on the main thread: the question is asked from there.
  if (!CefPostTask(TID_UI, [=] {
        AskAuthentication(browser, origin, isProxy, hostText, port, realmText, schemeText,
                          callback);
      })) {
    callback->Cancel();
  }
  // True tells CEF that the callback will be used later, so each path has to end in Continue or
  // Cancel.
  return true;
}

void AskAuthentication(CefRefPtr<CefBrowser> browser, const std::string& originUrl, bool isProxy,
                       const std::string& host, int port, const std::string& realm,
                       const std::string& scheme, CefRefPtr<CefAuthCallback> callback) {
  Tab* tab = Find(browser);
  if (!tab || IsReadTab(tab)) {
    callback->Cancel();
    return;
  }
  std::string failureKey = FailureKey(tab->key, host, port, realm, scheme);
  // A server not seen before gets a new entry of 0; after one answer with credentials the next
  // prompt reports 1.
  int failures = FailureCounts()[failureKey];
  Json params = {{"origin", originUrl},  {"host", host},
                 {"port", port},         {"proxy", isProxy},
                 {"realm", realm},       {"scheme", scheme},
                 {"failures", failures}, {"proxyConfiguration", ""}};
  AskQuestion(tab, "auth", params, [callback, failureKey](const Json& answer) {
    // The empty object of a refused or cancelled question has no "allow", reads as false and
    // cancels.
    if (answer.value("allow", Json(false)) != Json(true)) {
      callback->Cancel();
      return;
    }
    ++FailureCounts()[failureKey];
    callback->Continue(S(answer, "user"), S(answer, "password"));
  });
}

void ForgetSignInFailures(const std::string& tabKey) {
  std::map<std::string, int>& counts = FailureCounts();
  std::string prefix = tabKey + "|";
  // Keys are sorted, so a tab's counts lie together from the prefix on. The "|" keeps "tab-1" from
  // also clearing "tab-10".
  for (auto it = counts.lower_bound(prefix); it != counts.end() && it->first.rfind(prefix, 0) == 0;)
    it = counts.erase(it);
}

}  // namespace nc
