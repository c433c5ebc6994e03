/*
 * Builds app bundles on disk and packs trees into zip archives with libarchive, giving tests
 * control over names, modes, links and the archive comment. WriteBundle lays out a bundle through
 * WriteInfoPlist and WriteText, while ZipFolder lists a folder with EntriesOf and hands the result
 * to WriteZip. An entry list made by hand can go straight to WriteZip, so an archive may hold
 * paths or links that no folder on disk has. No state is kept between calls.
 */
#include "updater/testing/fake_bundle.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace NuvUpdate::Testing {

void WriteText(const fs::path& file, const std::string& text, int mode) {
  fs::create_directories(file.parent_path());
  {
    // The stream closes with this scope, so the text is written out before the mode is set. The
    // chmod is needed because the mode of a new file depends on the umask.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ::chmod(file.c_str(), static_cast<mode_t>(mode));
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Keys and values go into the XML unescaped, so they must not hold characters such as & or <.
void WriteInfoPlist(const fs::path& bundle, const std::map<std::string, std::string>& values) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, value] : values) {
    xml += "  <key>" + key + "</key><string>" + value + "</string>\n";
  }
  xml += "</dict>\n</plist>\n";
  WriteText(bundle / "Contents/Info.plist", xml);
}

// Build "7" gives the short version "1.7" and a build.txt holding "7", which tells a test which
// build is in place.
void WriteBundle(const fs::path& bundle, const std::string& identifier, const std::string& build) {
  WriteInfoPlist(bundle, {{"CFBundleIdentifier", identifier},
                          {"CFBundleVersion", build},
                          {"CFBundleShortVersionString", "1." + build},
                          {"CFBundleExecutable", "Nuv"}});
  WriteText(bundle / "Contents/MacOS/Nuv", "#!/bin/sh\nexit 0\n", 0755);
  WriteText(bundle / "Contents/Resources/build.txt", build);
}

void WriteZip(const fs::path& zip, const std::vector<ZipEntry>& entries, bool compress) {
  struct archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  archive_write_set_options(writer, compress ? "zip:compression=deflate" : "zip:compression=store");
  if (archive_write_open_filename(writer, zip.c_str()) != ARCHIVE_OK) {
    archive_write_free(writer);
    throw std::runtime_error("cannot write " + zip.string());
  }
  for (const ZipEntry& item : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    // A negative mode picks the default, 0755 for a folder and 0644 for the rest, links included;
    // 0 counts as a real mode.
    int mode = item.mode >= 0 ? item.mode : item.kind == ZipEntry::Kind::kFolder ? 0755 : 0644;
    archive_entry_set_perm(entry, static_cast<mode_t>(mode));
    switch (item.kind) {
      case ZipEntry::Kind::kFile:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        break;
      case ZipEntry::Kind::kFolder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ZipEntry::Kind::kLink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.content.c_str());
        break;
      case ZipEntry::Kind::kHardLink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.content.c_str());
        break;
    }
    archive_write_header(writer, entry);
    if (item.kind == ZipEntry::Kind::kFile && !item.content.empty()) {
      archive_write_data(writer, item.content.data(), item.content.size());
    }
    archive_entry_free(entry);
  }
  archive_write_close(writer);
  archive_write_free(writer);
}

void AddZipComment(const fs::path& zip, size_t length) {
  std::string bytes = ReadText(zip);
  // Without a comment, the end record is the last 22 bytes of the zip and starts with this
  // signature. Its length field has two bytes, hence the limit of 65535.
  if (bytes.size() < 22 || bytes.compare(bytes.size() - 22, 4, "PK\5\6") != 0 || length > 0xffff)
    throw std::runtime_error("no comment can be added to " + zip.string());
  // The length is stored low byte first: 300 (0x012c) becomes 0x2c, 0x01.
  bytes[bytes.size() - 2] = static_cast<char>(length & 0xff);
  bytes[bytes.size() - 1] = static_cast<char>(length >> 8);
  WriteText(zip, bytes + std::string(length, 'c'));
}

std::vector<ZipEntry> EntriesOf(const fs::path& folder) {
  std::vector<ZipEntry> entries;
  // Names are relative to the parent, so they start with the folder's own name. A trailing slash
  // on `folder` would leave that name empty.
  fs::path base = folder.parent_path();
  struct stat st;
  ::lstat(folder.c_str(), &st);
  entries.push_back({folder.filename().string() + "/", ZipEntry::Kind::kFolder, "",
                     static_cast<int>(st.st_mode & 07777)});
  // The iterator yields a folder before its contents and by default does not descend into linked
  // folders, so a link stays one entry.
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator();
       ++it) {
    std::string name = it->path().lexically_relative(base).generic_string();
    ::lstat(it->path().c_str(), &st);
    int mode = static_cast<int>(st.st_mode & 07777);
    if (S_ISLNK(st.st_mode)) {
      entries.push_back({name, ZipEntry::Kind::kLink, fs::read_symlink(it->path()).string(), 0755});
    } else if (S_ISDIR(st.st_mode)) {
      entries.push_back({name + "/", ZipEntry::Kind::kFolder, "", mode});
    } else {
      entries.push_back({name, ZipEntry::Kind::kFile, ReadText(it->path()), mode});
    }
  }
  return entries;
}

void ZipFolder(const fs::path& zip, const fs::path& folder) { WriteZip(zip, EntriesOf(folder)); }

}  // namespace NuvUpdate::Testing
