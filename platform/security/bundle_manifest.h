// The seal of a bundle: every folder, file and symbolic link below it (the bundle's own
// folder included, as "."), keyed by the item's path relative to the bundle. Files are
// sealed with the SHA-256 of their contents and their mode, folders with their mode,
// links with their text. The bundle's own signature folder (Contents/_CodeSignature) is
// the only thing left out; nested bundles are sealed as ordinary items of the outer one.
//
// A sealed mode is never setuid, setgid, sticky, group-writable or world-writable: such
// items cannot be sealed and always break a seal.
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

// The format a seal is written in. Format 1 recorded only the owner's execute bit and no
// folders; such seals are refused (the bundle has to be signed again).
inline constexpr int kManifestVersion = 2;

struct SealedItem {
  enum class Kind { kFile, kLink, kFolder };
  Kind kind = Kind::kFile;
  std::string sha256;       // files: lowercase hex digest of the contents
  unsigned mode = 0;        // files and folders: the permission bits (mode & 07777)
  std::string link_target;  // links: the link's text, never followed
  bool operator==(const SealedItem&) const = default;
};

struct Manifest {
  std::string identifier;                   // the bundle identifier the seal was made for
  std::map<std::string, SealedItem> items;  // relative path -> item

  std::string Serialize() const;
  // None for text that is not a seal of the current format; *error (optional) says why.
  static std::optional<Manifest> Parse(std::string_view text, std::string* error = nullptr);
};

// Mode bits that let someone other than the owner change an item, or that run it with
// other rights: setuid, setgid, sticky, group-writable and world-writable.
bool IsUnsafeMode(unsigned mode);

// Seals the bundle as it is on disk. Fails (with a reason in *error) on unreadable
// items, on anything that is neither a file, a folder nor a symbolic link, and on
// items of an unsafe mode.
std::optional<Manifest> SealBundle(const std::filesystem::path& bundle,
                                   const std::string& identifier, std::string* error);

// Describes the bundle as it is on disk in the same form, unsafe modes included: a
// snapshot to compare the bundle with later (CompareBundle), not a seal.
std::optional<Manifest> DescribeBundle(const std::filesystem::path& bundle, std::string* error);

// Checks that the bundle on disk is exactly what the manifest seals: the same items, no
// others, the same digests, modes and link texts, no unsafe mode anywhere and every
// link resolving inside the bundle. Files are hashed in streaming fashion on a few
// threads. Returns an empty string when the bundle matches, else the first difference.
std::string CheckBundleSeal(const std::filesystem::path& bundle, const Manifest& manifest);

// The first difference between the bundle on disk and a description of it (items,
// digests, modes and link texts), or an empty string when there is none.
std::string CompareBundle(const std::filesystem::path& bundle, const Manifest& description);

// True when a link stored at `link_path` (relative to the bundle) with the text `target`
// resolves to a place inside the bundle without leaving it on the way.
bool LinkStaysInside(std::string_view link_path, std::string_view target);

}  // namespace security
