// The seal of a bundle: the SHA-256 of every file below it and the target of every
// symbolic link, keyed by the item's path relative to the bundle. The bundle's own
// signature folder (Contents/_CodeSignature) is the only thing left out; nested bundles
// are sealed as ordinary items of the outer one.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace security {

// Where a bundle keeps its seal and the signature over it.
inline constexpr char kSignatureFolder[] = "Contents/_CodeSignature";
inline constexpr char kManifestFile[] = "Contents/_CodeSignature/CodeResources";
inline constexpr char kSignatureFile[] = "Contents/_CodeSignature/CodeSignature";
// The notary's ticket, stapled after signing: a signature over the same seal.
inline constexpr char kTicketFile[] = "Contents/_CodeSignature/Ticket";

struct SealedItem {
  enum class Kind { kFile, kLink };
  Kind kind = Kind::kFile;
  std::string sha256;       // files: lowercase hex digest of the contents
  bool executable = false;  // files: the owner may execute it
  std::string link_target;  // links: the link's text, never followed
  bool operator==(const SealedItem&) const = default;
};

struct Manifest {
  std::string identifier;                     // the bundle identifier the seal was made for
  std::map<std::string, SealedItem> items;    // relative path -> item

  std::string Serialize() const;
  static std::optional<Manifest> Parse(std::string_view text);
};

// Seals the bundle as it is on disk. Fails (with a reason in *error) on unreadable
// items and on anything that is neither a file, a folder nor a symbolic link.
std::optional<Manifest> SealBundle(const std::filesystem::path& bundle,
                                   const std::string& identifier, std::string* error);

// Checks that the bundle on disk is exactly what the manifest seals: the same items, no
// others, the same digests, modes and link texts, and every link resolving inside the
// bundle. Files are hashed in streaming fashion on a few threads. Returns an empty
// string when the bundle matches, else the first difference found.
std::string CheckBundleSeal(const std::filesystem::path& bundle, const Manifest& manifest);

// True when a link stored at `link_path` (relative to the bundle) with the text `target`
// resolves to a place inside the bundle without leaving it on the way.
bool LinkStaysInside(std::string_view link_path, std::string_view target);

}  // namespace security
