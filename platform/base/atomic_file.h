// Replacing a file whole: the bytes go to a fresh temporary file in the same folder,
// which is flushed to disk and then renamed over the old file, and the folder is synced
// so that the rename itself survives a crash. A reader therefore sees the old file or
// the new one, never a mixture, and a failed write leaves the old file as it was.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace base {

// What a replacement did. `failed` names the step that failed and `error` its errno;
// the temporary file is gone after every failure.
struct FileReplacement {
  enum class Step {
    kDone,        // the new file is in place and on disk
    kFolder,      // the folder could not be opened
    kCreate,      // no temporary file could be created
    kWrite,       // writing, setting the mode or flushing the temporary file failed
    kRename,      // the temporary file could not take the file's name
    kSyncFolder,  // the new file is in place, but the folder was not synced
  };
  Step failed = Step::kDone;
  int error = 0;
  std::string temporary;  // the temporary file's name inside the folder, once made

  explicit operator bool() const { return failed == Step::kDone; }
};

// Replaces `name` in the folder open as `folder` with `bytes`, file mode `mode` (the
// process's file-creation mask does not narrow it). Links are never followed: a link
// under `name` is replaced, not written through. With `written`, receives the new
// file's status.
FileReplacement ReplaceFileAt(int folder, const std::string& name, std::string_view bytes,
                              mode_t mode = 0600, struct stat* written = nullptr);

// The same for a path: its folder is opened as the path names it.
FileReplacement ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode = 0600);

}  // namespace base
