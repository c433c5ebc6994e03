// Extension popups: the layer reports each popup's life on the browser of the page it
// belongs to. The owner draws the popup itself, so the engine passes each report on as
// "popup.layer" and keeps a lease per popup token, so that a late or foreign report is
// never taken for the live popup.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <utility>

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
};

// Retired leases kept before the oldest reported ones are pruned.
constexpr size_t kMaxRetiredPopups = 4096;

// The process's popup tables, emptied by the engine's teardown.
extern ExtensionPopupTables extensionPopups;

// The popup `token` ended: its lease moves to the retired ones and it leaves the tables.
void RetireNativeExtensionPopup(const std::string& token);

// A popup diagnostic line on standard error while NUV_PROBE is set.
void PopupTrace(const std::string& text);

void ClearExtensionPopups();

}  // namespace nc
