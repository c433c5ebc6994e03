/*
 * Answers the owner's bridge requests, each of which ends in one Reply or ReplyError carrying the
 * request id. Every handler passes Checked first, and the ones that name an extension depend on a
 * catalog request having filled the profile's catalog before. Frames registered here are what a
 * later invoke is checked against and described by, so registration comes before operations other
 * than "dnr.snapshot". Operations and replies reach a worker as a script expression, and its
 * result comes back later through the Answer completion. Catalogs, frames, workers and worker
 * statuses all live in the shared extensions state.
 */
#include "engine/extensions/bridge_requests.h"

#include "engine/extensions/catalog.h"
#include "engine/extensions/control_tab.h"
#include "engine/extensions/extension_files.h"
#include "engine/extensions/extensions_state.h"
#include "engine/extensions/host_grants.h"
#include "engine/extensions/storage_access.h"
#include "engine/extensions/virtual_documents.h"
#include "engine/extensions/web_url.h"
#include "engine/extensions/workers.h"
#include "engine/tabs/profiles.h"
#include "engine/tabs/tab.h"
#include "platform/cef/cef_command_line.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// Bounds the list of one request: 128 files pass, 129 are refused. With ExtensionRead's 2 MiB per
// file, one reply carries at most 256 MiB of text.
constexpr size_t kFileListLimit = 128;

// Checks every bridge method shares: the control tab, and for most methods that the
// extension is in the profile's catalog. Answers the request and returns false when one
// fails.
bool Checked(Tab& tab, const Json& params, const std::string& id, bool needsExtension) {
  // The tab is checked first, so a request from any other page gets this error even when its
  // extension is not in the catalog either.
  if (!IsControlTab(tab)) {
    ReplyError(id, "Bridge requires this profile's privileged extension-management tab");
    return false;
  }
  // Also fails for a profile whose catalog was never loaded, because CatalogEntry then finds
  // nothing.
  if (needsExtension && !CatalogEntry(tab.profile, S(params, "extension"))) {
    ReplyError(id, "Extension is not enabled in this profile");
    return false;
  }
  return true;
}

// A completion that answers the owner request with the value or the error.
Completion Answer(const std::string& id) {
  // The id is copied into the completion, which can run after the handler and its reference
  // parameters are gone.
  return [id](const std::optional<Json>& value, const std::optional<std::string>& error) {
    if (error) return ReplyError(id, *error);
    // A completion with neither error nor value still answers, with JSON null.
    Reply(id, value.value_or(Json()));
  };
}

// The frame number of "frame": an integer, 0 when absent or not a number.
int32_t FrameNumber(const Json& params) {
  auto frame = params.find("frame");
  if (frame == params.end() || !frame->is_number()) return 0;
  // Casting a double outside the int32_t range would be undefined behaviour, so the value is
  // bounded before the cast.
  return static_cast<int32_t>(ClampedInteger(frame->get<double>(), INT32_MIN, INT32_MAX));
}

std::string Origin(const WebURL& url) {
  std::string origin = url.scheme + "://" + url.host;
  if (!url.port.empty()) origin += ":" + url.port;
  return origin;
}

