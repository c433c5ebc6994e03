// nc::TabRecords: the per-tab records of the subsystems above tabs. A folder that tabs
// may not include (hosting, DevTools, scripting, ...) still keeps its state per tab, in a
// record type of its own that only it names: `tab.records.Get<TabHosting>()` makes the
// record on first use and it dies with the tab. Reading through a const tab never makes
// one; a tab that has none reads as a default-constructed record.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace nc {

// The base of every record kept in a tab's slots.
struct TabRecord {
  virtual ~TabRecord() = default;
};

class TabRecords {
 public:
  template <typename Record>
  Record& Get() {
    size_t slot = SlotOf<Record>();
    if (slot >= records_.size()) records_.resize(slot + 1);
    if (!records_[slot]) records_[slot] = std::make_unique<Record>();
    return static_cast<Record&>(*records_[slot]);
  }

  template <typename Record>
  const Record& Get() const {
    static const Record kDefault;
    size_t slot = SlotOf<Record>();
    if (slot >= records_.size() || !records_[slot]) return kDefault;
    return static_cast<const Record&>(*records_[slot]);
  }

 private:
  // Each record type gets its own slot number the first time it is asked for.
  template <typename Record>
  static size_t SlotOf() {
    static const size_t slot = NextSlot();
    return slot;
  }
  static size_t NextSlot();

  std::vector<std::unique_ptr<TabRecord>> records_;
};

}  // namespace nc
