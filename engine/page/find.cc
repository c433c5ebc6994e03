#include "engine/page/find.h"

#include "engine/owner/reply.h"
#include "engine/page/find_in_page.js.h"
#include "engine/page/tab_capture.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/tab.h"
#include "engine/tabs/tab_registry.h"

namespace nc {
namespace {

constexpr const char* kFindWorld = "__nuv_find";

// Counts the case-insensitive matches of `text` in the page's visible text nodes, selects
// match `ordinal` (1-based, wrapping; 0 keeps the selection) and scrolls it into view.
// Returns [count, the selected ordinal].
constexpr const char* kFindSource = kFindInPageJs;

constexpr const char* kClearSource = "getSelection().removeAllRanges()";

// Runs the search of `identifier` and reports its one, final result.
void RunFind(const std::string& key, int identifier, const std::string& text, int ordinal) {
  auto report = [key, identifier](int count, int active) {
    if (Tab* tab = FindTab(key)) FindResult(*tab, identifier, count, active, true);
  };
  WithWorld(
      key, kFindWorld,
      [text, ordinal, report](Tab& tab, int contextId) {
        std::string call =
            std::string(kFindSource) + "(" + JSON(text) + ", " + std::to_string(ordinal) + ")";
        Eval(tab, call, contextId,
             [report](const std::optional<Json>& result, const std::optional<std::string>&) {
               Json value =
                   result ? result->value("result", Json::object()).value("value", Json()) : Json();
               bool found = value.is_array() && value.size() == 2 && value[0].is_number() &&
                            value[1].is_number();
               report(found ? value[0].get<int>() : 0, found ? value[1].get<int>() : 0);
             });
      },
      [report](const std::string&) { report(0, 0); });
}

void ClearSelection(Tab& tab) {
  WithWorld(
      tab.key, kFindWorld,
      [](Tab& tab, int contextId) { Eval(tab, kClearSource, contextId, Ignore); },
      [](const std::string&) {});
}

}  // namespace

void PageFind(Tab& tab, const Json& params, const std::string& id) {
  TabCapture& capture = CaptureOf(tab);
  if (!capture.findRequest.empty()) {
    ReplyError(id, "A native find is already pending");
    return;
  }
  std::string text = S(params, "text");
  if (text.empty()) {
    if (!capture.findText.empty()) ClearSelection(tab);
    capture.findText.clear();
    Reply(id, {{"count", 0}, {"ordinal", 0}});
    return;
  }
  bool forward = B(params, "forward");
  // The same text moves from the active match; a new one starts at the first (forward) or
  // the last (backward) match.
  int ordinal = forward ? 1 : 0;
  if (text == capture.findText && capture.findOrdinal > 0) {
    ordinal = capture.findOrdinal + (forward ? 1 : -1);
  }
  capture.findText = text;
  capture.findRequest = id;
  capture.findIdentifier = -1;
  int identifier = ++capture.findSearches;
  RunFind(tab.key, identifier, text, ordinal);
}

void PageFindStop(Tab& tab, const Json&, const std::string& id) {
  CancelNativeFind(tab, "Find stopped");
  ClearSelection(tab);
  Reply(id, Json::object());
}

void FindResult(Tab& tab, int identifier, int count, int ordinal, bool finalUpdate) {
  TabCapture& capture = CaptureOf(tab);
  if (capture.findRequest.empty() || capture.lastAnsweredFind >= identifier) return;
  if (capture.findIdentifier < 0) capture.findIdentifier = identifier;
  if (!finalUpdate || identifier != capture.findIdentifier) return;
  std::string request = capture.findRequest;
  capture.findRequest.clear();
  capture.findIdentifier = -1;
  capture.lastAnsweredFind = identifier;
  capture.findOrdinal = ordinal;
  Reply(request, {{"count", count}, {"ordinal", ordinal}});
}

void CancelNativeFind(Tab& tab, const std::string& error) {
  TabCapture& capture = CaptureOf(tab);
  std::string request = capture.findRequest;
  capture.findRequest.clear();
  capture.findText.clear();
  capture.findOrdinal = 0;
  // Every search started so far is over: one whose result is still on its way must not
  // answer the next "page.find".
  capture.lastAnsweredFind = std::max(capture.lastAnsweredFind, capture.findSearches);
  if (!request.empty()) ReplyError(request, error);
}

}  // namespace nc
