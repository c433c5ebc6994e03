// PageFileChoosers: a page's file choosers. The layer's session always intercepts them
// (Page.setInterceptFileChooserDialog), so Chromium never shows one of its own; each
// Page.fileChooserOpened becomes the client's OnFileDialogForFrame with the identity of the
// frame that opened it (or OnFileDialog for a client that does not take frame choosers),
// and the callback's answer sets the chosen files on the field with DOM.setFileInputFiles,
// as the page's own chooser would have. A frame chooser's request lives as long as the
// document that opened it is its frame's (frame_chooser_requests.h): files never reach a
// later document of the frame, and the client hears when the document went away.
//
// While the engine's own session intercepts choosers too (it has files of its own to put
// into the next one), Chromium reports each chooser to both sessions and the engine
// answers it: the client is not asked, so that one chooser never gets two answers.
#pragma once

#include <string>
#include <vector>

#include "platform/cef/cef_dialog_handler.h"
#include "platform/cef/chromium/file_choosers/frame_chooser_requests.h"
#include "platform/cef/chromium/page/page_access.h"

namespace cef::chromium {

class PageFileChoosers {
 public:
  explicit PageFileChoosers(PageAccess& page) : page_(page) {}

  // The engine's top session switches its own interception of file choosers (command
  // `wire_id`). While it intercepts, it answers choosers itself and the client is not
  // asked. A switch counts from its answer, which Chromium sends after every chooser
  // event reported under the previous setting; only the latest switch counts.
  void OnEngineSwitch(int wire_id) { engine_switch_ = wire_id; }
  void OnEngineSwitchAnswered(int wire_id, bool enabled);
  // The engine's session went: the next one starts without interception.
  void OnEngineSessionDetached() { engine_intercepts_ = false; }
  // A file chooser opened in the page, reported on the layer's session or, for a frame in
  // a process of its own, on the layer's session of that frame.
  void OnOpened(const nlohmann::json& params, const std::string& session);
  // An event that changes which documents the frames show (a navigation, a frame's
  // removal or swap, the renderer's end; "Page.getFrameTree" with the frame a new session
  // found): frame choosers of documents that went end.
  void OnFrameDocumentEvent(const std::string& method, const nlohmann::json& params,
                            const std::string& session);
  // The page closes: its choosers end, told to the client with `reason` when it is given.
  void EndAll(const std::string& reason);

 private:
  CefRefPtr<CefDialogHandler> Handler();
  // The client's question about a chooser once its field is known.
  void Ask(const std::string& session, int backend_node_id, bool multiple,
           const std::string& frame_id, const nlohmann::json& field);
  // The identity of a frame chooser's frame, for OnFileDialogForFrame.
  CefRefPtr<CefDictionaryValue> FrameChooserParams(const FrameChooserRequests::Request& request,
                                                   cef_file_dialog_mode_t mode,
                                                   CefRefPtr<CefFrame> frame);
  // Tells the client of frame choosers whose document went away.
  void ReportGone(const std::vector<std::string>& requests, const std::string& reason);

  PageAccess& page_;
  // The frames' documents and the file choosers they opened.
  FrameChooserRequests frame_choosers_;
  bool engine_intercepts_ = false;
  int engine_switch_ = 0;  // the wire id of the latest switch
};

}  // namespace cef::chromium
