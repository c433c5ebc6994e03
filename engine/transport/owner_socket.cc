/*
 * Creates the listening end of a local socket and asks the kernel which user is at the other end
 * of a connection. The parent folder and then the path's form are checked before any socket
 * exists, so a refused path leaves nothing to undo. Later failures report through `why` and close
 * the descriptor.
 */
#include "engine/transport/owner_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/folders.h"

namespace nc {
namespace {

// "/run/nc/s" gives "/run/nc" and "/s" gives "/". A bare "s" gives an empty string, which the
// caller treats as a missing folder.
std::string ParentFolder(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The folder must be a real folder (not a link to one), ours, and closed to everyone else,
// so no other user can reach the socket or swap it underneath us.
bool CheckParentFolder(const std::string& path, std::string* why) {
  std::string parent = ParentFolder(path);
  switch (parent.empty() ? base::PrivateFolder::kMissing : base::CheckPrivateFolder(parent)) {
    case base::PrivateFolder::kPrivate:
      return true;
    case base::PrivateFolder::kMissing:
      *why = "socket folder missing";
      return false;
    case base::PrivateFolder::kNotFolder:
      *why = "socket folder is not a folder";
      return false;
    case base::PrivateFolder::kOtherOwner:
      *why = "socket folder belongs to another user";
      return false;
    case base::PrivateFolder::kOpenToOthers:
      *why = "socket folder is open to group or others";
      return false;
  }
  return false;
}

// Reads errno, so call it before any cleanup such as close, which may overwrite the value.
std::string Failed(const char* step) { return std::string(step) + ": " + strerror(errno); }

}  // namespace

int ListenOnOwnerSocket(const std::string& path, std::string* why) {
  if (!CheckParentFolder(path, why)) return -1;
  // A zero byte inside the path would end the name early at bind, away from the folder just
  // checked.
  if (path.empty() || path.size() > kMaxSocketPath || path.find('\0') != std::string::npos) {
    *why = "socket path empty or too long";
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = Failed("socket");
    return -1;
  }
  sockaddr_un address;
  memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  memcpy(address.sun_path, path.data(), path.size());
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    *why = Failed("bind");
    close(fd);
    return -1;
  }
  // Connecting is refused until listen succeeds, so no client gets in under the mode the umask
  // left.
  if (chmod(path.c_str(), 0600) != 0 || listen(fd, 1) != 0) {
    *why = Failed("chmod or listen");
    close(fd);
    unlink(path.c_str());
    return -1;
  }
  return fd;
}

bool PeerUserId(int fd, uid_t* uid) {
  ucred credentials;
  socklen_t size = sizeof(credentials);
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof(credentials)) {
    return false;
  }
  *uid = credentials.uid;
  return true;
}

}  // namespace nc
