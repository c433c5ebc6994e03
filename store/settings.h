// The settings of one preference domain, shared by every process of the app family.
//
// A domain is one property-list file, "<domain>.plist", in the preferences folder
// ($XDG_CONFIG_HOME/nuv, or ~/.config/nuv). The app and NuvUpdater write it at the
// same time, so every change is a read-modify-write of the whole file under an
// exclusive lock on "<domain>.plist.lock" that ends in an atomic rename: a writer
// never loses keys that another process wrote, and a reader never sees half a file.
//
// The file is never followed out of its folder: a settings file that is a symbolic
// link, not a regular file, or unreadable is refused (it reads as empty and every
// write fails, leaving it as it is); one that is not a property list with a
// dictionary at its root is moved aside as "<domain>.unreadable-<seconds>-<UUID>.plist"
// and the domain starts empty.
//
// A Settings object is thread-safe. Reads see the file's current contents (it is
// read again whenever it changed on disk).
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/value.h"

namespace NuvStore {

class Settings {
 public:
  // The folder that holds the preference domains.
  static std::filesystem::path preferencesFolder();
  // Whether `domain` can name a preference domain: ASCII letters, digits, ".", "-"
  // and "_", at most 200 characters, not starting with ".".
  static bool validDomain(std::string_view domain);
  // The settings of `domain` in `folder` (default: the preferences folder); none
  // when the domain name is not valid. Nothing is created until the first write.
  static std::shared_ptr<Settings> open(std::string_view domain,
                                        std::optional<std::filesystem::path> folder = {});
  // As `open`, for a reader that must leave the domain's files as they are: a corrupt
  // file reads as empty and stays where it is, no lock file is made, and every write
  // fails.
  static std::shared_ptr<Settings> openForReading(std::string_view domain,
                                                  std::optional<std::filesystem::path> folder = {});

  const std::string& domain() const { return domain_; }
  // The property-list file of the domain.
  std::filesystem::path file() const { return folder_ / (domain_ + ".plist"); }

  // The stored value, or none when the key is missing.
  std::optional<Value> object(std::string_view key) const;
  // Typed reads: none when the key is missing or holds another type.
  std::optional<std::string> string(std::string_view key) const;
  std::optional<bool> boolean(std::string_view key) const;
  std::optional<int64_t> integer(std::string_view key) const;
  // A real or an integer, as a double.
  std::optional<double> number(std::string_view key) const;
  std::optional<Date> date(std::string_view key) const;
  std::optional<Bytes> data(std::string_view key) const;
  // An array whose entries are all strings.
  std::optional<std::vector<std::string>> strings(std::string_view key) const;
  // Every key and value of the domain.
  Value::Dictionary dictionary() const;

  // Stores or removes one key; false when the change could not be written (the
  // file is refused or the folder is not writable), in which case nothing changed.
  bool set(std::string_view key, Value value);
  bool remove(std::string_view key);
  // Reads the file again; false when it is refused. Writes need no flush: each one
  // is on disk when `set` returns.
  bool synchronize();

  Settings(std::string domain, std::filesystem::path folder, bool readOnly = false);
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

 private:
  // Applies `change` to the current contents under the domain's write lock.
  bool write(const std::function<void(Value::Dictionary&)>& change);
  // Brings `cache_` up to date with the file; false when the file is refused.
  bool refresh() const;
  // Loads the file into `cache_` when it changed on disk; see settings.cc.
  enum class Load { ok, missing, refused, corrupt };
  Load load(int folder) const;
  void forget() const;

  const std::string domain_;
  const std::filesystem::path folder_;
  const bool readOnly_;
  mutable std::mutex mutex_;
  mutable Value::Dictionary cache_;
  // Identity of the file version in `cache_` (device, inode, size, modification time).
  mutable std::optional<std::array<int64_t, 5>> cached_version_;
};

}  // namespace NuvStore
