// The tab registry: every tab record of the process by its key ("tab-1", ...), and the
// browser index that leads from a browser id to its tab's key. The two are owned together:
// the index may only name keys that are in the registry.
//
// Code outside tabs finds and walks tabs through the calls below; only tabs adds and
// removes records (see tab_registry_edits.h). Another folder that must drop a tab asks
// tabs with ForgetTab().
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "engine/tabs/tab.h"

namespace nc {

// The tab of `key`, in whatever state, or null. Valid only until the registry changes:
// code that waits (a DevTools answer, a posted task) keeps the key and looks again.
Tab* FindTab(const std::string& key);

// The tab of `key` when it is still open: found and not closing. Null otherwise. This is
// the usual look-up of code that comes back to a tab after waiting.
Tab* FindLiveTab(const std::string& key);

// The tab of the browser with id `browserId`, in whatever state, or null.
Tab* FindTabOfBrowser(int browserId);

// The key of the tab of the browser with id `browserId`; empty when it has none.
std::string KeyOfBrowser(int browserId);

// Asks tabs to forget the tab of `key` at once (its creation failed or its window was
// refused). Its browser, if it has one, leaves the browser index when it closes.
void ForgetTab(const std::string& key);

// How many tabs the registry holds.
size_t TabCount();

// Walks every tab, in key order: `for (Tab& tab : AllTabs())`. The registry must not
// change during the walk.
class TabRange {
 public:
  using Table = std::map<std::string, Tab>;

  class Iterator {
   public:
    explicit Iterator(Table::iterator at) : at_(at) {}
    Tab& operator*() const { return at_->second; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at_ != other.at_; }

   private:
    Table::iterator at_;
  };

  explicit TabRange(Table& table) : table_(table) {}
  Iterator begin() const { return Iterator(table_.begin()); }
  Iterator end() const { return Iterator(table_.end()); }

 private:
  Table& table_;
};

TabRange AllTabs();

}  // namespace nc
