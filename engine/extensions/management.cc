#include "engine/extensions/management.h"

#include <sys/stat.h>

#include "engine/base/request_clock.h"
#include "engine/extensions/control_tab.h"
#include "engine/extensions/extension_files.h"
#include "engine/extensions/management_scripts.h"
#include "engine/extensions/tab_extensions.h"
#include "engine/owner/owner_state.h"
#include "engine/owner/reply.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

bool IsExistingAbsoluteFolder(const std::string& path) {
  struct stat info;
  return !path.empty() && path[0] == '/' && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Removes the extension once the page has recorded the removal, then marks the record
// done in the page. Chromium's own removal from this page always waits for its
// confirmation dialog, which a headless browser never shows; the owner confirmed instead.
void StartRemoval(Tab& tab, const std::string& extension) {
  CefRefPtr<CefRequestContext> context = tab.browser->GetHost()->GetRequestContext();
  std::string key = tab.key;
  auto finished = [key, extension](const std::string& error) {
    Tab* found = FindTab(key);
    if (!found || !IsControlTab(*found)) return;
    Eval(*found, RemovalDoneScript(extension, error), 0, Ignore);
  };
  if (!context) return finished("Use a chrome://extensions management tab in the target profile");
  context->UninstallExtension(extension, finished);
}

// Checks the request, then evaluates its script in the page's main world and replies
// with the script's value (null when none) or its error.
void RunManagementScript(Tab& tab, const std::string& method, const Json& params,
                         const std::string& id) {
  if (!IsControlTab(tab)) {
    return ReplyError(id, "Use a chrome://extensions management tab in the target profile");
  }
  std::string error;
  std::optional<std::string> script = ExtensionExpression(method, params, error);
  if (!script) return ReplyError(id, error);
  // Chromium asks for a user gesture before it removes or turns on an extension.
  bool gesture = method == "extension.remove" ||
                 (method == "extension.setEnabled" && params.value("userApproved", Json()) == true);
  // The update check may take its own two minutes; every other script the usual time.
  double deadline = method == "extension.checkUpdates"
                        ? RequestClock() + kUpdateCheckMilliseconds / 1000.0 + 5
                        : 0;
  std::string key = tab.key;
  std::string extension = S(params, "extension");
  Eval(
      tab, *script, 0,
      [id, key, method, extension](const std::optional<Json>& result,
                                   const std::optional<std::string>& failure) {
        if (failure) return ReplyError(id, *failure);
        Tab* found = FindTab(key);
        if (method == "extension.remove" && found) {
          StartRemoval(*found, extension);
        }
        Reply(id, result->value("/result/value"_json_pointer, Json()));
      },
      gesture, false, deadline);
}

// The manifest review runs in the worker of the browser's own extension: the management
// page's chrome.management has no manifest review, the extension worker's has.
void ReviewManifest(Tab& tab, const Json& params, const std::string& id) {
  if (!IsControlTab(tab)) {
    return ReplyError(id, "Use a chrome://extensions management tab in the target profile");
  }
  std::string error;
  std::optional<std::string> script = ExtensionExpression("extension.review", params, error);
  if (!script) return ReplyError(id, error);
  CefRefPtr<CefRequestContext> context = tab.browser->GetHost()->GetRequestContext();
  if (!context) {
    return ReplyError(id, "Use a chrome://extensions management tab in the target profile");
  }
  context->EvaluateInExtensionWorker(
      *script, [id](const std::string& answer, const std::string& failure) {
        if (!failure.empty()) return ReplyError(id, "Cannot review the manifest: " + failure);
        Json result = Decode(answer.data(), answer.size());
        if (!result.contains("result") && !result.contains("exceptionDetails")) {
          return ReplyError(id, "Cannot review the manifest");
        }
        if (result.contains("exceptionDetails")) {
          return ReplyError(id, "JavaScript exception: " + JSON(result["exceptionDetails"]));
        }
        Reply(id, result.value("/result/value"_json_pointer, Json()));
      });
}

}  // namespace

void ExtensionList(Tab& tab, const Json& params, const std::string& id) {
  RunManagementScript(tab, "extension.list", params, id);
}
void ExtensionReview(Tab& tab, const Json& params, const std::string& id) {
  ReviewManifest(tab, params, id);
}
void ExtensionSetEnabled(Tab& tab, const Json& params, const std::string& id) {
  RunManagementScript(tab, "extension.setEnabled", params, id);
}
void ExtensionAccess(Tab& tab, const Json& params, const std::string& id) {
  RunManagementScript(tab, "extension.access", params, id);
}
void ExtensionIncognito(Tab& tab, const Json& params, const std::string& id) {
  RunManagementScript(tab, "extension.incognito", params, id);
}
void ExtensionUserScripts(Tab& tab, const Json& params, const std::string& id) {
  RunManagementScript(tab, "extension.userScripts", params, id);
}
void ExtensionCommand(Tab& tab, const Json& params, const std::string& id) {
  RunManagementScript(tab, "extension.command", params, id);
}
void ExtensionRemove(Tab& tab, const Json& params, const std::string& id) {
  RunManagementScript(tab, "extension.remove", params, id);
}
void ExtensionRemovalState(Tab& tab, const Json& params, const std::string& id) {
  RunManagementScript(tab, "extension.removalState", params, id);
}
void ExtensionCheckUpdates(Tab& tab, const Json& params, const std::string& id) {
  RunManagementScript(tab, "extension.checkUpdates", params, id);
}

void ExtensionLoad(Tab& tab, const Json& params, const std::string& id) {
  std::string path = S(params, "path");
  if (!IsExistingAbsoluteFolder(path)) {
    return ReplyError(id, "Extension path must be an existing absolute directory");
  }
  if (!IsControlTab(tab)) {
    return ReplyError(id, "Use a chrome://extensions/ management tab in the target profile");
  }
  TabExtensions& record = ExtensionsOf(tab);
  if (!record.loadRequest.empty() && GetOwnerState().PendingRequests.count(record.loadRequest)) {
    return ReplyError(id, "An extension load is already pending");
  }
  CefRefPtr<CefRequestContext> context = tab.browser->GetHost()->GetRequestContext();
  if (!context)
    return ReplyError(id, "Use a chrome://extensions/ management tab in the target profile");
  // Chromium reads the folder on its own threads, where a FIFO would hold this load and
  // every later one: such a folder is refused before Chromium sees it.
  if (std::optional<std::string> problem = ExtensionFolderProblem(path)) {
    return ReplyError(id, *problem);
  }
  record.loadRequest = id;
  std::string key = tab.key;
  // Chromium's Extensions domain loads the folder itself: no folder chooser to answer.
  context->LoadUnpackedExtension(path,
                                 [key, id](const std::string& loaded, const std::string& error) {
                                   Tab* found = FindTab(key);
                                   if (found && ExtensionsOf(*found).loadRequest == id) {
                                     ExtensionsOf(*found).loadRequest.clear();
                                   }
                                   if (loaded.empty()) return ReplyError(id, error);
                                   Reply(id, true);
                                 });
}

}  // namespace nc
