#include "engine/extensions/management.h"

#include <sys/stat.h>

#include "engine/extensions/control_tab.h"
#include "engine/extensions/tab_extensions.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

bool IsExistingAbsoluteFolder(const std::string& path) {
  struct stat info;
  return !path.empty() && path[0] == '/' && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

void ExtensionLoad(Tab& tab, const Json& params, const std::string& id) {
  std::string path = S(params, "path");
  if (!IsExistingAbsoluteFolder(path)) {
    return ReplyError(id, "Extension path must be an existing absolute directory");
  }
  if (!IsControlTab(tab)) {
    return ReplyError(id, "Use a chrome://extensions/ management tab in the target profile");
  }
  TabExtensions& record = ExtensionsOf(tab);
  if (record.loadPending) return ReplyError(id, "An extension load is already pending");
  CefRefPtr<CefRequestContext> context = tab.browser->GetHost()->GetRequestContext();
  if (!context)
    return ReplyError(id, "Use a chrome://extensions/ management tab in the target profile");
  record.loadPending = true;
  std::string key = tab.key;
  // Chromium's Extensions domain loads the folder itself: no folder chooser to answer.
  context->LoadUnpackedExtension(path,
                                 [key, id](const std::string& loaded, const std::string& error) {
                                   auto found = tabs.find(key);
                                   if (found != tabs.end())
                                     ExtensionsOf(found->second).loadPending = false;
                                   if (loaded.empty()) return ReplyError(id, error);
                                   Reply(id, true);
                                 });
}

}  // namespace nc
