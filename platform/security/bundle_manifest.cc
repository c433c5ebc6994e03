/*
 * Walks a bundle into a map from relative path to kind, mode and link text, then either turns that
 * map into a manifest or compares it with one. SealBundle and DescribeBundle both go through
 * Describe, which adds a digest for each regular file. CheckBundleSeal and CompareBundle walk the
 * disk afresh and pass the result to Differences, which hashes only after the cheap comparisons
 * have passed. In each pair the first refuses unsafe modes and the second accepts them. Serialize
 * and Parse carry a manifest through JSON.
 */
#include "platform/security/bundle_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/json_depth.h"
#include "platform/security/sha256_file.h"

namespace security {
namespace {

namespace fs = std::filesystem;
using Kind = SealedItem::Kind;

// Keeps the rwx bits plus setuid, setgid and sticky and drops the file type, so an st_mode of
// 0100644 becomes 0644. Parse uses it as the largest mode it accepts.
constexpr unsigned kPermissionBits = 07777;
constexpr char kBundleFolder[] = ".";

// One item found on disk while walking a bundle.
struct FoundItem {
  Kind kind;
  unsigned mode = 0;  // files and folders
  std::string link_target;
};

// The signature folder itself and the files of the signature and the notary's ticket
// are not sealed; anything else that appears there is an ordinary item and fails the
// seal.
bool IsSignatureItem(const std::string& relative) {
  // The whole path from the outer bundle must match, so the signature folder of a nested bundle is
  // not skipped.
  return relative == kSignatureFolder || relative == kManifestFile || relative == kSignatureFile ||
         relative == kTicketFile;
}

// Pads to four digits: 0644 prints as "0644" and 04755 as "4755".
std::string Octal(unsigned mode) {
  char text[16];
  std::snprintf(text, sizeof(text), "%04o", mode);
  return text;
}

std::string UnsafeModeError(const std::string& relative, unsigned mode) {
  return "unsafe mode " + Octal(mode) + " on " + relative;
}

// Records one item that lstat describes; false for a kind a bundle cannot hold.
bool AddItem(const fs::path& path, const std::string& relative, const struct stat& st,
             std::map<std::string, FoundItem>* found, std::string* error) {
  FoundItem item;
  item.mode = st.st_mode & kPermissionBits;
  if (S_ISDIR(st.st_mode)) {
    item.kind = Kind::kFolder;
  } else if (S_ISREG(st.st_mode)) {
    item.kind = Kind::kFile;
  } else if (S_ISLNK(st.st_mode)) {
    item.kind = Kind::kLink;
    // CheckBundleSeal tests the mode of every sealed item, links included; the 0777 that lstat
    // reports for a link on Linux would count there as group-writable.
    item.mode = 0;
    std::error_code ec;
    item.link_target = fs::read_symlink(path, ec).string();
    if (ec) {
      *error = "cannot read link " + relative;
      return false;
    }
  } else {
    *error = "not a file, folder or link: " + relative;
    return false;
  }
  found->emplace(relative, std::move(item));
  return true;
}

// Lists every folder, file and link below the bundle and the bundle's folder itself,
// keyed by relative path. Links are never followed. With `refuse_unsafe`, an item of an
// unsafe mode (the signature's own items included) fails the walk.
bool WalkBundle(const fs::path& bundle, bool refuse_unsafe, std::map<std::string, FoundItem>* found,
                std::string* error) {
  struct stat st;
  // lstat examines the path itself, so a link that points to a folder is refused as the bundle.
  if (::lstat(bundle.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = "not a folder: " + bundle.string();
    return false;
  }
  if (refuse_unsafe && IsUnsafeMode(st.st_mode & kPermissionBits)) {
    *error = UnsafeModeError(kBundleFolder, st.st_mode & kPermissionBits);
    return false;
  }
  if (!AddItem(bundle, kBundleFolder, st, found, error)) return false;
  std::error_code ec;
  // With no options set, the iterator does not descend into linked folders and reports a folder it
  // may not read as an error instead of skipping it.
  fs::recursive_directory_iterator it(bundle, fs::directory_options::none, ec);
  if (ec) {
    *error = "cannot read " + bundle.string() + ": " + ec.message();
    return false;
  }
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    // Computed from the text alone, without resolving links. The generic form separates with '/',
    // which the signature paths and the depth count in LinkStaysInside rely on.
    std::string relative = path.lexically_relative(bundle).generic_string();
    if (::lstat(path.c_str(), &st) != 0) {
      *error = "cannot read " + relative;
      return false;
    }
    unsigned mode = S_ISLNK(st.st_mode) ? 0 : st.st_mode & kPermissionBits;
    if (refuse_unsafe && IsUnsafeMode(mode)) {
      *error = UnsafeModeError(relative, mode);
      return false;
    }
    // Comes after the mode test, so signature items are held to it too. Skipping the folder's own
    // entry does not stop the descent, so its other contents are still visited.
    if (IsSignatureItem(relative)) continue;
    if (!AddItem(path, relative, st, found, error)) return false;
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop as if the
  // walk were complete. Without this test a partly read tree would pass for the whole bundle.
  if (ec) {
    *error = "cannot read " + bundle.string() + ": " + ec.message();
    return false;
  }
  return true;
}

// Hashes the files named by `paths` on a few threads; digests[i] is empty for a file
// that could not be read.
std::vector<std::string> HashFiles(const fs::path& bundle,
                                   const std::vector<const std::string*>& paths) {
  // Sized before the threads start: each writes only the slots whose index it drew, so the vector
  // needs no lock.
  std::vector<std::string> digests(paths.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic counter hands each index to one thread, and a thread busy with a large file does
    // not hold up the rest.
    for (size_t i = next++; i < paths.size(); i = next++) {
      digests[i] = Sha256OfFile(bundle / *paths[i], /*follow_links=*/false).value_or("");
    }
  };
  // Hashing from the page cache scales with the cores, and a check is mostly hashing.
  constexpr size_t kMaxThreads = 8;
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
  size_t threads = std::min<size_t>(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
  // One thread per 16 files: 15 files give one, 40 give two, and 128 or more can reach the limit
  // of eight.
  threads = std::min(threads, std::max<size_t>(1, paths.size() / 16));
  std::vector<std::thread> pool;
  // Starts at 1 because the calling thread does a share of the work itself.
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  // The threads hold references to this function's locals, so they must end before it returns.
  for (auto& thread : pool) thread.join();
  return digests;
}

// The manifest of what a walk found, with every file hashed.
std::optional<Manifest> Describe(const fs::path& bundle, const std::string& identifier,
                                 bool refuse_unsafe, std::string* error) {
  std::map<std::string, FoundItem> found;
  if (!WalkBundle(bundle, refuse_unsafe, &found, error)) return std::nullopt;
  // Points at the keys of `found`, which stay in place because the map is not changed again.
  std::vector<const std::string*> files;
  for (const auto& [path, item] : found) {
    if (item.kind == Kind::kFile) files.push_back(&path);
  }
  std::vector<std::string> digests = HashFiles(bundle, files);
  Manifest manifest;
  manifest.identifier = identifier;
  // Both loops go through the same map in the same order, so counting files alone finds the right
  // digest.
  size_t next_file = 0;
  for (const auto& [path, item] : found) {
    SealedItem sealed{item.kind, "", item.mode, item.link_target};
    if (item.kind == Kind::kFile) {
      sealed.sha256 = digests[next_file++];
      // Even an empty file has a 64-digit digest, so an empty string can only mean a failed read.
      if (sealed.sha256.empty()) {
        *error = "cannot read " + path;
        return std::nullopt;
      }
    }
    manifest.items.emplace(path, std::move(sealed));
  }
  return manifest;
}

// The first difference between what a walk found and the manifest; with
// `links_inside`, a link that leaves the bundle is a difference too.
std::string Differences(const fs::path& bundle, const std::map<std::string, FoundItem>& found,
                        const Manifest& manifest, bool links_inside) {
  // This pass finds items that are gone; the next, over what is on disk, finds items that were
  // added or changed.
  for (const auto& [path, sealed] : manifest.items) {
    if (!found.count(path)) return "sealed item missing: " + path;
  }
  std::vector<const std::string*> files;
  std::vector<const SealedItem*> expected;
  for (const auto& [path, item] : found) {
    auto sealed = manifest.items.find(path);
    if (sealed == manifest.items.end()) return "item added after signing: " + path;
    // Must precede the field comparisons, since kind decides which fields of an item mean
    // something.
    if (sealed->second.kind != item.kind) return "item changed kind: " + path;
    if (item.kind == Kind::kLink) {
      if (item.link_target != sealed->second.link_target) return "link changed: " + path;
      // Matching text is not enough for a seal: Describe records a link's text without judging
      // where it leads.
      if (links_inside && !LinkStaysInside(path, item.link_target))
        return "link leaves the bundle: " + path;
      continue;
    }
    if (item.mode != sealed->second.mode) {
      return "mode changed: " + path + " (" + Octal(sealed->second.mode) + " sealed, " +
             Octal(item.mode) + " now)";
    }
    if (item.kind == Kind::kFile) {
      files.push_back(&path);
      expected.push_back(&sealed->second);
    }
  }
  // Hashing is the costly step, so it waits until items, kinds, links and modes all agree.
  std::vector<std::string> digests = HashFiles(bundle, files);
  for (size_t i = 0; i < files.size(); ++i) {
    if (digests[i] != expected[i]->sha256) return "file modified: " + *files[i];
  }
  return "";
}

}  // namespace

// The mask is 07022: 0755 gives false, while 0775, 0757 and 04755 give true.
bool IsUnsafeMode(unsigned mode) {
  return (mode & (S_ISUID | S_ISGID | S_ISVTX | S_IWGRP | S_IWOTH)) != 0;
}

// Decides from the text alone, without touching the disk. A link at Contents/MacOS/tool has depth
// 2, so "../Helpers/tool" climbs to depth 1 and is accepted, while "../../../x" finds depth 0 at
// its third ".." and is refused.
bool LinkStaysInside(std::string_view link_path, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  // The folder that holds the link: the depth a leading run of ".." may climb.
  size_t depth = std::count(link_path.begin(), link_path.end(), '/');
  bool descending = false;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    std::string_view part = target.substr(start, end - start);
    start = end + 1;
    // Doubled or trailing slashes give empty parts; like ".", they move nowhere.
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." after a name could climb out through a linked folder; only a leading run
      // of ".." over real folders is accepted.
      if (descending || depth == 0) return false;
      --depth;
    } else {
      // Names may pass through other links in the bundle; Differences puts each of those through
      // this same test.
      descending = true;
    }
  }
  return true;
}

std::string Manifest::Serialize() const {
  // Created as objects rather than left null, so a bundle without links still writes an empty
  // object, which Parse requires. The library keeps keys sorted, so equal manifests give equal
  // text.
  nlohmann::json files = nlohmann::json::object();
  nlohmann::json folders = nlohmann::json::object();
  nlohmann::json links = nlohmann::json::object();
  for (const auto& [path, item] : items) {
    switch (item.kind) {
      case Kind::kFile:
        // JSON has no octal, so 0644 is written as 420.
        files[path] = {{"sha256", item.sha256}, {"mode", item.mode}};
        break;
      case Kind::kFolder:
        folders[path] = item.mode;
        break;
      case Kind::kLink:
        links[path] = item.link_target;
        break;
    }
  }
  nlohmann::json doc = {{"version", kManifestVersion},
                        {"identifier", identifier},
                        {"files", files},
                        {"folders", folders},
                        {"links", links}};
  // Throws when a path or link text is not valid UTF-8.
  return doc.dump();
}

std::optional<Manifest> Manifest::Parse(std::string_view text, std::string* error) {
  auto fail = [&](std::string reason) -> std::optional<Manifest> {
    if (error) *error = std::move(reason);
    return std::nullopt;
  };
  nlohmann::json doc = base::ParseOutsideJSON(text, "bundle seal");
  if (!doc.is_object()) return fail("the seal is not a JSON object");
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_number_integer())
    return fail("the seal has no format version");
  // Tested before the other fields, so a seal of another format gets this reason and not a
  // complaint about missing parts.
  if (*version != kManifestVersion) {
    return fail("the seal is of format " + version->dump() +
                ", which records no modes; sign the bundle again");
  }
  auto identifier = doc.find("identifier");
  auto files = doc.find("files");
  auto folders = doc.find("folders");
  auto links = doc.find("links");
  if (identifier == doc.end() || !identifier->is_string() || files == doc.end() ||
      !files->is_object() || folders == doc.end() || !folders->is_object() || links == doc.end() ||
      !links->is_object()) {
    return fail("the seal lacks its identifier, files, folders or links");
  }
  auto mode_of = [](const nlohmann::json& value) -> std::optional<unsigned> {
    // Negative numbers, fractions and strings are refused. The limit is applied to the 64-bit
    // value, since 4294967716 would narrow to 420 and pass for 0644.
    if (!value.is_number_unsigned() || value.get<uint64_t>() > kPermissionBits) return std::nullopt;
    return value.get<unsigned>();
  };
  Manifest manifest;
  manifest.identifier = identifier->get<std::string>();
  for (const auto& [path, entry] : files->items()) {
    if (!entry.is_object()) return fail("bad file entry: " + path);
    auto sha = entry.find("sha256");
    auto mode = entry.find("mode");
    if (sha == entry.end() || !sha->is_string() || mode == entry.end() || !mode_of(*mode)) {
      return fail("bad file entry: " + path);
    }
    manifest.items[path] = {Kind::kFile, sha->get<std::string>(), *mode_of(*mode), ""};
  }
  for (const auto& [path, mode] : folders->items()) {
    // A path may have only one kind; without the count test a folder entry would overwrite a file
    // entry and drop its digest.
    if (!mode_of(mode) || manifest.items.count(path)) return fail("bad folder entry: " + path);
    manifest.items[path] = {Kind::kFolder, "", *mode_of(mode), ""};
  }
  for (const auto& [path, target] : links->items()) {
    if (!target.is_string() || manifest.items.count(path)) return fail("bad link entry: " + path);
    manifest.items[path] = {Kind::kLink, "", 0, target.get<std::string>()};
  }
  return manifest;
}

