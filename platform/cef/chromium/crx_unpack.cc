/*
 * Unpacks a zip archive held in memory into a new folder, one entry at a time, through libarchive.
 * UnpackCrxArchive makes the folder and opens the reader; UnpackEntries checks an entry's name and
 * type before anything is made on disk for it. One byte count runs through all entries, so the
 * size limit covers the archive as a whole. The first failure ends the work and removes the folder
 * with what was written so far.
 */
#include "platform/cef/chromium/crx_unpack.h"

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
  // A trailing slash ends the loop because `start` then equals the name's size: "a/b/" gives a and
  // b, while "a//b" meets an empty step and is refused.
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

// Makes the folders of `steps` (all of them, or all but the last) under `root`.
bool MakeFolders(const std::string& root, const std::vector<std::string>& steps, size_t count) {
  std::string path = root;
  for (size_t index = 0; index < count; ++index) {
    path += "/" + steps[index];
    // An existing folder is accepted because several entries can share a parent.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    struct stat info;
    // lstat does not follow links, so a link or a plain file standing where a folder belongs fails
    // here.
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  }
  return true;
}

bool WriteEntry(archive* reader, const std::string& path, uint64_t& written) {
  // O_EXCL makes a second entry of the same name fail instead of overwriting the first.
  int file = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (file < 0) return false;
  char buffer[65536];
  bool ok = true;
  while (ok) {
    la_ssize_t count = archive_read_data(reader, buffer, sizeof buffer);
    if (count == 0) break;
    // A negative count is a read error and adds nothing. The total is tested before the write, so
    // the block that passes the limit is not written.
    written += uint64_t(count > 0 ? count : 0);
    ok = count > 0 && written <= kMaxUnpackedBytes && write(file, buffer, size_t(count)) == count;
  }
  // The close comes first in the expression so that it also runs after a failure.
  return close(file) == 0 && ok;
}

bool UnpackEntries(archive* reader, const std::string& folder, std::string& error) {
  archive_entry* entry;
  uint64_t written = 0;
  int status;
  while ((status = archive_read_next_header(reader, &entry)) == ARCHIVE_OK) {
    const char* name = archive_entry_pathname(entry);
    std::vector<std::string> steps;
    mode_t type = archive_entry_filetype(entry);
    if (!name || !SafeSteps(name, steps)) {
      error = "The package holds an unsafe file name";
      return false;
    }
    // A hard link is looked up by itself because the file type does not tell it from a regular
    // file.
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
        (type != AE_IFREG && type != AE_IFDIR)) {
      error = "The package holds a link or a special file";
      return false;
    }
    bool folderEntry = type == AE_IFDIR;
    // A file's parents are made first, since an archive need not list them: "a/b/c.txt" makes a
    // and a/b and then writes the file.
    if (!MakeFolders(folder, steps, folderEntry ? steps.size() : steps.size() - 1) ||
        (!folderEntry && !WriteEntry(reader, folder + "/" + name, written))) {
      error = written > kMaxUnpackedBytes ? "The package unpacks too large"
                                          : "The package could not be unpacked";
      return false;
    }
  }
  // Anything but ARCHIVE_OK ends the loop, a warning included, and only the archive's proper end
  // counts as success.
  if (status != ARCHIVE_EOF) error = "The package's archive is damaged";
  return status == ARCHIVE_EOF;
}

}  // namespace

bool UnpackCrxArchive(std::string_view archive, const std::string& folder, std::string& error) {
  // mkdir fails on a folder that exists, so the removal below only touches a folder this call
  // made.
  if (mkdir(folder.c_str(), 0755) != 0) {
    error = "The package could not be unpacked";
    return false;
  }
  ArchiveReader reader(archive_read_new(), archive_read_free);
  bool unpacked =
      reader && archive_read_support_format_zip(reader.get()) == ARCHIVE_OK &&
      archive_read_open_memory(reader.get(), archive.data(), archive.size()) == ARCHIVE_OK;
  if (!unpacked) error = "The package's archive is damaged";
  if (unpacked) unpacked = UnpackEntries(reader.get(), folder, error);
  if (!unpacked) {
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing, and `error` still tells why the
    // unpacking failed.
    std::filesystem::remove_all(folder, ignored);
  }
  return unpacked;
}

}  // namespace cef::chromium
