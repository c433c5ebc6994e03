/*
 * Finds the mounted, read-only loop image the running installer came from and starts a shell
 * script that unmounts and detaches it once the installer has exited. sourceImage takes the stamp
 * from the installer's own bundle, gets the lsblk listing through runPropertyListTool and hands
 * both to pickImage, which compares the stamp in each candidate volume and asks volumeUUID for its
 * UUID. The device and UUID found there become the arguments of ejectAfterExit, whose script
 * checks the UUID again before it touches the device. No state is kept between calls.
 */
#include "installer/handoff/handoff.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "store/main_bundle.h"
#include "store/property_list.h"

namespace NuvInstaller::Handoff {
namespace {

constexpr char kListTool[] = "/usr/bin/lsblk";

// A missing file, an unparsable one, an absent key and a value that is not a string all give
// nullopt, which never equals a stamp, so pickImage passes over that volume.
std::optional<std::string> StampOf(const fs::path& info_plist) {
  std::ifstream in(info_plist, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto info = NuvStore::PropertyList::parseDictionary(bytes.str());
  if (!info) return std::nullopt;
  auto stamp = info->find(kImageStampKey);
  if (stamp == info->end() || !stamp->second.string()) return std::nullopt;
  return *stamp->second.string();
}

// Falls back to the path as given when it cannot be resolved, for instance because it does not
// exist.
fs::path Resolved(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved;
}

bool Contains(const std::vector<fs::path::string_type>& components, const std::string& name) {
  for (const auto& component : components) {
    if (component == name) return true;
  }
  return false;
}

// The volumes of one image: the loop device itself and its partitions.
void CollectEntities(const nlohmann::json& device, std::vector<const nlohmann::json*>* entities) {
  entities->push_back(&device);
  auto children = device.find("children");
  if (children != device.end() && children->is_array()) {
    for (const auto& child : *children) {
      if (child.is_object()) CollectEntities(child, entities);
    }
  }
}

std::optional<std::string> StringField(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The device node of a block device number, from sysfs.
std::optional<std::string> DeviceNode(dev_t device) {
  // Device number 7:1, for example, is looked up in /sys/dev/block/7:1/uevent, where the line
  // DEVNAME=loop1 gives /dev/loop1.
  std::ifstream in("/sys/dev/block/" + std::to_string(major(device)) + ":" +
                   std::to_string(minor(device)) + "/uevent");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("DEVNAME=", 0) == 0) return "/dev/" + line.substr(8);
  }
  return std::nullopt;
}

}  // namespace

std::optional<nlohmann::json> runPropertyListTool(const std::string& tool,
                                                  const std::vector<std::string>& arguments) {
  int out[2];
  // Both ends close on exec; the copy that dup2 makes as descriptor 1 does not, so the tool keeps
  // just its standard output.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // argv points into these strings, so the vector must be complete before the pointers are taken
  // and must outlive the spawn.
  std::vector<std::string> words = {tool};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // No search through PATH happens here, so `tool` has to be a path. The result is the error
  // number itself, not -1 with errno.
  int error = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent's write end has to be closed before reading, or the loop below would never see the
  // end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (error != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  // The pipe is drained before waitpid: a tool that prints more than the pipe holds would
  // otherwise block and never exit.
  std::string output;
  char buffer[8192];
  while (true) {
    ssize_t got = ::read(out[0], buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<size_t>(got));
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  auto parsed = nlohmann::json::parse(output, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
  return parsed;
}

std::optional<std::string> volumeUUID(const fs::path& mountPoint) {
  struct stat info;
  if (::stat(mountPoint.c_str(), &info) != 0) return std::nullopt;
  // A file system that does not sit directly on a block device has no sysfs entry for its number,
  // which ends the search here.
  auto device = DeviceNode(info.st_dev);
  if (!device) return std::nullopt;
  // The device manager's links name the UUID without reading the device.
  std::error_code ec;
  for (const auto& link : fs::directory_iterator("/dev/disk/by-uuid", ec)) {
    struct stat target;
    // stat follows the link, so st_rdev is the number of the device it leads to, comparable with
    // the st_dev of the mounted volume.
    if (::stat(link.path().c_str(), &target) == 0 && S_ISBLK(target.st_mode) &&
        target.st_rdev == info.st_dev) {
      return link.path().filename().string();
    }
  }
  // Without them, read the volume's superblock (this needs read access to the device).
  blkid_probe probe = blkid_new_probe_from_filename(device->c_str());
  if (!probe) return std::nullopt;
  std::optional<std::string> uuid;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
  const char* value = nullptr;
  // Zero means exactly one match; nothing found or an ambiguous result leaves the UUID empty.
  if (blkid_do_safeprobe(probe) == 0 &&
      blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 && value) {
    // The value belongs to the probe, so it is copied before the probe is freed.
    uuid = value;
  }
  blkid_free_probe(probe);
  return uuid;
}

std::optional<Image> pickImage(
    const nlohmann::json& listing, const std::string& stamp, const fs::path& bundle,
    const std::function<std::optional<std::string>(const fs::path&)>& uuidOf) {
  auto devices = listing.find("blockdevices");
  if (devices == listing.end() || !devices->is_array()) return std::nullopt;
  struct Candidate {
    std::string mount;
    Image image;
  };
  std::vector<Candidate> candidates;
  for (const auto& device : *devices) {
    // Disk images are loop devices attached read-only.
    if (!device.is_object() || StringField(device, "type") != "loop") continue;
    auto read_only = device.find("ro");
    if (read_only == device.end() || !read_only->is_boolean() || !read_only->get<bool>()) continue;
    std::vector<const nlohmann::json*> entities, mounted;
    CollectEntities(device, &entities);
    for (const nlohmann::json* entity : entities) {
      if (StringField(*entity, "mountpoint")) mounted.push_back(entity);
    }
    // With two mounted volumes it would be unclear which one to eject, and with none there is no
    // bundle to inspect.
    if (mounted.size() != 1) continue;
    auto node = StringField(*mounted[0], "path");
    if (!node) continue;
    fs::path mount = Resolved(*StringField(*mounted[0], "mountpoint"));
    if (StampOf(mount / kInstallerName / "Contents/Info.plist") != stamp) continue;
    // Asked last, since it may have to read the device; an image without a UUID is dropped because
    // the eject script could not recognize it.
    auto uuid = uuidOf(mount);
    if (!uuid || uuid->empty()) continue;
    candidates.push_back({mount.string(), {*node, *uuid}});
  }
  const std::string path = Resolved(bundle).string();
  // The added slash keeps /Volumes/Nuv from matching a bundle in "/Volumes/Nuv 1". Both sides were
  // resolved, so symbolic links do not hide a match.
  for (const Candidate& candidate : candidates) {
    if (path.rfind(candidate.mount + "/", 0) == 0) return candidate.image;
  }
  // A translocated bundle runs from a path outside the mount, so no prefix can match; the stamp
  // alone decides, and only if a single candidate carries it.
  std::vector<fs::path::string_type> components(bundle.begin(), bundle.end());
  if (Contains(components, "AppTranslocation") && candidates.size() == 1)
    return candidates[0].image;
  return std::nullopt;
}

std::optional<Image> sourceImage() {
  const NuvStore::MainBundle& own = NuvStore::MainBundle::get();
  auto stamp = own.infoString(kImageStampKey);
  if (!stamp) return std::nullopt;
  auto listing = runPropertyListTool(kListTool, {"--json", "--output", "PATH,TYPE,RO,MOUNTPOINT"});
  if (!listing) return std::nullopt;
  return pickImage(*listing, *stamp, own.path(), volumeUUID);
}

const char* ejectScript() {
  // Polls the installer's process up to 100 times, 0.1 s apart, and gives up after about 10 s. A
  // partition such as /dev/loop0p1 is unmounted itself, but the loop device above it is detached.
  // Each of the three attempts rereads the UUID first, because the node may by then belong to
  // another image. The findmnt test lets a later attempt go on to losetup when an earlier one had
  // already unmounted the volume.
  return R"SH(
checks=0
while /bin/kill -0 "$1" 2>/dev/null; do
  checks=$((checks + 1))
  [ "$checks" -ge 100 ] && exit 0
  sleep 0.1
done
sleep 0.25
whole="$2"
parent=$(/usr/bin/lsblk -no PKNAME "$2" 2>/dev/null)
[ -n "$parent" ] && whole="/dev/$parent"
attempt=0
while [ "$attempt" -lt 3 ]; do
  attempt=$((attempt + 1))
  uuid=$(/usr/sbin/blkid -p -o value -s UUID "$2" 2>/dev/null)
  [ "$uuid" = "$3" ] || exit 0
  if { ! /usr/bin/findmnt -rn -S "$2" >/dev/null 2>&1 || /usr/bin/umount -A "$2" >/dev/null 2>&1; } &&
     /usr/sbin/losetup -d "$whole" >/dev/null 2>&1; then
    exit 0
  fi
  sleep 0.5
done
)SH";
}

void ejectAfterExit(const std::string& device, const std::string& uuid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A working directory inside the image would keep the volume busy and make umount fail.
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session, so that it outlives the installer and whatever ends its group.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  // The script waits for this very process, so the installer should quit soon after the call,
  // before the script's 10 s run out.
  std::string pid = std::to_string(::getpid());
  // The word after the script text becomes $0, which makes the process id $1, the device $2 and
  // the UUID $3.
  const char* argv[] = {"/bin/sh",   "-c",           ejectScript(), "nuv-eject",
                        pid.c_str(), device.c_str(), uuid.c_str(),  nullptr};
  pid_t child = 0;
  ::posix_spawn(&child, "/bin/sh", &actions, &attributes, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
}

}  // namespace NuvInstaller::Handoff