// The checks run in a fixed order: tab and extension, frame access, method name, storage access. A
// request with `known` false therefore learns that its method is unknown only after it has passed
// the access checks.
void Invoke(Tab& tab, const Json& params, const std::string& id, bool known) {
  if (!Checked(tab, params, id, true)) return;
  std::string extension = S(params, "extension");
  std::string op = S(params, "op");
  Json sender = nullptr;
  // This one operation acts for no frame: "virtual", "document" and "frame" are ignored and the
  // worker gets a null sender.
  if (op != "dnr.snapshot") {
    // The frame must be registered under this profile, virtual id and frame number, by this same
    // control tab. The document must match as well, so a request from a document since replaced
    // under the same key is refused. Grants are tested against the URL stored at registration, not
    // one taken from the request.
    auto frame = GetExtensionsState().virtualFrames.find(
        FrameKey(tab.profile, S(params, "virtual"), FrameNumber(params)));
    // Checked has just found this entry, so the pointer is not null when the grants are read.
    const Json* entry = CatalogEntry(tab.profile, extension);
    if (frame == GetExtensionsState().virtualFrames.end() || frame->second.controlTab != tab.key ||
        frame->second.document != S(params, "document") ||
        !ExtensionAllowed(entry->value("grants", Json::array()), frame->second.url)) {
      return ReplyError(id, "Extension has no access to this virtual document");
    }
    sender = BridgeSender(extension, frame->second, IsPrivateProfileTab(tab));
  }
  if (!known) return ReplyError(id, "Unknown bridge method");
  std::optional<Json> access = ExtensionStorageAccess(tab, extension);
  // Only operations starting with "storage." need the access levels; the others go on with null in
  // their place.
  if (!access && op.rfind("storage.", 0) == 0) {
    return ReplyError(id, "Live Chromium storage access preferences are unavailable");
  }
  // Anything but an array, or no "args" at all, becomes an empty argument list.
  Json args = params.contains("args") && params["args"].is_array() ? params["args"] : Json::array();
  // Every value goes in as JSON text: the owner's strings are data, never code.
  std::string expression = "__nuvWKBridge.invoke(" + JSON(op) + "," + JSON(args) + "," +
                           JSON(sender) + "," + JSON(access.value_or(Json())) + ")";
  ExtensionWithWorker(
      tab, extension,
      [expression, id](const ExtensionWorker& worker) {
        ExtensionEvaluate(worker, expression, Answer(id));
      },
      Answer(id));
}

}  // namespace

Json BridgeSender(const std::string& extension, const ExtensionVirtual& frame, bool isPrivate) {
  std::optional<WebURL> url = ParseWebURL(frame.url);
  return {{"id", extension},
          {"tab",
           {{"id", frame.tabNumber},
            {"url", frame.topURL},
            {"incognito", isPrivate},
            {"active", true},
            {"windowId", 1}}},
          {"frameId", frame.frame},
          {"documentId", frame.document},
          {"url", frame.url},
          {"origin", url ? Origin(*url) : ""}};
}

// No extension is required here, since this is the request that fills the catalog the other checks
// look in.
void BridgeCatalogRequest(Tab& tab, const Json& params, const std::string& id) {
  if (!Checked(tab, params, id, false)) return;
  BridgeCatalog(tab, id);
}

void BridgeRegister(Tab& tab, const Json& params, const std::string& id) {
  if (!Checked(tab, params, id, false)) return;
  std::string virtualId = S(params, "virtual");
  std::string document = S(params, "document");
  std::string url = S(params, "url");
  std::optional<WebURL> parsed = ParseWebURL(url);
  std::string scheme = url.substr(0, url.find(':'));
  if (virtualId.empty() || document.empty() || !parsed || (scheme != "http" && scheme != "https")) {
    return ReplyError(id, "Invalid virtual frame");
  }
  ExtensionVirtual frame;
  // Invoke compares this key with its own tab, which ties the frame to the control tab that
  // registered it.
  frame.controlTab = tab.key;
  frame.profile = tab.profile;
  frame.document = document;
  frame.frame = FrameNumber(params);
  frame.url = url;
  std::string topURL = S(params, "topURL");
  // A frame registered without "topURL" counts as its own top page.
  frame.topURL = topURL.empty() ? url : topURL;
  int32_t tabNumber = RegisterVirtualFrame(virtualId, std::move(frame));
  Reply(id, {{"tabId", tabNumber}});
}

void BridgeUnregister(Tab& tab, const Json& params, const std::string& id) {
  if (!Checked(tab, params, id, false)) return;
  // The tab number has to be fetched before the closing call below, because the workers are told
  // to forget the document by that number.
  int32_t tabNumber = UnregisterVirtualDocument(tab.profile, S(params, "virtual"), false);
  std::string forget = "__nuvWKBridge.invoke('forget'," + std::to_string(tabNumber) + ",null)";
  // Only workers reached through this control tab are told. Their results are ignored, so the
  // reply does not wait for them.
  for (const auto& [key, worker] : GetExtensionsState().extensionWorkers) {
    if (worker.controlTab == tab.key) ExtensionEvaluate(worker, forget, Ignore);
  }
  if (B(params, "close")) UnregisterVirtualDocument(tab.profile, S(params, "virtual"), true);
  Reply(id, Json::object());
}

