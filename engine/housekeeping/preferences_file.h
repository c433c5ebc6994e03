// One profile's "Preferences" file, read and replaced without following symbolic
// links: the profile folder and the file are each opened with O_NOFOLLOW, and a
// rewrite goes to a private temporary file in the same folder that is then renamed
// over the old one. So a link planted at either place is refused, never followed out
// of the data root, and a reader never sees a half-written file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace nc {

// A preferences document. Keys keep the order the browser wrote them in.
using PreferencesJson = nlohmann::ordered_json;

class PreferencesFile {
 public:
  enum class Status {
    kRead,     // the file was read
    kMissing,  // neither the file nor perhaps its folder exists
    kRefused,  // a link, not a regular file, or unreadable
  };

  // `path` is <profile folder>/<file name>; the folder's own parents are trusted.
  explicit PreferencesFile(std::string path);
  ~PreferencesFile();
  PreferencesFile(const PreferencesFile&) = delete;
  PreferencesFile& operator=(const PreferencesFile&) = delete;

  // Reads the whole file into `bytes`; `mode` receives its permission bits.
  Status Read(std::string& bytes, mode_t& mode);

  // Replaces the file with `bytes`, mode 0600. With `createFolder`, a missing profile
  // folder is made first (mode 0700, with missing parents). Returns whether the new
  // file is in place.
  bool Write(const std::string& bytes, bool createFolder);

  // Takes group and other permissions off the file, leaving its contents and
  // modification time alone.
  void MakePrivate();

 private:
  bool OpenFolder();

  std::string folder_;
  std::string name_;
  int folderFd_ = -1;
};

// The document in `bytes`, or none when they are not JSON or nest deeper than the
// browser itself would read.
std::optional<PreferencesJson> ParsePreferences(const std::string& bytes);

// The text a rewritten file holds.
std::string SerializePreferences(const PreferencesJson& document);

}  // namespace nc
