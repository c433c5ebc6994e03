#include "platform/cef/chromium/file_choosers/page_file_choosers.h"

#include <memory>

#include "platform/cef/chromium/json_fields.h"

namespace cef::chromium {
namespace {

// What a cancelled chooser does to its field: Chromium fires "cancel" at a file input
// whose chooser closed without a choice. It runs in the layer's world, where no page
// script can have replaced dispatchEvent.
constexpr const char* kCancelFunction =
    "function() { this.dispatchEvent(new Event('cancel', {bubbles: true})); }";

// It holds the page until it is answered.
class FileChooserCallback : public CefFileDialogCallback {
 public:
  FileChooserCallback(PageAccess& page, std::string session, int backend_node_id,
                      int world_context_id, std::shared_ptr<FrameChooserRequests::Request> request)
      : page_(page),
        keep_(page.Browser()),
        session_(std::move(session)),
        backend_node_id_(backend_node_id),
        world_context_id_(world_context_id),
        request_(std::move(request)) {}
  ~FileChooserCallback() override { Cancel(); }

  void Continue(const std::vector<CefString>& file_paths) override {
    if (file_paths.empty()) return Cancel();
    if (answered_) return;
    answered_ = true;
    if (request_) request_->done = true;
    // The field's document is no longer its frame's: the files must not reach the page.
    if (request_ && !request_->live) return;
    nlohmann::json files = nlohmann::json::array();
    for (const CefString& path : file_paths) files.push_back(path.ToString());
    page_.SendOn(session_, "DOM.setFileInputFiles",
                 {{"files", std::move(files)}, {"backendNodeId", backend_node_id_}});
  }

  bool IsNativeRequestValid() override { return request_ && request_->live && !request_->done; }

  void Cancel() override {
    if (answered_) return;
    answered_ = true;
    if (request_) request_->done = true;
    if (request_ && !request_->live) return;  // nothing left to tell
    nlohmann::json resolve = {{"backendNodeId", backend_node_id_}};
    if (world_context_id_ != 0) resolve["executionContextId"] = world_context_id_;
    PageAccess* page = &page_;
    CefRefPtr<CefBrowser> keep = keep_;
    std::string session = session_;
    page_.SendOn(session_, "DOM.resolveNode", std::move(resolve),
                 [page, keep, session](const nlohmann::json& result, const nlohmann::json* error) {
                   std::string object_id =
                       error ? "" : StringAt(result.value("object", nlohmann::json()), "objectId");
                   if (object_id.empty()) return;  // the field is gone with its document
                   page->SendOn(
                       session, "Runtime.callFunctionOn",
                       {{"objectId", object_id}, {"functionDeclaration", kCancelFunction}});
                   page->SendOn(session, "Runtime.releaseObject", {{"objectId", object_id}});
                 });
  }

 private:
  PageAccess& page_;
  CefRefPtr<CefBrowser> keep_;
  std::string session_;
  int backend_node_id_;
  int world_context_id_;  // the layer's world in the field's frame; 0: the page's own world
  // The frame request behind the chooser; null for a chooser asked with OnFileDialog.
  std::shared_ptr<FrameChooserRequests::Request> request_;
  bool answered_ = false;
  NUV_CEF_REFCOUNTING(FileChooserCallback);
};

// The value of attribute `name` in DOM.describeNode's flat attribute list, if present.
const nlohmann::json* Attribute(const nlohmann::json& node, const std::string& name) {
  auto attributes = node.find("attributes");
  if (attributes == node.end() || !attributes->is_array()) return nullptr;
  for (size_t i = 0; i + 1 < attributes->size(); i += 2) {
    if ((*attributes)[i] == name) return &(*attributes)[i + 1];
  }
  return nullptr;
}

// The accepted types of the field ("image/*,.pdf" gives two filters).
std::vector<CefString> AcceptFilters(const nlohmann::json* accept) {
  std::vector<CefString> filters;
  if (!accept || !accept->is_string()) return filters;
  std::string text = accept->get<std::string>();
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string filter = text.substr(start, comma - start);
    size_t first = filter.find_first_not_of(" \t");
    size_t last = filter.find_last_not_of(" \t");
    if (first != std::string::npos) filters.push_back(filter.substr(first, last - first + 1));
    start = comma + 1;
  }
  return filters;
}

}  // namespace

void PageFileChoosers::OnEngineSwitchAnswered(int wire_id, bool enabled) {
  if (wire_id == engine_switch_) engine_intercepts_ = enabled;
}

CefRefPtr<CefDialogHandler> PageFileChoosers::Handler() {
  CefRefPtr<CefClient> client = page_.AnnouncedClient();
  return client ? client->GetDialogHandler() : nullptr;
}

