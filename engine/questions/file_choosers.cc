/*
 * Turns the browser's file dialog callbacks into a question for the owner and keeps the waiting
 * callback in the shared filePicks table, keyed by tab. Both dialog entry points decide first
 * whether the chooser may be asked at all, then meet in OpenFilePick, which ends the tab's older
 * chooser, parks the new one and announces it. CancelFilePick is the single way out here for a
 * parked chooser that got no answer. Plain and frame choosers share the table and differ by
 * params, which is null for a plain one.
 */
#include "engine/questions/file_choosers.h"

#include <cstdio>
#include <utility>

#include "engine/hosting/tab_hosting.h"
#include "engine/questions/questions_state.h"
#include "engine/questions/request_id.h"
#include "engine/scripting/sessions.h"
#include "engine/scripting/tab_script.h"
#include "engine/tabs/native_values.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/log.h"
#include "platform/cef/cef_command_line.h"

namespace nc {
namespace {

// What the owner's panel proposes as the file name: the default path's last component.
std::string ProposedName(const std::string& defaultPath) {
  // "/a/b/report.pdf" gives "report.pdf"; "/a/b/" and an empty path both leave an empty name and
  // so give "Untitled".
  size_t slash = defaultPath.find_last_of('/');
  std::string name = slash == std::string::npos ? defaultPath : defaultPath.substr(slash + 1);
  return name.empty() ? "Untitled" : name;
}

// Why a frame chooser opened or not, for diagnosing the frame checks of real pages.
void TraceFrameChooser(Tab* tab, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                       CefRefPtr<CefFileDialogCallback> callback) {
  if (!CefCommandLine::GetGlobalCommandLine()->HasSwitch("nuv-trace-file-origin")) return;
  // Stays null without a tab, so the visible and focused fields are logged as 0 instead of being
  // read.
  const TabHosting* hosting = tab ? &HostingOf(*tab) : nullptr;
  base::Log(base::Level::kInfo,
            "NUV_FILE helper boundary wrapper_equal=%d native_same=%d frame_valid=%d "
            "callback_valid=%d visible=%d focused=%d",
            tab && tab->browser.get() == browser.get(),
            tab && tab->browser && tab->browser->IsSame(browser), frame && frame->IsValid(),
            callback->IsNativeRequestValid(), hosting && hosting->visible,
            hosting && hosting->focused);
}

// Only the owner's focused, visible tab may open a frame's chooser, and only for the
// frame and browser the chooser names.
bool FrameChooserAllowed(Tab* tab, CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         CefRefPtr<CefDictionaryValue> params,
                         CefRefPtr<CefFileDialogCallback> callback) {
  if (!tab || !HostingOf(*tab).visible || !HostingOf(*tab).focused) return false;
  if (!frame || !frame->IsValid() || !params) return false;
  // The type is checked before the value, so an id that is missing or not an integer is refused
  // rather than compared.
  if (params->GetType("browserId") != VTYPE_INT ||
      params->GetInt("browserId") != browser->GetIdentifier()) {
    return false;
  }
  // IsSame compares the browsers behind the wrappers, so two wrapper objects for one browser still
  // match.
  return tab->browser && tab->browser->IsSame(browser) && callback->IsNativeRequestValid();
}

// True when the script context's frame is the one the chooser's parameters name.
bool SameFrame(const Json& frame, const Json& params) {
  // The parameters carry the origin as one string while the descriptor has it in parts, so it is
  // split before scheme, host and port are compared.
  OriginParts origin = ParseOrigin(S(params, "origin"));
  return S(frame, "url") == S(params, "url") && B(frame, "main") == B(params, "main") &&
         S(frame, "scheme") == origin.scheme && S(frame, "host") == origin.host &&
         N(frame, "port") == origin.port;
}

}  // namespace

void OpenFilePick(Tab* tab, cef_file_dialog_mode_t mode, CefRefPtr<CefFileDialogCallback> callback,
                  const Json& params, const std::string& defaultPath) {
  if (!tab) {
    callback->Cancel();
    return;
  }
  // Must come before the new entry is stored: the table holds one chooser per tab, and overwriting
  // it would drop the older callback without a cancel. It also runs before the id check, so a
  // chooser with an empty id still ends the older one.
  CancelFilePick(tab->key);
  std::string request = params.is_object() ? S(params, "request") : NewRequestId();
  if (request.empty()) {
    callback->Cancel();
    return;
  }
  FilePick& pick = GetQuestionsState().filePicks[tab->key];
  pick.callback = std::move(callback);
  pick.request = request;
  pick.multiple = mode == FILE_DIALOG_OPEN_MULTIPLE;
  pick.params = params;
  Json open = {{"request", pick.request},
               {"directories", mode == FILE_DIALOG_OPEN_FOLDER},
               {"multiple", mode == FILE_DIALOG_OPEN_MULTIPLE},
               {"save", mode == FILE_DIALOG_SAVE},
               {"name", ProposedName(defaultPath)}};
  // Needs the filled entry, since it reads the callback and params from it. A null result leaves
  // "source" out of the event altogether.
  Json source = NativeFileSource(*tab, pick);
  if (!source.is_null()) open["source"] = std::move(source);
  // Sent last, when the entry is already in the table for the owner's reply to find.
  Event("file.open", tab, open);
}

// The entry is moved out and erased before the event and the cancel, so a call back into this code
// meanwhile finds no chooser and cannot cancel it twice.
void CancelFilePick(const std::string& tabKey) {
  auto open = GetQuestionsState().filePicks.find(tabKey);
  if (open == GetQuestionsState().filePicks.end()) return;
  FilePick pick = std::move(open->second);
  GetQuestionsState().filePicks.erase(open);
  Tab* tab = FindTab(tabKey);
  if (tab) Event("file.closed", tab, {{"request", pick.request}, {"reason", "cancelled"}});
  if (pick.callback) pick.callback->Cancel();
}

Json NativeFileSource(Tab& tab, const FilePick& pick) {
  if (!pick.params.is_object() || !pick.callback || !pick.callback->IsNativeRequestValid())
    return nullptr;
  std::string document = S(pick.params, "document");
  std::string frameId = S(pick.params, "frameId");
  const TabScript& script = ScriptOf(tab);
  for (const auto& [key, context] : script.contexts) {
    // An empty token is skipped on its own account; otherwise a context without one would match
    // parameters that name no document.
    if (!context.isDefault || context.documentToken.empty() || context.documentToken != document ||
        context.frameId != frameId) {
      continue;
    }
    Json frame = ScriptFrame(tab, context);
    // Matching ids are not enough: the frame's current URL and origin must agree too, or the
    // search goes on.
    if (!SameFrame(frame, pick.params)) continue;
    return {{"version", 1},
            {"request", pick.request},
            {"frame", std::move(frame)},
            {"session", context.session},
            {"nativeDocument", context.documentToken}};
  }
  return nullptr;
}

// Returns true on each path, which tells CEF the dialog is handled and keeps its own from showing.
// A browser without a tab is left to OpenFilePick, which cancels.
bool FileChoosers::OnFileDialog(CefRefPtr<CefBrowser> browser, cef_file_dialog_mode_t mode,
                                const CefString&, const CefString& defaultFilePath,
                                const std::vector<CefString>&,
                                CefRefPtr<CefFileDialogCallback> callback) {
  Tab* tab = Find(browser);
  if (IsReadTab(tab)) {
    callback->Cancel();
    return true;
  }
  OpenFilePick(tab, mode, callback, nullptr, defaultFilePath.ToString());
  return true;
}

bool FileChoosers::OnFileDialogForFrame(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefDictionaryValue> params, const CefString&,
                                        const CefString&,
                                        CefRefPtr<CefFileDialogCallback> callback) {
  if (!callback) return true;
  Tab* tab = Find(browser);
  if (IsReadTab(tab)) {
    callback->Cancel();
    return true;
  }
  TraceFrameChooser(tab, browser, frame, callback);
  if (!FrameChooserAllowed(tab, browser, frame, params, callback)) {
    callback->Cancel();
    return true;
  }
  // A missing or mistyped mode becomes -1, which the range check below refuses, so the cast
  // further down only sees values from FILE_DIALOG_OPEN to FILE_DIALOG_SAVE.
  int mode = params->GetType("mode") == VTYPE_INT ? params->GetInt("mode") : -1;
  if (mode < FILE_DIALOG_OPEN || mode > FILE_DIALOG_SAVE) {
    callback->Cancel();
    return true;
  }
  OpenFilePick(tab, static_cast<cef_file_dialog_mode_t>(mode), callback, NativeDictionary(params),
               "");
  return true;
}

void FileChoosers::OnFileDialogClosed(CefRefPtr<CefBrowser> browser, const CefString& requestId,
                                      const CefString&) {
  Tab* tab = Find(browser);
  if (!tab) return;
  auto open = GetQuestionsState().filePicks.find(tab->key);
  // A plain chooser has null params and is not ended from here.
  if (open == GetQuestionsState().filePicks.end() || open->second.params.is_null()) return;
  // The id keeps a late close from hitting a newer chooser: if "a" was replaced by "b", a close
  // for "a" no longer matches and "b" stays open.
  if (open->second.request == requestId.ToString()) CancelFilePick(tab->key);
}

}  // namespace nc
