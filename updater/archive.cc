// Download and unpacking of release archives.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <system_error>
#include <unordered_set>

#include "platform/security/bundle_manifest.h"
#include "updater/file_moves.h"
#include "updater/swap.h"
#include "updater/update.h"
#include "updater/url_loader.h"

namespace NuvUpdate::Swap {
namespace {

using R = Refused::Reason;

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
struct WriterFree {
  void operator()(struct archive* a) const { archive_write_free(a); }
};

// A relative path without "." or ".." components, or none.
std::optional<std::string> CleanRelative(const char* raw) {
  if (!raw || !*raw || raw[0] == '/') return std::nullopt;
  std::string path = raw, clean;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    clean += (clean.empty() ? "" : "/") + part;
  }
  if (clean.empty()) return std::nullopt;
  return clean;
}

// How much an archive may unpack to, from its own size.
struct UnpackBounds {
  uint64_t bytes;
  uint64_t entries;
};

UnpackBounds BoundsFor(const fs::path& archive) {
  uint64_t size = fs::file_size(archive);
  return {size * maxUnpackedRatio + unpackedAllowance, size / minArchiveBytesPerEntry + 1};
}

// A path as a refusal shows it: entries can be kilobytes long.
std::string Shown(const std::string& path) {
  constexpr size_t kShown = 160;
  return path.size() <= kShown ? path : path.substr(0, kShown) + "...";
}

// Refuses an entry that must not be created: a path outside the folder or deeper than
// maxEntryDepth, a kind other than file, folder or link, a link pointing out, or an
// unsafe mode. Returns the entry's clean relative path.
std::string CheckEntry(struct archive_entry* entry) {
  auto path = CleanRelative(archive_entry_pathname(entry));
  if (!path)
    throw Refused(R::archive, std::string("entry outside the folder: ") +
                                  Shown(archive_entry_pathname(entry) ?: ""));
  size_t depth = static_cast<size_t>(std::count(path->begin(), path->end(), '/')) + 1;
  if (depth > maxEntryDepth) {
    throw Refused(R::archive, "entry " + std::to_string(depth) + " levels deep, more than " +
                                  std::to_string(maxEntryDepth) + ": " + Shown(*path));
  }
  mode_t type = archive_entry_filetype(entry);
  if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
    throw Refused(R::archive, "entry of an unsupported type: " + *path);
  }
  if (type == AE_IFLNK) {
    const char* link = archive_entry_symlink(entry);
    if (!link || !security::LinkStaysInside(*path, link)) {
      throw Refused(R::archive, "link pointing outside the folder: " + *path);
    }
  } else if (security::IsUnsafeMode(archive_entry_perm(entry))) {
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(archive_entry_perm(entry)));
    throw Refused(R::archive, std::string("entry of an unsafe mode ") + mode + ": " + *path);
  }
  return *path;
}

// The reader looks for the zip's end record only in the archive's last 16 KiB. An
// archive whose comment pushes the record further back is refused here with that
// reason; without it the reader would refuse it as being no zip at all.
constexpr uint64_t kEndRecordWindow = 16 * 1024;
constexpr uint64_t kEndRecordSize = 22;

void CheckEndRecord(const fs::path& archive) {
  uint64_t size = fs::file_size(archive);
  if (size < kEndRecordSize) return;  // no zip: the reader says so
  uint64_t tail = std::min<uint64_t>(size, kEndRecordSize + 0xffff);
  std::string bytes(tail, '\0');
  {
    std::ifstream in(archive, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(size - tail));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(tail)))
      throw Refused(R::archive, "unreadable");
  }
  // The last record signature whose comment length reaches exactly to the end.
  for (uint64_t at = tail - kEndRecordSize + 1; at-- > 0;) {
    if (bytes.compare(at, 4, "PK\5\6") != 0) continue;
    uint64_t comment = static_cast<unsigned char>(bytes[at + 20]) |
                       static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 21])) << 8;
    if (at + kEndRecordSize + comment != tail) continue;
    // The reader's search skips the window's first byte.
    if (tail - at >= kEndRecordWindow) {
      throw Refused(R::archive, "the archive's comment is " + std::to_string(comment) +
                                    " bytes long; the unpacker finds the archive's directory "
                                    "only behind a comment of at most " +
                                    std::to_string(kEndRecordWindow - kEndRecordSize - 1) +
                                    " bytes");
    }
    return;
  }
}

// A reader of the archive's central directory. Only that directory carries the entries'
// modes, so the streaming reader, which guesses modes from the local headers, is never
// used: an archive whose directory cannot be found is refused.
std::unique_ptr<struct archive, ArchiveFree> OpenReader(const fs::path& archive) {
  std::unique_ptr<struct archive, ArchiveFree> reader(archive_read_new());
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_filename(reader.get(), archive.c_str(), 1 << 16) != ARCHIVE_OK) {
    throw Refused(R::archive, archive_error_string(reader.get())
                                  ? archive_error_string(reader.get())
                                  : "unreadable");
  }
  return reader;
}

// Reads every entry's header, and checks each entry and the bounds as far as headers
// tell, before anything is written.
void Survey(const fs::path& archive, const UnpackBounds& bounds) {
  auto reader = OpenReader(archive);
  uint64_t entries = 0, declared = 0;
  while (true) {
    struct archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return;
    if (status != ARCHIVE_OK)
      throw Refused(R::archive, archive_error_string(reader.get()) ?: "bad entry");
    if (++entries > bounds.entries) {
      throw Refused(R::archive, "more than " + std::to_string(bounds.entries) + " entries");
    }
    CheckEntry(entry);
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
      uint64_t size = static_cast<uint64_t>(archive_entry_size(entry));
      if (size > bounds.bytes - declared)
        throw Refused(R::archive,
                      "unpacks to more than " + std::to_string(bounds.bytes) + " bytes");
      declared += size;
    }
  }
}