void PageFileChoosers::OnOpened(const nlohmann::json& params, const std::string& session) {
  // The engine's top session sees the choosers of the frames in the page's own process.
  if (engine_intercepts_ && session == page_.LayerSession()) return;
  auto node = params.find("backendNodeId");
  // A chooser without a field (showOpenFilePicker) has nothing files could be set on.
  if (node == params.end() || !node->is_number_integer()) return;
  int backend_node_id = node->get<int>();
  bool multiple = StringAt(params, "mode") == "selectMultiple";
  std::string frame_id = StringAt(params, "frameId");
  // The protocol reports a folder chooser as a single one: the field's webkitdirectory
  // attribute tells them apart.
  CefRefPtr<CefBrowser> keep = page_.Browser();
  page_.SendOn(session, "DOM.describeNode", {{"backendNodeId", backend_node_id}},
               [this, keep, session, backend_node_id, multiple, frame_id](
                   const nlohmann::json& result, const nlohmann::json* error) {
                 nlohmann::json field = error ? nlohmann::json::object()
                                              : result.value("node", nlohmann::json::object());
                 Ask(session, backend_node_id, multiple, frame_id, field);
               });
}

void PageFileChoosers::Ask(const std::string& session, int backend_node_id, bool multiple,
                           const std::string& frame_id, const nlohmann::json& field) {
  if (page_.PageClosed()) return;
  cef_file_dialog_mode_t mode = multiple ? FILE_DIALOG_OPEN_MULTIPLE : FILE_DIALOG_OPEN;
  if (Attribute(field, "webkitdirectory")) mode = FILE_DIALOG_OPEN_FOLDER;
  // The layer's world is known in the main frame; elsewhere the page's world serves.
  int world_context_id = frame_id == page_.MainFrameId() ? page_.LayerWorldContext() : 0;
  CefRefPtr<CefDialogHandler> handler = Handler();
  CefRefPtr<CefFrame> frame = frame_id.empty() ? nullptr : page_.FrameOrNew(frame_id);
  if (handler && frame) {
    std::shared_ptr<FrameChooserRequests::Request> request =
        frame_choosers_.Open(session, frame_id);
    CefRefPtr<CefFileDialogCallback> callback(
        new FileChooserCallback(page_, session, backend_node_id, world_context_id, request));
    if (handler->OnFileDialogForFrame(page_.Browser(), frame.get(),
                                      FrameChooserParams(*request, mode, frame), CefString(),
                                      CefString(), callback)) {
      return;
    }
    request->done = true;  // the client takes no frame choosers: it is asked the plain way
  }
  CefRefPtr<CefFileDialogCallback> callback(
      new FileChooserCallback(page_, session, backend_node_id, world_context_id, nullptr));
  if (handler && handler->OnFileDialog(page_.Browser(), mode, CefString(), CefString(),
                                       AcceptFilters(Attribute(field, "accept")), callback)) {
    return;
  }
  callback->Cancel();
}

CefRefPtr<CefDictionaryValue> PageFileChoosers::FrameChooserParams(
    const FrameChooserRequests::Request& request, cef_file_dialog_mode_t mode,
    CefRefPtr<CefFrame> frame) {
  CefRefPtr<CefDictionaryValue> params = CefDictionaryValue::Create();
  params->SetString("request", request.id);
  params->SetInt("browserId", page_.Browser()->GetIdentifier());
  params->SetInt("mode", mode);
  params->SetString("frameId", request.frame_id);
  const FrameChooserRequests::Document* document =
      frame_choosers_.DocumentOf(request.session, request.frame_id);
  // The engine knows documents by the tokens its sessions' contexts carry; without an
  // engine session the layer's own view of the document serves.
  std::string token = page_.EngineDocumentToken(request.frame_id);
  if (token.empty() && document) token = document->loader_id;
  params->SetString("document", token);
  params->SetString("url", document ? document->url : frame->GetURL());
  params->SetString("origin", document ? document->origin : "");
  params->SetBool("main", request.frame_id == page_.MainFrameId());
  return params;
}

void PageFileChoosers::OnFrameDocumentEvent(const std::string& method, const nlohmann::json& params,
                                            const std::string& session) {
  if (method == "Page.frameNavigated") {
    frame_choosers_.OnFrameNavigated(session, params.value("frame", nlohmann::json::object()));
  } else if (method == "Page.getFrameTree") {
    // The frame as its session found it once attached; any navigation seen meanwhile is newer.
    if (params.is_object()) frame_choosers_.OnFrameReported(session, params);
  } else if (method == "Page.frameDetached") {
    std::string frame_id = StringAt(params, "frameId");
    if (StringAt(params, "reason") == "swap") {
      // The frame's next document comes in another renderer.
      frame_choosers_.OnFrameSwapped(session, frame_id);
      return;
    }
    ReportGone(frame_choosers_.OnFrameRemoved(frame_id), "removed");
  } else if (method == "Inspector.targetCrashed") {
    ReportGone(frame_choosers_.OnAllGone(), "crashed");
  }
}

void PageFileChoosers::EndAll(const std::string& reason) {
  std::vector<std::string> gone = frame_choosers_.OnAllGone();
  if (!reason.empty()) ReportGone(gone, reason);
}

void PageFileChoosers::ReportGone(const std::vector<std::string>& requests,
                                  const std::string& reason) {
  CefRefPtr<CefDialogHandler> handler = Handler();
  if (!handler) return;
  CefRefPtr<CefBrowser> self = page_.Browser();  // the client may close the browser meanwhile
  for (const std::string& request : requests) handler->OnFileDialogClosed(self, request, reason);
}

}  // namespace cef::chromium
