// What ties the installer to the disk image it runs from: a read-only file-system image
// attached through a loop device and mounted, with the installer bundle "Open nuv.app"
// at its root. The installer finds that image, and ejects it (unmounts the volume and
// detaches the loop device) through a detached script once it has quit.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace NuvInstaller {

namespace fs = std::filesystem;

// The identity of the installer's disk image.
struct Image {
  std::string device;  // the device node of the mounted volume
  std::string uuid;    // that volume's UUID
  bool operator==(const Image&) const = default;
};

namespace Handoff {

// The Info.plist key whose equal values tie an installer to its image.
inline constexpr char kImageStampKey[] = "NuvImageStamp";
inline constexpr char kInstallerName[] = "Open nuv.app";

// The image the installer runs from, or none.
std::optional<Image> sourceImage();

// Starts the eject script for the image and returns at once.
void ejectAfterExit(const std::string& device, const std::string& uuid);

// Runs a tool with standard error on the null device; its standard output parsed as a
// dictionary (the block-device tools here print JSON), or none when it cannot start,
// exits with another status than 0 or prints something else.
std::optional<nlohmann::json> runPropertyListTool(const std::string& tool,
                                                  const std::vector<std::string>& arguments);

// The UUID of the volume mounted at `mountPoint`; none when it cannot be read.
std::optional<std::string> volumeUUID(const fs::path& mountPoint);

// The choice of sourceImage from the block-device listing (lsblk's JSON), for the
// installer bundle at `bundle` carrying `stamp`.
std::optional<Image> pickImage(
    const nlohmann::json& listing, const std::string& stamp, const fs::path& bundle,
    const std::function<std::optional<std::string>(const fs::path&)>& uuidOf);

// The text of the eject script; its arguments are $1 the installer's process id, $2
// the device and $3 the volume UUID.
const char* ejectScript();

}  // namespace Handoff
}  // namespace NuvInstaller
