/*
 * Holds owner events as serialized JSON until the window has room for them. Enqueue rewrites a
 * waiting event with the same key or appends a new one, then sheds tabs while the backlog is over
 * budget; Pump moves events from the front to the output, and Credit gives the window its room
 * back. The entry at index i of waiting_ has sequence popped_ + i, and latest_ and barrier_ store
 * such sequences, so a change to the queue must keep the indexes and byte counters in step.
 * Nothing leaves before Hello accepts a window, because the window count starts at zero.
 */
#include "engine/transport/event_queue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/transport/owner_json.h"
#include "platform/base/log.h"

namespace nc {
namespace {

using nlohmann::json;

// State events of which only the newest per tab matters.
const std::unordered_set<std::string>& LatestOnlyEvents() {
  // The set is built on first use and never freed, so it stays usable while other statics are
  // destroyed at exit.
  static const auto* names =
      new std::unordered_set<std::string>{"layer.changed",     "page.hover",
                                          "page.cursor",       "documentPiP.size",
                                          "media.state",       "media.session.changed",
                                          "media.pip.changed", "media.capture.changed",
                                          "media.capture",     "page.fullscreen",
                                          "page.responsive",   "page.textInput"};
  return *names;
}

// Lifecycle events and asks: the owner must see every one of them, so they are never shed.
const std::unordered_set<std::string>& NeverShedEvents() {
  // None of these names gets a key from LatestKey, so each such event also acts as a barrier for
  // its tab in Coalesce.
  static const auto* names = new std::unordered_set<std::string>{"tab.created",
                                                                 "tab.closed",
                                                                 "tab.closePreflight",
                                                                 "page.crash",
                                                                 "dialog.open",
                                                                 "dialog.closed",
                                                                 "question.open",
                                                                 "question.closed",
                                                                 "select.open",
                                                                 "select.closed",
                                                                 "file.open",
                                                                 "file.closed",
                                                                 "menu.open",
                                                                 "print.request",
                                                                 "print.withdrawn",
                                                                 "download.open",
                                                                 "extension.consent",
                                                                 "extension.consent.withdrawn",
                                                                 "extension.desktopMedia",
                                                                 "extension.desktopMedia.withdrawn",
                                                                 "popup.closed",
                                                                 "read.page.closed",
                                                                 "page.eventsShed"};
  return *names;
}

std::string StringAt(const json& object, const char* key) {
  if (!object.is_object()) return {};
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

// Tells an empty string from a missing or non-string value, which StringAt reports alike.
bool IsStringAt(const json& object, const char* key) {
  if (!object.is_object()) return false;
  auto found = object.find(key);
  return found != object.end() && found->is_string();
}

// The truth value of an owner-visible flag: booleans and numbers as themselves, and a
// string that starts (after blanks and zeros) with y, t or a digit 1-9 as true.
bool BoolValue(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  // One sign may stand between the blanks and the zeros. " +007" stops at the 7 and is true; "000"
  // runs off the end and is false; "0.5" stops at the point and is false.
  size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  while (at < text.size() && text[at] == '0') ++at;
  if (at >= text.size()) return false;
  char first = text[at];
  return first == 'Y' || first == 'y' || first == 'T' || first == 't' ||
         (first >= '1' && first <= '9');
}

// Reads one number of a "hello" window: a missing key reads as 0, a number or a string
// holding a decimal integer as its 64-bit integer value; anything else is invalid.
bool ReadWindowNumber(const json& window, const char* key, int64_t* value) {
  auto found = window.find(key);
  if (found == window.end()) {
    *value = 0;
    return true;
  }
  // The library's is_number_integer is also true for unsigned values, so those are excluded here
  // and clamped in their own branch.
  if (found->is_number_integer() && !found->is_number_unsigned()) {
    *value = found->get<int64_t>();
    return true;
  }
  if (found->is_number_unsigned()) {
    uint64_t unsigned_value = found->get<uint64_t>();
    *value = unsigned_value > INT64_MAX ? INT64_MAX : static_cast<int64_t>(unsigned_value);
    return true;
  }
  if (found->is_number_float()) {
    // Converting a double outside the 64-bit range is undefined, so values from 9.2e18 up, just
    // under 2^63 (about 9.22e18), are clamped before the cast, and likewise below zero. Fractions
    // are cut off: 65536.9 reads as 65536.
    double number = found->get<double>();
    if (!std::isfinite(number)) return false;
    *value = number >= 9.2e18    ? INT64_MAX
             : number <= -9.2e18 ? INT64_MIN
                                 : static_cast<int64_t>(number);
    return true;
  }
  if (found->is_string()) {
    const std::string& text = found->get_ref<const std::string&>();
    size_t begin = text.find_first_not_of(" \t\n\r");
    size_t end = text.find_last_not_of(" \t\n\r");
    if (begin == std::string::npos) return false;
    const char* first = text.data() + begin;
    const char* last = text.data() + end + 1;
    // std::from_chars accepts a minus but no plus, so a plus is skipped by hand. The whole trimmed
    // text must be used up: " +64 " reads as 64, while "64k" stops at the k and is invalid.
    if (*first == '+') ++first;
    auto [stop, error] = std::from_chars(first, last, *value);
    return error == std::errc() && stop == last;
  }
  return false;
}

// Reads one number of a credit frame: a JSON number whose value is a non-negative
// 64-bit integer (a fraction is cut off).
bool ReadCreditNumber(const json& flow, const char* key, uint64_t* value) {
  // Unlike a window number, a missing credit number is an error and not a zero.
  auto found = flow.find(key);
  if (found == flow.end()) return false;
  if (found->is_number_unsigned()) {
    *value = found->get<uint64_t>();
    return true;
  }
  if (found->is_number_integer()) {
    int64_t signed_value = found->get<int64_t>();
    if (signed_value < 0) return false;
    *value = static_cast<uint64_t>(signed_value);
    return true;
  }
  if (found->is_number_float()) {
    double number = found->get<double>();
    // The upper bound is 2^64, the first double that no longer fits the result; a negative
    // fraction such as -0.5 is refused, not cut to 0.
    if (!std::isfinite(number) || number < 0 || number >= 18446744073709551616.0) return false;
    *value = static_cast<uint64_t>(number);
    return true;
  }
  return false;
}

}  // namespace

bool EventQueue::IsLifecycle(const std::string& name) { return NeverShedEvents().count(name) > 0; }

// An event with a key may later be rewritten in place; one without a key keeps its own entry and
// holds back later rewrites for its tab. Only page.state and download.updated merge, while the
// other keyed events replace the waiting text whole.
std::optional<std::string> EventQueue::LatestKey(const std::string& name, const json& params,
                                                 bool* merge) {
  *merge = false;
  std::string tab = StringAt(params, "tab");
  if (name == "page.state" && !tab.empty()) {
    *merge = true;
    return "page.state|" + tab;
  }
  if (!tab.empty() && LatestOnlyEvents().count(name)) return name + "|" + tab;
  if (name == "download.updated" && IsStringAt(params, "download")) {
    *merge = true;
    return "download.updated|" + StringAt(params, "download");
  }
  if ((name == "popup.textInput" || name == "popup.cursor") && IsStringAt(params, "token")) {
    return name + "|" + StringAt(params, "token");
  }
  if (name == "popup.layer" && IsStringAt(params, "popup")) {
    return "popup.layer|" + StringAt(params, "popup");
  }
  // The flag and the URL are part of the key, so touches of different URLs in one tab all survive.
  // Tab "t1", main true and url "u" give "cookies.touched|t1|1|u".
  if (name == "cookies.touched" && !tab.empty() && IsStringAt(params, "url")) {
    bool main = params.contains("main") && BoolValue(params["main"]);
    return "cookies.touched|" + tab + "|" + (main ? "1" : "0") + "|" + StringAt(params, "url");
  }
  return std::nullopt;
}

bool EventQueue::Hello(const json& params) {
  if (params.is_object()) {
    auto window = params.find("eventWindow");
    int64_t bytes = 0;
    int64_t count = 0;
    // Both numbers must be in range before either is stored. A window with bytes 65536 but no
    // count reads the count as 0, below the minimum of 16, and leaves the earlier state alone. The
    // signed comparison also rules out negatives before the casts to unsigned.
    if (window != params.end() && window->is_object() &&
        ReadWindowNumber(*window, "bytes", &bytes) && ReadWindowNumber(*window, "count", &count) &&
        bytes >= static_cast<int64_t>(kMinWindowBytes) &&
        bytes <= static_cast<int64_t>(kMaxWindowBytes) &&
        count >= static_cast<int64_t>(kMinWindowCount) &&
        count <= static_cast<int64_t>(kMaxWindowCount)) {
      flow_ = true;
      window_bytes_ = static_cast<uint64_t>(bytes);
      window_count_ = static_cast<uint64_t>(count);
      outstanding_bytes_ = 0;
      outstanding_count_ = 0;
    }
  }
  return flow_;
}

bool EventQueue::Credit(const json& flow) {
  uint64_t bytes = 0;
  uint64_t count = 0;
  if (!flow.is_object() || !ReadCreditNumber(flow, "bytes", &bytes) ||
      !ReadCreditNumber(flow, "count", &count)) {
    base::Log(base::Level::kWarning, "NuvCore transport: malformed flow frame");
    return false;
  }
  if (bytes > outstanding_bytes_ || count > outstanding_count_) {
    // The statistics survive Reset, so this warning is logged once per queue, not once per
    // connection.
    if (stats_.creditErrors++ == 0) {
      base::Log(base::Level::kWarning,
                "NuvCore transport: credit past what was sent (%zu/%zu of %zu/%zu)",
                static_cast<size_t>(bytes), static_cast<size_t>(count),
                static_cast<size_t>(outstanding_bytes_), static_cast<size_t>(outstanding_count_));
    }
  }
  // Excess credit is tolerated but capped, since an unsigned subtraction would wrap: with 100
  // bytes outstanding, a credit of 150 leaves 0.
  outstanding_bytes_ -= std::min(bytes, outstanding_bytes_);
  outstanding_count_ -= std::min(count, outstanding_count_);
  return true;
}

bool EventQueue::Coalesce(const std::string& name, const json& params, const std::string& tab,
                          const std::string& key, bool merge, const std::string& json_text) {
  auto latest = latest_.find(key);
  // A sequence below popped_ belongs to an event that has already gone out and can no longer be
  // changed.
  if (latest == latest_.end() || latest->second < popped_) return false;
  uint64_t sequence = latest->second;
  // Rewriting an entry that stands before the tab's newest unkeyed event would let new state
  // overtake that event. With a page.state at 5 and a dialog.open at 6, the next page.state is
  // queued at 7 instead of changing 5. Events without a tab share the barrier of the empty name.
  auto barrier = barrier_.find(tab);
  if (barrier != barrier_.end() && barrier->second >= sequence) return false;

  // With popped_ at 10, sequence 12 is the entry at index 2.
  Waiting& entry = waiting_[sequence - popped_];
  std::string replacement;
  if (merge) {
    std::optional<json> queued = ParseOwnerLine(entry.json);
    if (!queued) return false;
    json merged_params = queued->value("params", json::object());
    if (!merged_params.is_object()) merged_params = json::object();
    // Only top-level fields merge; a nested object is replaced whole. A queued
    // {"title":"A","loading":true} followed by {"loading":false} keeps the title and ends with
    // loading false.
    for (const auto& [field, value] : params.items()) merged_params[field] = value;
    replacement = SerializeOwnerMessage({{"v", 1}, {"event", name}, {"params", merged_params}});
  } else {
    replacement = json_text;
  }
  // Nothing has been changed up to this point, so on false the caller can queue the new event
  // separately.
  if (replacement.size() > kLargestMessage) return false;

  // The entry keeps its place and sequence number; its tab is the one it was queued for.
  waiting_bytes_ = waiting_bytes_ - entry.json.size() + replacement.size();
  SubtractTabBytes(entry.tab, entry.json.size());
  AddTabBytes(entry.tab, replacement.size());
  entry.json = std::move(replacement);
  ++stats_.coalesced;
  RaisePeakWaiting();
  return true;
}

bool EventQueue::Enqueue(const json& message, std::string json_text) {
  std::string name = StringAt(message, "event");
  // It is static because `params` is a reference that may be bound to it; both choices are
  // existing objects, so the params are not copied.
  static const json kNoParams = json::object();
  const json& params =
      message.is_object() && message.contains("params") && message["params"].is_object()
          ? message["params"]
          : kNoParams;
  std::string tab = StringAt(params, "tab");
  bool merge = false;
  std::optional<std::string> key = LatestKey(name, params, &merge);

  // A rewrite can make the entry longer, so the budget is checked on this path too.
  if (key && Coalesce(name, params, tab, *key, merge, json_text)) return ShedWhileOverBudget();

  uint64_t sequence = popped_ + waiting_.size();
  if (key) {
    // An older entry with the same key may still wait behind a barrier. From now on the key names
    // the new entry, and the old one goes out unchanged.
    latest_[*key] = sequence;
  } else {
    barrier_[tab] = sequence;
  }
  uint64_t size = json_text.size();
  waiting_.push_back(Waiting{tab, std::move(key), std::move(json_text), IsLifecycle(name)});
  waiting_bytes_ += size;
  AddTabBytes(tab, size);
  RaisePeakWaiting();
  return ShedWhileOverBudget();
}

bool EventQueue::ShedWhileOverBudget() {
  // Each successful round removes everything sheddable of one tab, so the loop ends within the
  // budget or with nothing left to shed. Exactly the budget is still allowed.
  while (waiting_bytes_ > kEventBudget) {
    if (!Shed()) return false;
  }
  return true;
}

void EventQueue::Pump(ByteBuffer& output) {
  while (!waiting_.empty()) {
    Waiting& front = waiting_.front();
    uint64_t size = front.json.size();
    if (outstanding_count_ >= window_count_) break;
    // One event larger than the window still goes out when nothing is outstanding.
    if (outstanding_bytes_ != 0 && window_bytes_ < outstanding_bytes_ + size + 1) break;
    output.Append(front.json);
    output.Append("\n");
    outstanding_bytes_ += size + 1;
    ++outstanding_count_;
    ++stats_.sent;
    waiting_bytes_ -= size;
    SubtractTabBytes(front.tab, size);

    uint64_t sequence = popped_;
    if (front.key) {
      // The index entry goes only if it still names this event; a newer event with the same key
      // has put its own sequence there.
      auto latest = latest_.find(*front.key);
      if (latest != latest_.end() && latest->second == sequence) latest_.erase(latest);
    } else {
      auto barrier = barrier_.find(front.tab);
      if (barrier != barrier_.end() && barrier->second == sequence) barrier_.erase(barrier);
    }
    // This ends the life of `front`, so its last use must come before. The pop and the increment
    // belong together, or sequences would point at the wrong entries.
    waiting_.pop_front();
    ++popped_;
  }
  RaisePeakOutput(output.size());
}

bool EventQueue::Shed() {
  // Tally the sheddable bytes per tab, in the order in which the tabs are first met, so
  // that of several equally heavy tabs the one met first goes.
  std::vector<std::pair<std::string, uint64_t>> tally;
  std::unordered_map<std::string, size_t> slot;
  for (const Waiting& entry : waiting_) {
    // Events without a tab are never tallied, so they cannot be shed even when they are not
    // lifecycle events.
    if (entry.lifecycle || entry.tab.empty()) continue;
    auto [found, added] = slot.emplace(entry.tab, tally.size());
    if (added) tally.emplace_back(entry.tab, 0);
    tally[found->second].second += entry.json.size();
  }
  const std::pair<std::string, uint64_t>* heaviest = nullptr;
  for (const auto& candidate : tally) {
    if (!heaviest || candidate.second > heaviest->second) heaviest = &candidate;
  }
  if (!heaviest || heaviest->second == 0) {
    base::Log(base::Level::kWarning,
              "NuvCore transport: %zu bytes of asks and lifecycle wait, past the %zu budget; "
              "ending the connection",
              static_cast<size_t>(waiting_bytes_), static_cast<size_t>(kEventBudget));
    return false;
  }
  std::string tab = heaviest->first;

  uint64_t dropped = 0;
  std::deque<Waiting> kept;
  for (Waiting& entry : waiting_) {
    if (entry.tab == tab && !entry.lifecycle) {
      dropped += entry.json.size();
    } else {
      kept.push_back(std::move(entry));
    }
  }
  waiting_ = std::move(kept);
  // Removing entries from the middle renumbers those behind them: of sequences 10, 11 and 12,
  // dropping 11 turns 12 into 11. The old indexes and byte counts no longer match.
  RebuildIndexes();

  ++stats_.shed;
  base::Log(base::Level::kWarning,
            "NuvCore transport: shed %zu waiting bytes of tab=%s (budget %zu)",
            static_cast<size_t>(dropped), tab.c_str(), static_cast<size_t>(kEventBudget));
  // The callback comes last, when the queue and its indexes agree again.
  if (onShed) onShed(tab, dropped);
  return true;
}

void EventQueue::RebuildIndexes() {
  latest_.clear();
  barrier_.clear();
  tab_bytes_.clear();
  waiting_bytes_ = 0;
  uint64_t sequence = popped_;
  // Walking from front to back lets later entries overwrite earlier ones, so each key and each tab
  // ends up with its newest sequence.
  for (const Waiting& entry : waiting_) {
    if (entry.key) {
      latest_[*entry.key] = sequence;
    } else {
      barrier_[entry.tab] = sequence;
    }
    AddTabBytes(entry.tab, entry.json.size());
    waiting_bytes_ += entry.json.size();
    ++sequence;
  }
}

void EventQueue::Reset() {
  waiting_.clear();
  // Sequences may restart at zero because both maps that hold them are emptied as well.
  popped_ = 0;
  latest_.clear();
  barrier_.clear();
  tab_bytes_.clear();
  waiting_bytes_ = 0;
  flow_ = false;
  window_bytes_ = 0;
  window_count_ = 0;
  outstanding_bytes_ = 0;
  outstanding_count_ = 0;
}

void EventQueue::AddTabBytes(const std::string& tab, uint64_t bytes) { tab_bytes_[tab] += bytes; }

void EventQueue::SubtractTabBytes(const std::string& tab, uint64_t bytes) {
  auto found = tab_bytes_.find(tab);
  if (found == tab_bytes_.end()) return;
  found->second -= std::min(bytes, found->second);
  // A tab with no waiting bytes is erased, so the map's size is the number of sources with a
  // backlog, which Metrics reports.
  if (found->second == 0) tab_bytes_.erase(found);
}

void EventQueue::RaisePeakWaiting() {
  // Enqueue raises this before it sheds, so the peak can lie above the budget.
  stats_.peakWaiting = std::max(stats_.peakWaiting, waiting_bytes_);
}
void EventQueue::RaisePeakInput(uint64_t bytes) {
  stats_.peakInput = std::max(stats_.peakInput, bytes);
}
void EventQueue::RaisePeakOutput(uint64_t bytes) {
  stats_.peakOutput = std::max(stats_.peakOutput, bytes);
}

json EventQueue::Metrics(uint64_t outputBytes, uint64_t inputBytes, uint64_t replyBudget,
                         uint64_t inputBudget) const {
  // This answer is on the owner's hot path. The fields go in in key order, so each lands
  // at the end of the object without a search.
  json metrics = json::object();
  json::object_t& fields = metrics.get_ref<json::object_t&>();
  // The hint is right only while keys arrive in ascending order, so a new field belongs at its
  // alphabetical place in the list below. A repeated key would keep its first value.
  auto put = [&fields](const char* key, json value) {
    fields.emplace_hint(fields.end(), key, std::move(value));
  };
  put("barriers", static_cast<uint64_t>(barrier_.size()));
  put("coalesced", stats_.coalesced);
  put("creditErrors", stats_.creditErrors);
  put("eventBudget", kEventBudget);
  put("flow", flow_);
  put("inputBudget", inputBudget);
  put("inputBytes", inputBytes);
  put("latestKeys", static_cast<uint64_t>(latest_.size()));
  put("outputBytes", outputBytes);
  put("outstandingBytes", outstanding_bytes_);
  put("outstandingCount", outstanding_count_);
  put("peakInputBytes", stats_.peakInput);
  put("peakOutputBytes", stats_.peakOutput);
  put("peakWaitingBytes", stats_.peakWaiting);
  put("replyBudget", replyBudget);
  put("sent", stats_.sent);
  put("shed", stats_.shed);
  put("waitingBytes", waiting_bytes_);
  put("waitingEvents", static_cast<uint64_t>(waiting_.size()));
  // Waiting events without a tab count together as one source, under the empty name.
  put("waitingSources", static_cast<uint64_t>(tab_bytes_.size()));
  put("windowBytes", window_bytes_);
  put("windowCount", window_count_);
  return metrics;
}

}  // namespace nc
