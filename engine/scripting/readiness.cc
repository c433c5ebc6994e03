/*
 * Establishes through a chain of asynchronous DevTools calls that a tab shows a live main-frame
 * document, and later tests a descriptor of it without a round trip. Readiness captures the tab's
 * identity, OnFrameTree ties the main frame to its default script context, and Prove evaluates an
 * expression in that context. The tab may navigate or close between these steps, so the captured
 * state is compared again before a result is used. The script's defaultContexts table links the
 * two halves: Prove requires an entry there, and DocumentMatches looks the same entry up again.
 */
#include "engine/scripting/readiness.h"

#include "engine/base/flags.h"
#include "engine/cdp/cdp.h"
#include "engine/owner/reply.h"
#include "engine/scripting/sessions.h"
#include "engine/scripting/tab_script.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

// Runs inside the page, so an answer also shows that the context still executes script; nodeType 9
// is a Document node.
constexpr const char* kProof =
    "({live:document.nodeType===9&&!!document.documentElement,url:document.URL,state:document."
    "readyState})";

// The main frame's URL, or "" without a valid main frame.
std::string MainFrameURL(const Tab& tab) {
  if (!tab.browser) return "";
  CefRefPtr<CefFrame> frame = tab.browser->GetMainFrame();
  return frame && frame->IsValid() ? frame->GetURL().ToString() : "";
}

bool MainFrameValid(const Tab& tab) {
  if (!tab.browser) return false;
  CefRefPtr<CefFrame> frame = tab.browser->GetMainFrame();
  return frame && frame->IsValid();
}

// What "tab.readiness" captured, to check later that the tab still shows that document.
struct Captured {
  std::string id;
  // Callbacks look the tab up by this key, because a Tab pointer could be gone by the time a reply
  // comes.
  std::string key;
  std::string profile;
  std::string url;
  // Compared as well as the URL, since two successive documents can have the same URL.
  int64_t generation = 0;
};

// The same-document test: the tab is still there, usable and on the captured document.
Tab* SameDocument(const Captured& captured) {
  Tab* found = FindLiveTab(captured.key);
  if (!found || flags.shutdownRequested) return nullptr;
  Tab& tab = *found;
  if (tab.renderer.rendererGone || !tab.browser || !DevToolsOf(tab).devToolsReady ||
      tab.profile != captured.profile || tab.load.documentGeneration != captured.generation ||
      !MainFrameValid(tab) || MainFrameURL(tab) != captured.url) {
    return nullptr;
  }
  return &tab;
}

// Not being ready is an ordinary answer with a reason; within this flow only a profile mismatch is
// reported as a request error.
void NotReady(const std::string& id, const std::string& reason) {
  Reply(id, {{"ready", false}, {"reason", reason}});
}

void Prove(const Captured& captured, const std::string& frameId, int contextId) {
  Tab* tab = SameDocument(captured);
  if (!tab) return NotReady(captured.id, "Document changed");
  Eval(*tab, kProof, contextId,
       [captured, frameId, contextId](const std::optional<Json>& result,
                                      const std::optional<std::string>& error) {
         if (error) return NotReady(captured.id, *error);
         Tab* tab = SameDocument(captured);
         if (!tab) return NotReady(captured.id, "Document changed");
         // Looked up after the evaluation: the context may have left the table, or belong to
         // another frame, by now.
         auto entry = ScriptOf(*tab).defaultContexts.find(contextId);
         // A missing result becomes null, which fails the proof below instead of throwing.
         Json value = result ? result->value("/result/value"_json_pointer, Json()) : Json();
         std::string state = value.is_object() ? S(value, "state") : "";
         bool proven = entry != ScriptOf(*tab).defaultContexts.end() && entry->second == frameId &&
                       value.is_object() && value.value("live", false) == true &&
                       S(value, "url") == captured.url &&
                       (state == "loading" || state == "interactive" || state == "complete");
         if (!proven) return NotReady(captured.id, "Document proof unavailable");
         Reply(captured.id, {{"ready", true},
                             {"profile", captured.profile},
                             {"url", captured.url},
                             {"frame", frameId},
                             {"generation", captured.generation},
                             {"context", contextId},
                             {"devToolsReady", true},
                             {"hasDocument", tab->browser->HasDocument()},
                             {"proof", "mainFrameDocument"}});
       });
}

