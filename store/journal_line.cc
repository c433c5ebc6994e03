/*
 * Builds a journal record as one line of JSON and appends such a line to a file, reporting a
 * failed append as a step and an errno.
 */
#include "store/journal_line.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "store/json_text.h"

namespace NuvStore::JournalLine {

std::string text(const Members& members) {
  std::string line = "{";
  for (const auto& [key, value] : members) {
    // Before the first member the line holds only the opening brace, so a size above 1 means a
    // comma is due.
    if (line.size() > 1) line += ",";
    line += JSONText::quoted(key) + ":" + value;
  }
  return line + "}\n";
}

Appended append(const std::filesystem::path& file, std::string_view line) {
  int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {Appended::Step::open, errno};
  // One write keeps the record a whole line among concurrent writers.
  ssize_t written = write(fd, line.data(), line.size());
  // Starts out as done. The errno is taken before close, which could overwrite it.
  Appended appended;
  if (written != static_cast<ssize_t>(line.size()))
    appended = {Appended::Step::write, written < 0 ? errno : 0};
  close(fd);
  return appended;
}

}  // namespace NuvStore::JournalLine
