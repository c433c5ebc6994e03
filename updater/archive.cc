// Download and unpacking of release archives.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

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

// Refuses an entry that must not be created: a path outside the folder, a kind other
// than file, folder or link, a link pointing out, or an unsafe mode. Returns the
// entry's clean relative path.
std::string CheckEntry(struct archive_entry* entry) {
  auto path = CleanRelative(archive_entry_pathname(entry));
  if (!path)
    throw Refused(R::archive, std::string("entry outside the folder: ") +
                                  (archive_entry_pathname(entry) ?: ""));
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

// Folders that the extraction made for entries without an entry of their own take
// their mode from the umask; none of them may stay group- or world-writable.
void TightenImplicitFolders(const fs::path& root) {
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (security::IsUnsafeMode(st.st_mode & 07777)) {
      if (::chmod(it->path().c_str(), st.st_mode & 0755) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot set the mode of " + it->path().string());
      }
    }
  }
}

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
  fs::create_directories(destination);
  // Entries are placed below the real path of the destination, so that no component
  // of it is a link that the extraction checks would trip over.
  fs::path root = fs::canonical(destination);
  UnpackBounds bounds = BoundsFor(archive);

  std::unique_ptr<struct archive, ArchiveFree> reader(archive_read_new());
  std::unique_ptr<struct archive, WriterFree> writer(archive_write_disk_new());
  archive_read_support_format_zip(reader.get());
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(reader.get(), archive.c_str(), 1 << 16) != ARCHIVE_OK) {
    throw Refused(R::archive, archive_error_string(reader.get())
                                  ? archive_error_string(reader.get())
                                  : "unreadable");
  }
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
      if (!target) throw Refused(R::archive, "hard link outside the folder: " + path);
      archive_entry_set_hardlink(entry, (root / *target).c_str());
    }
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
  TightenImplicitFolders(root);
}

}  // namespace NuvUpdate::Swap
