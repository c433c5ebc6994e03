#include "platform/cef/chromium/extensions/crx_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace cef::chromium {
namespace {

using ArchiveReader = std::unique_ptr<archive, decltype(&archive_read_free)>;

// The name's steps, or false for an absolute name, an empty step other than a trailing
// one (a folder's "a/b/"), "." or "..", or a backslash (a Windows separator).
bool SafeSteps(const std::string& name, std::vector<std::string>& steps) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
  size_t start = 0;
  while (start < name.size()) {
    size_t slash = name.find('/', start);
    std::string step = name.substr(start, slash == std::string::npos ? slash : slash - start);
    if (step.empty() || step == "." || step == "..") return false;
    steps.push_back(step);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return !steps.empty();
}

// What an unpack has made so far, against the package limits.
struct Made {
  explicit Made(uint64_t maxEntries) : maxEntries(maxEntries) {}
  const uint64_t maxEntries;
  uint64_t bytes = 0;
  uint64_t entries = 0;  // archive entries read
  uint64_t items = 0;    // files and folders made

  bool TooMany() const { return entries > maxEntries || items > maxEntries; }
};

// Makes the folders of `steps` (all of them, or all but the last) under `root`.
bool MakeFolders(const std::string& root, const std::vector<std::string>& steps, size_t count,
                 Made& made) {
  std::string path = root;
  for (size_t index = 0; index < count; ++index) {
    path += "/" + steps[index];
    if (mkdir(path.c_str(), 0755) == 0) {
      if (++made.items > made.maxEntries) return false;
    } else if (errno != EEXIST) {
      return false;
    }
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  }
  return true;
}

bool WriteEntry(archive* reader, const std::string& path, Made& made) {
  if (++made.items > made.maxEntries) return false;
  uint64_t& written = made.bytes;
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (file < 0) return false;
  char buffer[65536];
  bool ok = true;
  while (ok) {
    la_ssize_t count = archive_read_data(reader, buffer, sizeof buffer);
    if (count == 0) break;
    written += uint64_t(count > 0 ? count : 0);
    ok = count > 0 && written <= kMaxUnpackedBytes && write(file, buffer, size_t(count)) == count;
  }
  return close(file) == 0 && ok;
}

bool UnpackEntries(archive* reader, const std::string& folder, std::string& error,
                   uint64_t maxEntries) {
  archive_entry* entry;
  Made made(maxEntries);
  int status;
  while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
    if (++made.entries > made.maxEntries) {
      error = "The package holds too many files";
      return false;
    }
    const char* name = archive_entry_pathname(entry);
    std::vector<std::string> steps;
    mode_t type = archive_entry_filetype(entry);
    if (!name || !SafeSteps(name, steps)) {
      error = "The package holds an unsafe file name";
      return false;
    }
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
        (type != AE_IFREG && type != AE_IFDIR)) {
      error = "The package holds a link or a special file";
      return false;
    }
    bool folderEntry = type == AE_IFDIR;
    if (!MakeFolders(folder, steps, folderEntry ? steps.size() : steps.size() - 1, made) ||
        (!folderEntry && !WriteEntry(reader, folder + "/" + name, made))) {
      error = made.TooMany()                   ? "The package holds too many files"
              : made.bytes > kMaxUnpackedBytes ? "The package unpacks too large"
                                               : "The package could not be unpacked";
      return false;
    }
  }
  if (status != ARCHIVE_EOF) error = "The package's archive is damaged";
  return status == ARCHIVE_EOF;
}

ArchiveReader OpenArchive(std::string_view archive) {
  ArchiveReader reader(archive_read_new(), archive_read_free);
  bool opened =
      reader && archive_read_support_format_zip(reader.get()) == ARCHIVE_OK &&
      archive_read_open_memory(reader.get(), archive.data(), archive.size()) == ARCHIVE_OK;
  return opened ? std::move(reader) : ArchiveReader(nullptr, archive_read_free);
}

// True when the archive holds more than `maxEntries` entries. Only the headers are read,
// so a crowded package is refused before a single file of it is made (making and then
// removing tens of thousands of files takes the disk a long while).
bool HoldsMoreThan(std::string_view archive, uint64_t maxEntries) {
  ArchiveReader reader = OpenArchive(archive);
  if (!reader) return false;  // the unpack itself reports the damage
  archive_entry* entry;
  uint64_t entries = 0;
  while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
    if (++entries > maxEntries) return true;
  }
  return false;
}

}  // namespace

bool UnpackCrxArchive(std::string_view archive, const std::string& folder, std::string& error,
                      uint64_t maxEntries) {
  if (HoldsMoreThan(archive, maxEntries)) {
    error = "The package holds too many files";
    return false;
  }
  if (mkdir(folder.c_str(), 0755) != 0) {
    error = "The package could not be unpacked";
    return false;
  }
  ArchiveReader reader = OpenArchive(archive);
  bool unpacked = reader != nullptr;
  if (!unpacked) error = "The package's archive is damaged";
  if (unpacked) unpacked = UnpackEntries(reader.get(), folder, error, maxEntries);
  if (!unpacked) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return unpacked;
}

}  // namespace cef::chromium
