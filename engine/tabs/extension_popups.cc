/*
 * Takes the layer's popup reports, checks each against the lease stored for its token, and passes
 * the accepted ones to the owner. A token goes from live to retired and never back while its
 * retired lease is kept, so late reports cannot revive a popup. The tokens table says which tab
 * and window hold a popup, and PopupRecord relies on it to make the record that receives input.
 * All tables share the token as key and are changed together when a popup retires.
 */
#include "engine/tabs/extension_popups.h"

#include <cstring>
#include <memory>

#include "engine/base/values.h"
#include "engine/tabs/client.h"
#include "engine/tabs/native_values.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/log.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// Tab keys begin "tab-": a popup record's key never names a tab.
constexpr const char* kPopupKeyPrefix = "popup-";

bool ValidField(const std::string& text) { return !text.empty() && text.size() <= 128; }

// A missing or non-numeric field reads as 0, which the callers treat as no lease version and as no
// window.
int IntOf(const Json& report, const char* key) {
  auto it = report.find(key);
  return it != report.end() && it->is_number() ? it->get<int>() : 0;
}

void SendLayer(const Tab& tab, const Json& report) {
  if (!tab.internal) Event("popup.layer", &tab, report);
}

// Sends the closed report of a popup that ends now.
void RetireAndReport(const Tab& tab, const std::string& token, const Json& report) {
  // Retiring comes first because it creates the retired lease that is flagged next. Its pruning
  // skips unreported leases, so the new one is still there to be found.
  RetireNativeExtensionPopup(token);
  auto retired = extensionPopups.retired.find(token);
  if (retired != extensionPopups.retired.end()) retired->second.closedReported = true;
  SendLayer(tab, report);
}

}  // namespace

ExtensionPopupTables extensionPopups;

void Client::OnExtensionPopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> raw) {
  Tab* tab = Find(browser);
  if (!tab || !raw) return;
  Json report = NativeDictionary(raw);
  std::string state = S(report, "state");
  std::string token = S(report, "token");
  std::string extension = S(report, "extensionId");
  bool retiredToken = extensionPopups.retired.count(token) > 0;
  PopupTrace("event " + state + " token " + token + " closedReason " + S(report, "closedReason") +
             " retired " + std::to_string(retiredToken));
  if (!ValidField(token) || !ValidField(extension) ||
      (state != "closed" && state != "shown" && state != "frame"))
    return;
  // Without lease version 1 both document fields stay empty, so such leases are compared by tab
  // and extension alone.
  NativePopupLease lease{tab->key, extension, "", ""};
  if (IntOf(report, "nativeLeaseVersion") == 1) {
    lease.ownerDocument = S(report, "ownerDocument");
    lease.document = S(report, "document");
    if (!ValidField(lease.ownerDocument) || !ValidField(lease.document)) return;
  }
  report["profile"] = tab->profile;

  if (retiredToken) {
    NativePopupLease& retired = extensionPopups.retired[token];
    // A popup retired by a direct call to RetireNativeExtensionPopup has not had its closed report
    // sent. The first matching one still goes out, and the flag stops repeats; shown and frame
    // reports for a retired token are dropped.
    if (state == "closed" && retired == lease && !retired.closedReported) {
      retired.closedReported = true;
      SendLayer(*tab, report);
    }
    return;
  }
  auto live = extensionPopups.live.find(token);
  if (live != extensionPopups.live.end() && !(live->second == lease)) return;  // foreign
  if (state == "closed") {
    // A popup may close before any other report was accepted. It gets a lease here so that
    // retiring has something to move, and a later "shown" with this token is then refused.
    if (live == extensionPopups.live.end()) extensionPopups.live[token] = lease;
    RetireAndReport(*tab, token, report);
    return;
  }
  int window = IntOf(report, "windowNumber");
  if (window <= 0) return;
  auto held = extensionPopups.tokens.find(token);
  // Both parts must match: with (7, "tab-1") held, a report for window 8 is dropped even when it
  // comes from tab-1.
  if (held != extensionPopups.tokens.end() && held->second != std::make_pair(window, tab->key))
    return;  // another page's popup holds the token
  // emplace keeps a lease that is already there; it was found equal to this one above.
  extensionPopups.live.emplace(token, lease);
  extensionPopups.tokens[token] = {window, tab->key};
  // Headless pages have no native popup window to hide: the popup is never on screen.
  SendLayer(*tab, report);
}