std::optional<Manifest> SealBundle(const fs::path& bundle, const std::string& identifier,
                                   std::string* error) {
  return Describe(bundle, identifier, /*refuse_unsafe=*/true, error);
}

std::optional<Manifest> DescribeBundle(const fs::path& bundle, std::string* error) {
  // The identifier stays empty because CompareBundle does not look at it.
  return Describe(bundle, "", /*refuse_unsafe=*/false, error);
}

std::string CheckBundleSeal(const fs::path& bundle, const Manifest& manifest) {
  // Parse accepts any mode up to 07777, so unsafe ones in the manifest are refused here, before
  // the disk is read.
  for (const auto& [path, item] : manifest.items) {
    if (IsUnsafeMode(item.mode)) return "the seal names an " + UnsafeModeError(path, item.mode);
  }
  std::string error;
  std::map<std::string, FoundItem> found;
  if (!WalkBundle(bundle, /*refuse_unsafe=*/true, &found, &error)) return error;
  return Differences(bundle, found, manifest, /*links_inside=*/true);
}

std::string CompareBundle(const fs::path& bundle, const Manifest& description) {
  std::string error;
  std::map<std::string, FoundItem> found;
  // Unsafe modes are let through so that an item already unsafe when described still matches, and
  // one that became so is reported as a changed mode.
  if (!WalkBundle(bundle, /*refuse_unsafe=*/false, &found, &error)) return error;
  return Differences(bundle, found, description, /*links_inside=*/false);
}

}  // namespace security