// Makes the folders above each entry that the archive has no entry for, with the mode
// that bundles' folders are sealed with, whatever the umask. Left to the extraction,
// they would take the umask's mode and break the seal. A component that an earlier
// entry made a link or a file refuses the archive: nothing is made through it.
class ImplicitFolders {
 public:
  explicit ImplicitFolders(fs::path root) : root_(std::move(root)) {}

  void MakeAbove(const std::string& path) {
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      std::string folder = path.substr(0, slash);
      if (known_.count(folder)) continue;
      fs::path full = root_ / folder;
      struct stat st;
      if (::lstat(full.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
          throw Refused(R::archive, "entry below a link or file: " + Shown(path));
      } else if (::mkdir(full.c_str(), kFolderMode) != 0 ||
                 ::chmod(full.c_str(), kFolderMode) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot make " + Shown(full.string()));
      }
      known_.insert(std::move(folder));
    }
  }
  // An entry at `path` that is a folder, or something else that may have replaced one.
  void Entered(const std::string& path, bool folder) {
    if (folder) {
      known_.insert(path);
    } else {
      known_.erase(path);
    }
  }

 private:
  static constexpr mode_t kFolderMode = 0755;
  fs::path root_;
  std::unordered_set<std::string> known_;  // real folders below root_
};

}  // namespace

void downloadArchive(const std::string& source, const fs::path& destination,
                     std::optional<int64_t> announcedSize) {
  fs::path partial = destination;
  partial += ".part";
  uint64_t limit = maxArchiveBytes;
  if (announcedSize && *announcedSize > 0)
    limit = std::min(limit, static_cast<uint64_t>(*announcedSize));
  UrlAnswer answer;
  try {
    answer = loadToFile(source, Update::overridden(), {archiveIdleTimeout, archiveDeadline, limit},
                        partial);
  } catch (const TooLarge& error) {
    // Longer than the feed said: these cannot be the announced bytes.
    if (limit < maxArchiveBytes) throw Refused(R::hash, error.what());
    throw Refused(R::download, error.what());
  }
  if (answer.status && (*answer.status < 200 || *answer.status > 299)) {
    std::error_code ec;
    fs::remove(partial, ec);
    throw Refused(R::download, "HTTP status " + std::to_string(*answer.status));
  }
  try {
    moveNoReplace(partial, destination);
  } catch (...) {
    std::error_code ec;
    fs::remove(partial, ec);
    throw;
  }
}

void unpackArchive(const fs::path& archive, const fs::path& destination) {
  UnpackBounds bounds = BoundsFor(archive);
  CheckEndRecord(archive);
  Survey(archive, bounds);
  fs::create_directories(destination);
  // Entries are placed below the real path of the destination, so that no component
  // of it is a link that the extraction checks would trip over.
  fs::path root = fs::canonical(destination);
  ImplicitFolders folders(root);

  auto reader = OpenReader(archive);
  std::unique_ptr<struct archive, WriterFree> writer(archive_write_disk_new());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  uint64_t entries = 0, unpacked = 0;
  auto too_large = [&] {
    return Refused(R::archive, "unpacks to more than " + std::to_string(bounds.bytes) + " bytes");
  };
  while (true) {
    struct archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK)
      throw Refused(R::archive, archive_error_string(reader.get()) ?: "bad entry");
    if (++entries > bounds.entries) {
      throw Refused(R::archive, "more than " + std::to_string(bounds.entries) + " entries");
    }
    std::string path = CheckEntry(entry);
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 &&
        static_cast<uint64_t>(archive_entry_size(entry)) > bounds.bytes - unpacked) {
      throw too_large();
    }
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      auto target = CleanRelative(hardlink);
      if (!target) throw Refused(R::archive, "hard link outside the folder: " + Shown(path));
      archive_entry_set_hardlink(entry, (root / *target).c_str());
    }
    folders.MakeAbove(path);
    bool folder = archive_entry_filetype(entry) == AE_IFDIR;
    folders.Entered(path, folder);
    archive_entry_set_pathname(entry, (root / path).c_str());
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
      throw Refused(R::archive, archive_error_string(writer.get()) ?: "cannot extract");
    }
    const void* block;
    size_t size;
    la_int64_t offset;
    uint64_t extent = 0;  // how far this entry's data reaches
    while ((status = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
      uint64_t end = static_cast<uint64_t>(offset) + size;
      if (end > extent) {
        if (end - extent > bounds.bytes - unpacked) throw too_large();
        unpacked += end - extent;
        extent = end;
      }
      if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
        throw Refused(R::archive, archive_error_string(writer.get()) ?: "cannot write");
      }
    }
    if (status != ARCHIVE_EOF)
      throw Refused(R::archive, archive_error_string(reader.get()) ?: "truncated entry");
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
      throw Refused(R::archive, archive_error_string(writer.get()) ?: "cannot finish an entry");
    }
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK) {
    throw Refused(R::archive, archive_error_string(writer.get()) ?: "cannot finish");
  }
}

}  // namespace NuvUpdate::Swap
