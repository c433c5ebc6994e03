// Where a download's bytes live: Chromium writes each download into the engine's private
// staging folder under its own id, and the finished file moves to the folder the owner
// chose. The move never follows a link, never replaces an existing file and leaves no
// half-written file behind.
#pragma once

#include <optional>
#include <string>

namespace nc {

// Empties and makes "<root>/nuv-downloads" as a private folder (mode 0700) and returns its
// path; "" with an error logged when it cannot be made or is no private folder.
std::string MakeDownloadStaging(const std::string& root);
// The staging folder inside the data root (or the temporary folder), made on first use;
// "" when it could not be made, and then downloads are refused.
std::string DownloadStaging();
// The staged file of the download with Chromium id `guid`; "" without a staging folder.
std::string StagedFile(const std::string& guid);
// Removes what Chromium wrote for the download, finished or not.
void RemoveStaged(const std::string& guid);

// True when `path` can take a download now: absolute, a file name in a folder reached
// without links that this process can write, and nothing by that name yet.
bool DestinationUsable(const std::string& path);
// Moves `staged` to `destination`; none on success, else the reason. The staged file is
// gone either way.
std::optional<std::string> MoveIntoPlace(const std::string& staged, const std::string& destination);

}  // namespace nc
