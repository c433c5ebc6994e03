/*
 * Builds a disk image with shell commands and ties its loop device and mount to one object. The
 * constructor runs mkfs, losetup and mount in that order and stops at the first failure, which
 * leaves mounted_ false. The destructor first asks whether the device is still attached, since it
 * may have been detached meanwhile.
 */
#include "installer/testing/loop_image.h"

#include <cstdio>
#include <cstdlib>

namespace NuvInstaller::Testing {
namespace {

std::string Quoted(const std::string& text) {
  std::string out = "'";
  // Inside single quotes only the quote itself is special: it closes the string, adds an escaped
  // quote and reopens, so it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str());
}

std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
  char buffer[256];
  while (pipe && std::fgets(buffer, sizeof(buffer), pipe)) out += buffer;
  if (pipe) ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

LoopImage::LoopImage(const std::filesystem::path& content, const std::filesystem::path& image,
                     const std::filesystem::path& mount, const std::string& uuid, int megabytes)
    : mount_(mount) {
  std::filesystem::create_directories(mount_);
  if (Shell("/usr/sbin/mkfs.ext4 -q -d " + Quoted(content) + " -U " + Quoted(uuid) + " " +
            Quoted(image) + " " + std::to_string(megabytes) + "M") != 0) {
    return;
  }
  device_ = Output("/usr/sbin/losetup -f --show -r " + Quoted(image));
  if (device_.empty()) return;
  mounted_ = Shell("/usr/bin/mount -o ro " + Quoted(device_) + " " + Quoted(mount_)) == 0;
}

LoopImage::~LoopImage() {
  if (attached()) {
    Shell("/usr/bin/umount " + Quoted(mount_));
    Shell("/usr/sbin/losetup -d " + Quoted(device_));
  }
}

bool LoopImage::attached() const {
  if (device_.empty()) return false;
  // Output strips the last newline; putting it back lets whole names match, so /dev/loop1 is not
  // found in /dev/loop10.
  std::string names = Output("/usr/sbin/losetup -n -O NAME -l") + "\n";
  return names.find(device_ + "\n") != std::string::npos;
}

}  // namespace NuvInstaller::Testing