// All or nothing: the first entry that is not a string or cannot be read fails the whole request.
// Texts are keyed by the path as requested, so a path listed twice appears once in the reply.
void BridgeFiles(Tab& tab, const Json& params, const std::string& id) {
  if (!Checked(tab, params, id, true)) return;
  auto files = params.find("files");
  if (files == params.end() || !files->is_array() || files->size() > kFileListLimit) {
    return ReplyError(id, "Invalid extension file list");
  }
  std::string root = CatalogRoot(tab.profile, S(params, "extension"));
  Json texts = Json::object();
  for (const Json& file : *files) {
    if (!file.is_string()) return ReplyError(id, "Invalid extension file");
    std::optional<std::string> text = ExtensionRead(root, file.get<std::string>());
    if (!text) return ReplyError(id, "Extension file is missing or outside its root");
    texts[file.get<std::string>()] = *text;
  }
  Reply(id, texts);
}

void BridgeInvoke(Tab& tab, const Json& params, const std::string& id) {
  Invoke(tab, params, id, true);
}

void BridgeUnknown(Tab& tab, const Json& params, const std::string& id) {
  Invoke(tab, params, id, false);
}

void BridgeReply(Tab& tab, const Json& params, const std::string& id) {
  if (!Checked(tab, params, id, true)) return;
  auto worker =
      GetExtensionsState().extensionWorkers.find(WorkerKey(tab.profile, S(params, "extension")));
  // The session must equal the one stored for the worker, so an answer meant for an earlier
  // session is refused and not handed to its successor.
  if (worker == GetExtensionsState().extensionWorkers.end() ||
      worker->second.session != S(params, "session")) {
    return ReplyError(id, "Worker session expired");
  }
  // Encodes a field as JSON text, or as the literal null when absent. With call 7, value "ok" and
  // no error the expression becomes __nuvWKBridge.reply(7,"ok",null).
  auto text = [&](const char* key) {
    auto value = params.find(key);
    return value == params.end() ? std::string("null") : JSON(*value);
  };
  std::string expression =
      "__nuvWKBridge.reply(" + text("call") + "," + text("value") + "," + text("error") + ")";
  ExtensionEvaluate(worker->second, expression, Answer(id));
}

// Works only when the command line carries the diagnostic switch value. It enables the
// ServiceWorker domain, stops all workers, then checks the recorded statuses after a short delay.
// The steps carry the tab's key and not the Tab reference, because the tab may close between them.
void BridgeTestingSleep(Tab& tab, const Json& params, const std::string& id) {
  if (!Checked(tab, params, id, true)) return;
  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::GetGlobalCommandLine();
  if (!commandLine || commandLine->GetSwitchValue("nuv-test-bridge").ToString() != "diagnostic") {
    return ReplyError(id, "Worker sleep requires the isolated native diagnostic");
  }
  std::string key = tab.key;
  std::string profile = tab.profile;
  ExtensionCDP(
      key, "ServiceWorker.enable", Json::object(),
      [key, profile, id](const std::optional<Json>&, const std::optional<std::string>& error) {
        if (error) return ReplyError(id, *error);
        if (!LiveControlTab(key)) return ReplyError(id, "Control tab closed");
        ExtensionCDP(
            key, "ServiceWorker.stopAllWorkers", Json::object(),
            [key, profile, id](const std::optional<Json>&,
                               const std::optional<std::string>& error) {
              if (error) return ReplyError(id, *error);
              // The stop command's own answer is not taken as proof; the delay leaves time for
              // status reports to reach the shared state.
              dispatch::MainQueue::PostAfter(0.1, [key, profile, id] {
                if (!LiveControlTab(key)) return ReplyError(id, "Control tab closed");
                for (const auto& [workerKey, status] : GetExtensionsState().extensionWorkerStatus) {
                  // The colon ends the profile name, so profile "a" does not match a key starting
                  // with "ab:". One worker with another status fails the request, while a profile
                  // with no recorded status passes.
                  if (workerKey.rfind(profile + ":", 0) == 0 && status != "stopped") {
                    return ReplyError(id, "Service worker did not report stopped");
                  }
                }
                Reply(id, {{"stopped", true}});
              });
            });
      });
}

}  // namespace nc
