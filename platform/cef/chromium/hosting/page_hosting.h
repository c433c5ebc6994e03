// PageHosting: a page shown by a Views browser view. Its window follows the view's
// geometry (size, scale, zoom, shown or hidden), one window command at a time, and each
// frame that the page paints at a new size is reported to the view.
//
// The window is sized with room for the browser's frame around the viewport; the inset
// starts at headless Chromium's and is measured again when the page's viewport misses
// the size.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "platform/cef/backend.h"
#include "platform/cef/chromium/page/page_access.h"

namespace cef::chromium {

class PageHosting {
 public:
  explicit PageHosting(PageAccess& page) : page_(page) {}

  HostedView* hosted() const { return hosted_.get(); }
  void SetHosted(CefRefPtr<HostedView> view) { hosted_ = view; }
  // The page runs: from now on its window (`window_id`) follows the view's geometry, and
  // painted frames are reported to the view.
  void Start(int window_id);
  int window_id() const { return window_id_; }
  void OnGeometryChanged();
  // The engine asked for a screenshot of the page, or had its answer. Chromium paints no
  // frame for a minimized window, so a hidden page's window is restored while a
  // screenshot of it runs and minimized again after the last one.
  void OnScreenshotStarted();
  void OnScreenshotAnswered();
  double zoom_level() const { return zoom_level_; }
  void SetZoomLevel(double level);
  // The page closed: the view hears of it once.
  void OnPageClosed();

 private:
  // Brings the window one step closer to the view's geometry; one command at a time.
  void ApplyGeometry();
  void SetWindowBounds(const nlohmann::json& bounds, std::function<void(bool ok)> done);
  // Waits for the page's next frame and reports its size to the view.
  void ProbePaint();
  void OnPaintProbed(const nlohmann::json& result, const nlohmann::json* error);
  // The page's viewport missed the window's size: measure the window's frame.
  void CheckInset(int width, int height, double scale);
  // Tells the view of a painted frame of this viewport.
  void ReportPainted(int width, int height, double scale);

  PageAccess& page_;
  CefRefPtr<HostedView> hosted_;
  bool hosting_ = false;
  int window_id_ = 0;
  bool window_busy_ = false;   // a window command is in flight
  bool minimized_ = false;     // the window is minimized: its page is hidden
  int screenshots_ = 0;        // the engine's screenshots still unanswered
  bool size_applied_ = false;  // applied_width_ and applied_height_ hold the window's size
  int applied_width_ = 0;
  int applied_height_ = 0;
  float applied_scale_ = 1;
  // The zoom asked for, and the zoom and emulated viewport size the page has.
  double zoom_level_ = 0;
  double applied_zoom_ = 1;
  int applied_zoom_width_ = 0;
  int applied_zoom_height_ = 0;
  int inset_width_ = 0;
  int inset_height_ = 87;
  int inset_fixes_ = 0;
  bool probing_ = false;      // a paint probe waits for the page's next frame
  bool probe_again_ = false;  // the geometry changed while it waited
  int probe_failures_ = 0;
};

}  // namespace cef::chromium
