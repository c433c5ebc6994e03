#include "platform/security/bundle_manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/security/sha256_file.h"

namespace security {
namespace {

namespace fs = std::filesystem;

constexpr int kManifestVersion = 1;

// One item found on disk while walking a bundle.
struct FoundItem {
  SealedItem::Kind kind;
  bool executable = false;
  std::string link_target;
};

// The signature folder itself and the files of the signature and the notary's ticket
// are not sealed; anything else that appears there is an ordinary item and fails the
// seal.
bool IsSignatureItem(const std::string& relative) {
  return relative == kSignatureFolder || relative == kManifestFile || relative == kSignatureFile ||
         relative == kTicketFile;
}

// Lists every file and link below the bundle (folders are only walked through), keyed by
// relative path. Links are never followed.
bool WalkBundle(const fs::path& bundle, std::map<std::string, FoundItem>* found,
                std::string* error) {
  std::error_code ec;
  fs::recursive_directory_iterator it(bundle, fs::directory_options::none, ec);
  if (ec) {
    *error = "cannot read " + bundle.string() + ": " + ec.message();
    return false;
  }
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::string relative = entry.path().lexically_relative(bundle).generic_string();
    if (IsSignatureItem(relative)) continue;
    struct stat st;
    if (::lstat(entry.path().c_str(), &st) != 0) {
      *error = "cannot read " + relative;
      return false;
    }
    if (S_ISDIR(st.st_mode)) continue;
    FoundItem item;
    if (S_ISREG(st.st_mode)) {
      item.kind = SealedItem::Kind::kFile;
      item.executable = (st.st_mode & S_IXUSR) != 0;
    } else if (S_ISLNK(st.st_mode)) {
      item.kind = SealedItem::Kind::kLink;
      item.link_target = fs::read_symlink(entry.path(), ec).string();
      if (ec) {
        *error = "cannot read link " + relative;
        return false;
      }
    } else {
      *error = "not a file, folder or link: " + relative;
      return false;
    }
    found->emplace(std::move(relative), std::move(item));
  }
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
  std::vector<std::string> digests(paths.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < paths.size(); i = next++) {
      digests[i] = Sha256OfFile(bundle / *paths[i], /*follow_links=*/false).value_or("");
    }
  };
  // Hashing from the page cache scales with the cores, and a check is mostly hashing.
  constexpr size_t kMaxThreads = 8;
  size_t threads = std::min<size_t>(kMaxThreads, std::max(1u, std::thread::hardware_concurrency()));
  threads = std::min(threads, std::max<size_t>(1, paths.size() / 16));
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& thread : pool) thread.join();
  return digests;
}

}  // namespace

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
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." after a name could climb out through a linked folder; only a leading run
      // of ".." over real folders is accepted.
      if (descending || depth == 0) return false;
      --depth;
    } else {
      descending = true;
    }
  }
  return true;
}

std::string Manifest::Serialize() const {
  nlohmann::json files = nlohmann::json::object();
  nlohmann::json links = nlohmann::json::object();
  for (const auto& [path, item] : items) {
    if (item.kind == SealedItem::Kind::kFile) {
      files[path] = {{"sha256", item.sha256}, {"exec", item.executable}};
    } else {
      links[path] = item.link_target;
    }
  }
  nlohmann::json doc = {{"version", kManifestVersion},
                        {"identifier", identifier},
                        {"files", files},
                        {"links", links}};
  return doc.dump();
}

std::optional<Manifest> Manifest::Parse(std::string_view text) {
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object() || doc.value("version", 0) != kManifestVersion) return std::nullopt;
  auto identifier = doc.find("identifier");
  auto files = doc.find("files");
  auto links = doc.find("links");
  if (identifier == doc.end() || !identifier->is_string() || files == doc.end() ||
      !files->is_object() || links == doc.end() || !links->is_object()) {
    return std::nullopt;
  }
  Manifest manifest;
  manifest.identifier = identifier->get<std::string>();
  for (const auto& [path, entry] : files->items()) {
    if (!entry.is_object()) return std::nullopt;
    auto sha = entry.find("sha256");
    auto exec = entry.find("exec");
    if (sha == entry.end() || !sha->is_string() || exec == entry.end() || !exec->is_boolean()) {
      return std::nullopt;
    }
    manifest.items[path] = {SealedItem::Kind::kFile, sha->get<std::string>(), exec->get<bool>(), ""};
  }
  for (const auto& [path, target] : links->items()) {
    if (!target.is_string() || manifest.items.count(path)) return std::nullopt;
    manifest.items[path] = {SealedItem::Kind::kLink, "", false, target.get<std::string>()};
  }
  return manifest;
}

std::optional<Manifest> SealBundle(const fs::path& bundle, const std::string& identifier,
                                   std::string* error) {
  std::map<std::string, FoundItem> found;
  if (!WalkBundle(bundle, &found, error)) return std::nullopt;
  std::vector<const std::string*> files;
  for (const auto& [path, item] : found) {
    if (item.kind == SealedItem::Kind::kFile) files.push_back(&path);
  }
  std::vector<std::string> digests = HashFiles(bundle, files);
  Manifest manifest;
  manifest.identifier = identifier;
  size_t next_file = 0;
  for (const auto& [path, item] : found) {
    SealedItem sealed{item.kind, "", item.executable, item.link_target};
    if (item.kind == SealedItem::Kind::kFile) {
      sealed.sha256 = digests[next_file++];
      if (sealed.sha256.empty()) {
        *error = "cannot read " + path;
        return std::nullopt;
      }
    }
    manifest.items.emplace(path, std::move(sealed));
  }
  return manifest;
}

std::string CheckBundleSeal(const fs::path& bundle, const Manifest& manifest) {
  std::string error;
  std::map<std::string, FoundItem> found;
  if (!WalkBundle(bundle, &found, &error)) return error;
  for (const auto& [path, sealed] : manifest.items) {
    if (!found.count(path)) return "sealed item missing: " + path;
  }
  std::vector<const std::string*> files;
  std::vector<const SealedItem*> expected;
  for (const auto& [path, item] : found) {
    auto sealed = manifest.items.find(path);
    if (sealed == manifest.items.end()) return "item added after signing: " + path;
    if (sealed->second.kind != item.kind) return "item changed kind: " + path;
    if (item.kind == SealedItem::Kind::kLink) {
      if (item.link_target != sealed->second.link_target) return "link changed: " + path;
      if (!LinkStaysInside(path, item.link_target)) return "link leaves the bundle: " + path;
      continue;
    }
    if (item.executable != sealed->second.executable) return "mode changed: " + path;
    files.push_back(&path);
    expected.push_back(&sealed->second);
  }
  std::vector<std::string> digests = HashFiles(bundle, files);
  for (size_t i = 0; i < files.size(); ++i) {
    if (digests[i] != expected[i]->sha256) return "file modified: " + *files[i];
  }
  return "";
}

}  // namespace security