void RetireNativeExtensionPopup(const std::string& token) {
  auto record = extensionPopups.records.find(token);
  if (record != extensionPopups.records.end()) {
    // The Tab is moved out so that its registry entry can go now while the object lives on until
    // the posted task drops the last reference.
    auto gone = std::make_shared<Tab>(std::move(record->second));
    extensionPopups.records.erase(record);
    gone->lifecycle.closing = true;
    dispatch::MainQueue::Post([gone]() mutable { gone.reset(); });
  }
  auto live = extensionPopups.live.find(token);
  // A token that is already retired keeps its lease, its closedReported flag and its single place
  // in retiredOrder.
  if (live != extensionPopups.live.end() && !extensionPopups.retired.count(token)) {
    extensionPopups.retired[token] = live->second;
    extensionPopups.retiredOrder.push_back(token);
    // Prune the oldest retired leases whose closed report went out; one still waiting
    // for it stays.
    auto& order = extensionPopups.retiredOrder;
    // Walks from the oldest and stops as soon as the table is back at the limit. With 4097 leases
    // and the two oldest still unreported, those two are stepped over and the third, if reported,
    // is erased. When none is reported, the table stays above the limit.
    for (auto it = order.begin();
         extensionPopups.retired.size() > kMaxRetiredPopups && it != order.end();) {
      auto retired = extensionPopups.retired.find(*it);
      if (retired == extensionPopups.retired.end()) {
        it = order.erase(it);
      } else if (retired->second.closedReported) {
        extensionPopups.retired.erase(retired);
        it = order.erase(it);
      } else {
        ++it;
      }
    }
  }
  extensionPopups.tokens.erase(token);
  extensionPopups.live.erase(token);
}

std::string PopupRecordKey(const std::string& token) { return kPopupKeyPrefix + token; }

// The returned pointer stays good while other records come and go, since map entries do not move;
// it ends when this token retires.
Tab* PopupRecord(Tab& owner, const std::string& token) {
  auto held = extensionPopups.tokens.find(token);
  if (held == extensionPopups.tokens.end() || held->second.second != owner.key || !owner.browser)
    return nullptr;
  auto record = extensionPopups.records.find(token);
  if (record != extensionPopups.records.end()) return &record->second;
  CefRefPtr<CefBrowser> browser = owner.browser->GetHost()->GetExtensionPopupBrowser(token);
  // Nothing is stored on failure, so the next call asks for the browser again.
  if (!browser) return nullptr;
  Tab& made = extensionPopups.records[token];
  made.key = PopupRecordKey(token);
  made.profile = owner.profile;
  made.browser = browser;
  made.attached = true;
  return &made;
}

Tab* FindTabOrPopup(const std::string& key) {
  Tab* tab = FindTab(key);
  if (tab) return tab;
  // A starts-with test: "popup-abc" looks up the token "abc", and a key without the prefix names
  // no record.
  if (key.rfind(kPopupKeyPrefix, 0) != 0) return nullptr;
  auto record = extensionPopups.records.find(key.substr(std::strlen(kPopupKeyPrefix)));
  return record != extensionPopups.records.end() ? &record->second : nullptr;
}

void PopupTrace(const std::string& text) {
  base::Trace(base::Channel::kProbe, "nuvcore popup %.3f: %s", Now(), text.c_str());
}

void ClearExtensionPopups() {
  // Emptied before the records are destroyed, as the tab registry is.
  ExtensionPopupTables gone;
  // The old records are destroyed when `gone` leaves scope, so a lookup made during their
  // destruction finds empty tables.
  std::swap(gone, extensionPopups);
}

}  // namespace nc