void OnFrameTree(const Captured& captured, const std::optional<Json>& result,
                 const std::optional<std::string>& error) {
  if (error) return NotReady(captured.id, *error);
  Tab* tab = SameDocument(captured);
  if (!tab) return NotReady(captured.id, "Document changed");
  Json root =
      result ? result->value("/frameTree/frame"_json_pointer, Json::object()) : Json::object();
  std::string frameId = S(root, "id");
  // The protocol reports the fragment apart from the URL, so /page and #part are joined before
  // comparing with the captured /page#part. A root with a parentId is not the main frame.
  if (frameId.empty() || root.contains("parentId") ||
      S(root, "url") + S(root, "urlFragment") != captured.url) {
    return NotReady(captured.id, "Main frame changed");
  }
  auto& table = ScriptOf(*tab).defaultContexts;
  int contextId = 0;
  for (const auto& [id, frame] : table) {
    if (frame == frameId) {
      contextId = id;
      break;
    }
  }
  // Fallback to the contexts recorded for the top session, used only once the browser has stopped
  // loading. The hit is written to the table because Prove and DocumentMatches accept only
  // contexts found there.
  if (contextId == 0 && !tab->browser->IsLoading()) {
    const ScriptContext* context = FindContext(ScriptOf(*tab), [&](const ScriptContext& candidate) {
      return candidate.session.empty() && candidate.isDefault && candidate.frameId == frameId;
    });
    if (context) {
      contextId = context->id;
      table[contextId] = frameId;
    }
  }
  if (contextId == 0) return NotReady(captured.id, "Main world unavailable");
  Prove(captured, frameId, contextId);
}

}  // namespace

void Readiness(Tab& tab, const Json& params, const std::string& id) {
  std::string profile = S(params, "profile");
  if (profile.empty() || profile != tab.profile)
    return ReplyError(id, "Readiness profile mismatch");
  std::string url = MainFrameURL(tab);
  std::string wanted = S(params, "url");
  if (tab.renderer.rendererGone || !DevToolsOf(tab).devToolsReady || !MainFrameValid(tab) ||
      (!wanted.empty() && wanted != url)) {
    return NotReady(id, "No live target document");
  }
  Captured captured{id, tab.key, tab.profile, url, tab.load.documentGeneration};
  CDP(tab, "Page.getFrameTree", Json::object(),
      [captured](const std::optional<Json>& result, const std::optional<std::string>& error) {
        OnFrameTree(captured, result, error);
      });
}

bool DocumentMatches(const Tab& tab, const Json& document, bool present) {
  if (!present) return true;
  if (!document.is_object() || tab.lifecycle.closing || tab.renderer.rendererGone ||
      !DevToolsOf(tab).devToolsReady || !MainFrameValid(tab)) {
    return false;
  }
  Json generation = document.value("generation", Json());
  Json context = document.value("context", Json());
  if (S(document, "profile") != tab.profile || !generation.is_number() || !context.is_number())
    return false;
  // Compared as doubles, so a fractional generation such as 3.5 does not pass for 3.
  if (generation.get<double>() != static_cast<double>(tab.load.documentGeneration)) return false;
  if (S(document, "url") != MainFrameURL(tab)) return false;
  // Clamped before the cast, since converting an out-of-range double to int is undefined.
  auto entry = ScriptOf(tab).defaultContexts.find(
      static_cast<int>(ClampedInteger(context.get<double>(), INT_MIN, INT_MAX)));
  return entry != ScriptOf(tab).defaultContexts.end() && entry->second == S(document, "frame");
}

}  // namespace nc
