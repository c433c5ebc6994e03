/*
 * Keeps at most one offer of files per tab and hands it to the next file chooser of the document
 * it was made for. An offer records the paths, the main frame and its document token, then turns
 * on chooser interception. A chooser event is queued to the main thread, where the offer is taken
 * and cleared before any check can fail. Interception is switched off along with the offer, and
 * the agent hears the outcome as "files.taken".
 */
#include "engine/scripting/file_offers.h"

#include "engine/cdp/cdp.h"
#include "engine/owner/reply.h"
#include "engine/scripting/files.h"
#include "engine/scripting/sessions.h"
#include "engine/scripting/tab_script.h"
#include "engine/tabs/tab_registry.h"
#include "platform/dispatch/dispatch.h"

namespace nc {
namespace {

// Choosers of the top session's frames; the offer never reaches another session's.
void AgentInterceptFiles(Tab& tab, bool enabled, Completion done = Ignore) {
  CDP(tab, "Page.setInterceptFileChooserDialog", {{"enabled", enabled}}, std::move(done));
}

// The document token of the frame's main world, "" when it has none.
std::string DocumentOf(const Tab& tab, const std::string& frameId) {
  // An empty session is the top one. Isolated worlds of the same frame are passed over, since the
  // token is read from the default context.
  const ScriptContext* context = FindContext(ScriptOf(tab), [&](const ScriptContext& context) {
    return context.session.empty() && context.isDefault && context.frameId == frameId;
  });
  return context ? context->documentToken : "";
}

void DropOffer(Tab& tab) {
  // The empty list is what marks the tab as having no offer, so it is cleared together with the
  // interception.
  FileOfferOf(tab).agentFiles.clear();
  AgentInterceptFiles(tab, false);
}

void SetOfferedFiles(const std::string& tabKey, std::vector<std::string> paths, int backendNodeId,
                     const std::string& session) {
  Tab* found = FindTab(tabKey);
  if (!found) return;
  // Counted now, because the paths are moved into the command before its callback runs.
  size_t count = paths.size();
  CDP(
      *found, "DOM.setFileInputFiles",
      {{"files", std::move(paths)}, {"backendNodeId", backendNodeId}},
      [tabKey, count](const std::optional<Json>&, const std::optional<std::string>& error) {
        Tab* tab = FindTab(tabKey);
        if (!tab) return;
        if (error) {
          Event("files.taken", tab, {{"error", *error}});
        } else {
          Event("files.taken", tab, {{"count", count}});
        }
      },
      session);
}

void TakeOfferedFiles(const std::string& tabKey, const Json& params, const std::string& session) {
  Tab* found = FindTab(tabKey);
  if (!found) return;
  Tab& tab = *found;
  TabFileOffer& offer = FileOfferOf(tab);
  // The offer may have been withdrawn or used between the event and this queued call. Interception
  // is then switched off again so that it does not stay on without an offer.
  if (offer.agentFiles.empty()) {
    AgentInterceptFiles(tab, false);
    return;
  }
  // Offered files are used once, whatever becomes of them.
  std::vector<std::string> paths = std::move(offer.agentFiles);
  // The frame id alone is not enough: a frame keeps it across navigations, while the document
  // token changes with the document.
  bool sameDocument = S(params, "frameId") == offer.frameId &&
                      DocumentOf(tab, offer.frameId) == offer.documentToken;
  DropOffer(tab);
  auto node = params.find("backendNodeId");
  // A chooser opened by script, without an input element, carries no node id, so there is no field
  // to fill.
  if (node == params.end() || !node->is_number_integer()) {
    Event("files.taken", &tab, {{"error", "The picker has no file field"}});
    return;
  }
  if (!sameDocument) {
    Event("files.taken", &tab, {{"error", "The picker belongs to another document"}});
    return;
  }
  // A field for a single file gets the first path only: three offered files become one. The list
  // is not empty at this point, so resizing never adds an empty path.
  if (S(params, "mode") != "selectMultiple") paths.resize(1);
  SetOfferedFiles(tabKey, std::move(paths), node->get<int>(), session);
}

}  // namespace

void FilesOffer(Tab& tab, const Json& params, const std::string& id) {
  TabFileOffer& offer = FileOfferOf(tab);
  if (B(params, "withdraw")) {
    // Withdrawing when nothing is offered is no error and also replies with {}.
    if (!offer.agentFiles.empty()) DropOffer(tab);
    Reply(id, Json::object());
    return;
  }
  std::optional<std::vector<std::string>> paths = AgentFilePaths(params.value("paths", Json()));
  if (!paths) {
    ReplyError(id, "paths must be absolute file paths");
    return;
  }
  const std::string& mainFrame = ScriptOf(tab).mainFrameId;
  std::string document = DocumentOf(tab, mainFrame);
  if (mainFrame.empty() || document.empty()) {
    ReplyError(id, "No document to offer files to");
    return;
  }
  // A new offer replaces an earlier one that was not taken; the two lists are not joined.
  offer.agentFiles = std::move(*paths);
  offer.frameId = mainFrame;
  offer.documentToken = document;
  // The offer is live once the page's choosers come to the engine: only then is the
  // owner told, so that a chooser it opens next cannot miss the files.
  AgentInterceptFiles(tab, true,
                      [id](const std::optional<Json>&, const std::optional<std::string>&) {
                        Reply(id, Json::object());
                      });
}

void AgentFilesEvent(Tab& tab, const Json& params, const std::string& session) {
  std::string tabKey = tab.key;
  dispatch::MainQueue::Post(
      [tabKey, params, session] { TakeOfferedFiles(tabKey, params, session); });
}

void EndFileOffer(Tab& tab) {
  // Runs at every main-frame load start, so it stays silent unless files are on offer.
  if (FileOfferOf(tab).agentFiles.empty()) return;
  DropOffer(tab);
  Event("files.taken", &tab, {{"error", "The page left the document the files were offered to"}});
}

}  // namespace nc
