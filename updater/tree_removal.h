// Removing a folder tree that this user made, whatever the modes inside it say.
#pragma once

#include <filesystem>
#include <string>

namespace NuvUpdate {

// Removes `path` and everything below it without following links. A folder of this
// user that cannot be listed or changed (mode 0500, 0000) is first given its owner's
// full rights. The walk keeps one open folder per level only for the first levels and
// finds deeper parents again through "..", checked by device and inode, so neither the
// depth of the tree nor the length of its paths makes an item dearer to remove.
// Returns "" once nothing is left (or nothing was there), else what stayed and why;
// whatever can be removed is removed all the same.
std::string removeTree(const std::filesystem::path& path);

}  // namespace NuvUpdate
