// Extension popups: the layer reports each popup's life on the browser of the page it
// belongs to. The owner draws the popup itself, so the engine passes each report on as
// "popup.layer" and keeps a lease per popup token, so that a late or foreign report is
// never taken for the live popup. The owner's input into a popup goes to a tab record
// that stands for the popup (the extension popup registry), which lives as long as the
// popup's token.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <utility>

#include "engine/tabs/tab.h"

namespace nc {

// Whose popup a token is.
struct NativePopupLease {
  std::string tab;            // key of the owning tab
  std::string extension;      // extension id
  std::string ownerDocument;  // the document that opened it (empty without lease version 1)
  std::string document;       // the popup's document (empty without lease version 1)
  bool closedReported = false;

  bool operator==(const NativePopupLease& that) const {
    return tab == that.tab && extension == that.extension && ownerDocument == that.ownerDocument &&
           document == that.document;
  }
};

struct ExtensionPopupTables {
  std::map<std::string, NativePopupLease> live;
  std::map<std::string, NativePopupLease> retired;            // pruned past kMaxRetiredPopups
  std::deque<std::string> retiredOrder;                       // oldest first
  std::map<std::string, std::pair<int, std::string>> tokens;  // (window number, tab key)
  // The extension popup registry: popup token -> the record the popup's input goes to.
  std::map<std::string, Tab> records;
};

// Retired leases kept before the oldest reported ones are pruned.
constexpr size_t kMaxRetiredPopups = 4096;

// The process's popup tables, emptied by the engine's teardown.
extern ExtensionPopupTables extensionPopups;

// The popup `token` ended: its lease moves to the retired ones and it leaves the tables.
// Its record leaves the registry now and is destroyed from the main queue, so that no
// caller is left holding it; whatever input still waits in it is answered then.
void RetireNativeExtensionPopup(const std::string& token);

// The record of popup `token` of tab `owner`, made on first use with the popup's own
// browser; null when the token names no live popup of that tab or the popup has no
// browser.
Tab* PopupRecord(Tab& owner, const std::string& token);

// The key of the record of popup `token`: never a tab's key.
std::string PopupRecordKey(const std::string& token);

// The tab of `key` in the tab registry, else the popup record of that key; null when
// neither holds it. What input and script runs look their target up with.
Tab* FindTabOrPopup(const std::string& key);

// A popup diagnostic line on the probe trace channel (NUV_PROBE).
void PopupTrace(const std::string& text);

void ClearExtensionPopups();

}  // namespace nc
