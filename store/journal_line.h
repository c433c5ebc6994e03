// The framing that every launch journal shares, whoever writes it: one JSON object per
// line, keys in ascending order, no whitespace, appended with one write to a file of
// mode 0600. Each writer picks its own keys; the store's launch journal and the engine's
// launch trace both write through here.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace NuvStore::JournalLine {

// A record's members: each key with its value already as JSON text (see JSONText).
// The map's order is the keys' ascending order.
using Members = std::map<std::string, std::string>;

// The record's line: the object's JSON text and a line feed.
std::string text(const Members& members);

// What an append did: the step that failed, with its errno (0 for a short write).
struct Appended {
  enum class Step { done, open, write };
  Step failed = Step::done;
  int error = 0;
  explicit operator bool() const { return failed == Step::done; }
};

// Appends `line` to `file` with one write on a descriptor opened for appending, so lines
// of concurrent writers stay whole. A missing file is made with mode 0600; its folder
// must exist.
Appended append(const std::filesystem::path& file, std::string_view line);

}  // namespace NuvStore::JournalLine
