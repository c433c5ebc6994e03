// A disk image for tests: an ext4 file system made from a folder, attached read-only
// through a loop device and mounted. ready() is false where this machine cannot attach
// or mount loop devices (tests then say so and skip).
#pragma once

#include <filesystem>
#include <string>

namespace NuvInstaller::Testing {

class LoopImage {
 public:
  LoopImage(const std::filesystem::path& content, const std::filesystem::path& image,
            const std::filesystem::path& mount, const std::string& uuid, int megabytes = 16);
  ~LoopImage();
  bool ready() const { return mounted_; }
  // The loop device is still attached.
  bool attached() const;
  const std::string& device() const { return device_; }
  const std::filesystem::path& mount() const { return mount_; }

 private:
  std::filesystem::path mount_;
  std::string device_;
  bool mounted_ = false;
};

}  // namespace NuvInstaller::Testing
