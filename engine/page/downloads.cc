/*
 * Turns Chromium's download events into messages for the owner and carries out the owner's
 * answers. EnableDownloads sets the staging folder and events for a browser context; DownloadEvent
 * then passes events to WillBegin, which creates a record, and Progressed, which advances it. A
 * file lands once Chromium has finished it and the owner has named a path, in either order, and
 * whichever comes second calls Land. Records sit in the shared capture state under Chromium's
 * guid, and erasing one ends the download for the owner: later events for that guid at most remove
 * its staged file.
 */
#include "engine/page/downloads.h"
#include "engine/scripting/tab_script.h"

#include <vector>

#include "engine/cdp/cdp.h"
#include "engine/owner/reply.h"
#include "engine/page/capture_state.h"
#include "engine/page/download_files.h"
#include "engine/page/encoding.h"
#include "engine/page/url_parts.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"
#include "platform/base/log.h"

namespace nc {

namespace {

// Chromium's download states (Browser.downloadProgress "state").
constexpr const char* kCompleted = "completed";
constexpr const char* kCanceled = "canceled";

// Browser context ids by tab key: EnableDownloads fills them in, WillBegin copies them into each
// record and CancelDownloadsOf drops them.
std::map<std::string, std::string>& DownloadContexts() {
  return GetCaptureState().downloadContexts;
}

// A tab whose downloads the owner hears of: one it created or adopted.
bool OwnerTab(const Tab& tab) {
  return !tab.internal && tab.creation.clientCreated && !IsReadTab(&tab);
}

// The download named by params "tab" and "download", or null.
NativeDownload* Named(const Json& params) {
  std::string tab = S(params, "tab");
  std::string request = S(params, "download");
  // The map is keyed by Chromium's guid, which the owner is not given, so this searches by value.
  // The pointer returned leads into the map and dies when the record is erased, so callers copy
  // what they need first.
  for (auto& [guid, download] : GetCaptureState().downloads) {
    if (download.tab == tab && download.request == request) return &download;
  }
  return nullptr;
}

void SendUpdated(const NativeDownload& download, Json params) {
  params["download"] = download.request;
  params["tab"] = download.tab;
  // The tab may be gone by now; the event then goes out with an empty key but still names the tab
  // in its params.
  Tab* tab = FindTab(download.tab);
  SendEvent("download.updated", tab ? tab->key : "", params);
}

Json Progress(const Json& event, bool complete, bool canceled, bool interrupted,
              const std::string& path) {
  // Without byte counts in the event the owner sees 0 received and a total of -1, the same total
  // that "download.open" announces.
  return {{"received", event.value("receivedBytes", 0.0)},
          {"total", event.value("totalBytes", -1.0)},
          {"complete", complete},
          {"canceled", canceled},
          {"interrupted", interrupted},
          {"reason", interrupted ? 1 : 0},
          {"path", path},
          {"resumable", false}};
}

// Asks Chromium to stop the download, through any live tab of its browser context.
void StopInChromium(const NativeDownload& download) {
  for (Tab& tab : AllTabs()) {
    // A tab that is closing or not attached is passed over as a carrier for the command. The first
    // match is enough; with none, nothing is sent.
    if (tab.lifecycle.closing || !tab.browser || !tab.attached) continue;
    if (tab.profile != download.profile) continue;
    Json params = {{"guid", download.guid}};
    if (!download.contextId.empty()) params["browserContextId"] = download.contextId;
    CDP(tab, "Browser.cancelDownload", params, Ignore);
    return;
  }
}

// The staged file is complete and the owner named where it goes: move it there.
void Land(const std::string& guid, const Json& lastProgress) {
  auto found = GetCaptureState().downloads.find(guid);
  if (found == GetCaptureState().downloads.end()) return;
  // Copied because erasing the record invalidates the iterator, while the destination and ids are
  // still needed below.
  NativeDownload download = found->second;
  GetCaptureState().downloads.erase(found);
  // MoveIntoPlace removes the staged file on failure too, so no RemoveStaged is needed here.
  std::optional<std::string> failure = MoveIntoPlace(StagedFile(guid), download.destination);
  if (failure) {
    base::Log(base::Level::kWarning, "NuvCore download could not be placed: %s", failure->c_str());
    // A failed move is reported as interrupted. The record is already gone, so the owner cannot
    // name another destination for it.
    SendUpdated(download, Progress(lastProgress, false, false, true, download.destination));
  } else {
    SendUpdated(download, Progress(lastProgress, true, false, false, download.destination));
  }
}

// The closing progress event of each download that finished before its destination was known, by
// guid.
std::map<std::string, Json>& FinishedProgress() { return GetCaptureState().finishedProgress; }

void WillBegin(Tab& tab, const Json& params) {
  std::string guid = S(params, "guid");
  // A guid already on record is ignored, so a repeated event neither announces the download twice
  // nor resets its destination.
  if (guid.empty() || GetCaptureState().downloads.count(guid) || !OwnerTab(tab)) return;
  // Every tab of a context hears the context's downloads: keep those of this tab's frames.
  std::string frameId = S(params, "frameId");
  // The main frame is matched by its recorded id and other frames by asking the browser; an event
  // for any other frame creates no record.
  if (frameId != ScriptOf(tab).mainFrameId && !tab.browser->GetFrameByIdentifier(frameId)) return;
  static unsigned nativeIds = 0;
  NativeDownload& download = GetCaptureState().downloads[guid];
  // No destination yet: the owner answers with one later.
  download = NativeDownload{.tab = tab.key,
                            .request = NewUuid(),
                            .guid = guid,
                            .profile = tab.profile,
                            .contextId = DownloadContexts()[tab.key],
                            .destination = "",
                            .announced = true};
  std::string url = S(params, "url");
  std::string tabURL =
      tab.browser->GetMainFrame() ? tab.browser->GetMainFrame()->GetURL().ToString() : "";
  // The record is already in the map, so an answer to this event can be matched by tab and
  // download id. The event carries one URL, which therefore serves as both "url" and
  // "originalURL"; nativeId counts announced downloads across all tabs, from 1.
  Event("download.open", &tab,
        {{"download", download.request},
         {"url", url},
         {"originalURL", url},
         {"name", S(params, "suggestedFilename")},
         {"mime", ""},
         {"nativeId", ++nativeIds},
         {"publication", false},
         {"total", -1},
         {"provenance", "native"},
         {"userGesture", false},
         {"initiator", nullptr},
         {"tabURL", tabURL.empty() ? Json() : Json(tabURL)},
         {"canResume", false}});
}

void Progressed(Tab& tab, const Json& params) {
  std::string guid = S(params, "guid");
  auto found = GetCaptureState().downloads.find(guid);
  std::string state = S(params, "state");
  if (found == GetCaptureState().downloads.end()) {
    // A download nobody waits for any more: what Chromium finished writing goes.
    if (state == kCompleted || state == kCanceled) RemoveStaged(guid);
    return;
  }
  NativeDownload& download = found->second;
  if (download.tab != tab.key) return;  // heard by another tab of the context
  if (state == kCanceled) {
    // The copy outlives the erase, which would leave the reference dangling before SendUpdated
    // reads it.
    NativeDownload gone = download;
    GetCaptureState().downloads.erase(found);
    RemoveStaged(guid);
    SendUpdated(gone, Progress(params, false, true, false, ""));
  } else if (state == kCompleted) {
    // Tells DownloadDestination that it can land the file at once, and the cancelling paths that
    // Chromium has nothing left to stop.
    download.staged = true;
    if (!download.destination.empty()) {
      Land(guid, params);
    } else {
      // Kept for its byte counts, which Land reports once the owner has named a path.
      FinishedProgress()[guid] = params;
      // Still not "complete": that flag is sent only by Land, after the file has reached its
      // destination.
      SendUpdated(download, Progress(params, false, false, false, ""));
    }
  } else {
    SendUpdated(download, Progress(params, false, false, false, download.destination));
  }
}

}  // namespace

void DownloadPublished(const Json&, const std::string& id) { Reply(id, {{"published", false}}); }

void DownloadCancel(const Json& params, const std::string& id) {
  NativeDownload* named = Named(params);
  if (!named) {
    ReplyError(id, "Unknown download");
    return;
  }
  // A copy, since the erase below frees the record that `named` points to.
  NativeDownload download = *named;
  // Erased before Chromium is told to stop, so its "canceled" event finds no record and the owner
  // hears of the cancellation only once.
  GetCaptureState().downloads.erase(download.guid);
  FinishedProgress().erase(download.guid);
  Reply(id, Json::object());
  SendEvent("download.updated", "",
            {{"tab", download.tab},
             {"download", download.request},
             {"canceled", true},
             {"received", 0},
             {"total", -1}});
  // A staged file is already fully written, so only its removal is left to do.
  if (!download.staged) StopInChromium(download);
  RemoveStaged(download.guid);
}

void DownloadDestination(const Json& params, const std::string& id) {
  NativeDownload* download = Named(params);
  if (!download) {
    ReplyError(id, "Unknown download");
    return;
  }
  std::string path = S(params, "path");
  // An empty path is the owner's way to decline the download, and DownloadCancel then sends the
  // reply.
  if (path.empty()) {
    DownloadCancel(params, id);
    return;
  }
  // A destination can be set only once, even to the same path. A path that is refused leaves the
  // record as it was, so the owner may send another.
  if (!download->destination.empty() || !DestinationUsable(path)) {
    ReplyError(id, "Invalid or already-set download destination");
    return;
  }
  download->destination = path;
  Reply(id, Json::object());
  // If Chromium is still writing, nothing more happens here: Progressed lands the file when the
  // "completed" event arrives.
  if (download->staged) {
    // Copied because Land erases the record that `download` points to.
    std::string guid = download->guid;
    // The entry exists: a record is staged without a destination only through Progressed, which
    // stores the event in the same step.
    Json progress = FinishedProgress()[guid];
    FinishedProgress().erase(guid);
    Land(guid, progress);
  }
}

void DownloadResume(const Json& params, const std::string& id) {
  // Chromium reports no interrupted download here: a failed one ends as canceled.
  ReplyError(id, Named(params) ? "Download is not resumable" : "Unknown download");
}

void PageDownload(Tab& tab, const Json& params, const std::string& id) {
  std::string url = S(params, "url");
  if (!IsWebUrl(url)) {
    ReplyError(id, "A web URL is required");
    return;
  }
  // A link with the download attribute, clicked in a world of the engine's own, downloads
  // in the page's own network context; another origin's file loads in a hidden frame,
  // which downloads it when its server offers it as an attachment.
  std::string source =
      "((url) => { let target; try { target = new URL(url, location.href); } catch (e) { return; }"
      " if (target.origin === location.origin || /^(data|blob):/.test(url)) {"
      " const a = document.createElement('a'); a.href = url; a.download = '';"
      " a.style.display = 'none'; document.documentElement.append(a); a.click(); a.remove();"
      " } else { const f = document.createElement('iframe'); f.style.display = 'none';"
      " f.src = url; document.documentElement.append(f); setTimeout(() => f.remove(), 60000); }"
      " })(" +
      JSON(url) + ")";
  // The URL goes into the script as a JSON string, so quotes in it cannot end the literal. The
  // callbacks hold copies of `source` and `id`, as they may run after this method has returned. A
  // reply without error means only that the script ran, even if it gave up on a URL it could not
  // parse; the download itself shows up later through WillBegin.
  WithWorld(
      tab.key, "__nuv_download",
      [source, id](Tab& tab, int contextId) {
        Eval(
            tab, source, contextId,
            [id](const std::optional<Json>&, const std::optional<std::string>& error) {
              if (error) {
                ReplyError(id, *error);
              } else {
                Reply(id, Json::object());
              }
            },
            true);
      },
      [id](const std::string& error) { ReplyError(id, error); });
}

void EnableDownloads(Tab& tab) {
  if (!OwnerTab(tab)) return;
  // The callbacks keep the key, not the tab, because the tab may close before Chromium answers;
  // FindTab then returns null and nothing is set.
  std::string key = tab.key;
  CDP(tab, "Target.getTargetInfo", Json::object(),
      [key](const std::optional<Json>& result, const std::optional<std::string>& error) {
        Tab* tab = FindTab(key);
        if (!tab || tab->lifecycle.closing || error || !result) return;
        std::string context = S(result->value("targetInfo", Json::object()), "browserContextId");
        // Stored before downloads are switched on, so WillBegin can copy it into the first record.
        DownloadContexts()[key] = context;
        // Without a private staging folder Chromium would write where nobody checked.
        std::string staging = DownloadStaging();
        // "allowAndName" makes Chromium name each file by its guid, which is the name StagedFile
        // builds.
        Json params = staging.empty() ? Json{{"behavior", "deny"}}
                                      : Json{{"behavior", "allowAndName"},
                                             {"downloadPath", staging},
                                             {"eventsEnabled", true}};
        // Without an id the command applies to the default browser context.
        if (!context.empty()) params["browserContextId"] = context;
        CDP(*tab, "Browser.setDownloadBehavior", params,
            [key](const std::optional<Json>&, const std::optional<std::string>& error) {
              if (error)
                base::Log(base::Level::kWarning, "NuvCore downloads not enabled for %s: %s",
                          key.c_str(), error->c_str());
            });
      });
}

void DownloadEvent(Tab& tab, const std::string& method, const Json& params) {
  if (method == "Browser.downloadWillBegin") {
    WillBegin(tab, params);
  } else if (method == "Browser.downloadProgress") {
    Progressed(tab, params);
  }
}

void CancelDownloadsOf(const std::string& tabKey) {
  // Gathered first because erasing from the map inside the loop over it would invalidate the
  // loop's iterator. Downloads that already have a destination are left alone.
  std::vector<NativeDownload> awaiting;
  for (const auto& [guid, download] : GetCaptureState().downloads) {
    if (download.tab == tabKey && download.destination.empty()) awaiting.push_back(download);
  }
  for (const NativeDownload& download : awaiting) {
    GetCaptureState().downloads.erase(download.guid);
    FinishedProgress().erase(download.guid);
    // Works from the copied record, whose contextId does not depend on the entry erased below.
    if (!download.staged) StopInChromium(download);
    RemoveStaged(download.guid);
  }
  DownloadContexts().erase(tabKey);
}

void ClearDownloads() {
  // Only files and records go: Chromium is not asked to stop and the owner gets no update.
  for (const auto& [guid, download] : GetCaptureState().downloads) RemoveStaged(guid);
  GetCaptureState().downloads.clear();
  FinishedProgress().clear();
}

}  // namespace nc
