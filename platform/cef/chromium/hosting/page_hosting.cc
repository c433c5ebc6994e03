#include "platform/cef/chromium/hosting/page_hosting.h"

#include <algorithm>
#include <cmath>

namespace cef::chromium {
namespace {

// Resolves at the page's next animation frame, which comes only once the page paints.
constexpr const char* kPaintProbe =
    "new Promise(done => requestAnimationFrame(() => "
    "done([innerWidth, innerHeight, devicePixelRatio])))";
// Probes that fail (the document went away under them) are tried again this often.
constexpr int kMaxProbeFailures = 20;
constexpr double kProbeRetrySeconds = 0.1;
// Corrections of the window's inset before the page's size is taken as it is.
constexpr int kMaxInsetFixes = 3;
// Chromium's zoom levels: each step multiplies the factor by 1.2.
constexpr double kZoomStep = 1.2;
constexpr double kMinZoomFactor = 0.25;
constexpr double kMaxZoomFactor = 5;

}  // namespace

void PageHosting::Start(int window_id) {
  if (page_.PageClosed() || !hosted_) return;
  hosting_ = true;
  window_id_ = window_id;
  ApplyGeometry();
  ProbePaint();
}

void PageHosting::SetZoomLevel(double level) {
  if (!std::isfinite(level)) return;
  // Chromium's own zoom limits (factors 0.25 to 5); beyond them the emulated viewport
  // size would not be a number.
  zoom_level_ = std::clamp(level, std::log(kMinZoomFactor) / std::log(kZoomStep),
                           std::log(kMaxZoomFactor) / std::log(kZoomStep));
  if (hosting_) ApplyGeometry();
}

void PageHosting::OnGeometryChanged() {
  if (hosting_) ApplyGeometry();
}

void PageHosting::OnScreenshotStarted() {
  ++screenshots_;
  if (hosting_) ApplyGeometry();
}

void PageHosting::OnScreenshotAnswered() {
  if (screenshots_ > 0) --screenshots_;
  if (hosting_) ApplyGeometry();
}

void PageHosting::SetWindowBounds(const nlohmann::json& bounds, std::function<void(bool ok)> done) {
  window_busy_ = true;
  CefRefPtr<CefBrowser> keep = page_.Browser();
  // Window commands go to the browser's own session.
  page_.SendOn("", "Browser.setWindowBounds", {{"windowId", window_id_}, {"bounds", bounds}},
               [this, keep, done](const nlohmann::json&, const nlohmann::json* error) {
                 window_busy_ = false;
                 if (page_.PageClosed()) return;
                 done(error == nullptr);
                 ApplyGeometry();
               });
}

void PageHosting::ApplyGeometry() {
  if (!hosting_ || page_.PageClosed() || window_busy_ || window_id_ == 0) return;
  HostedGeometry want = hosted_->Geometry();
  // A minimized window cannot be resized: its size waits until it is shown.
  if (!minimized_ &&
      (!size_applied_ || want.width != applied_width_ || want.height != applied_height_)) {
    int width = want.width;
    int height = want.height;
    SetWindowBounds({{"width", width + inset_width_}, {"height", height + inset_height_}},
                    [this, width, height](bool ok) {
                      if (!ok) return;
                      size_applied_ = true;
                      applied_width_ = width;
                      applied_height_ = height;
                      ProbePaint();
                    });
    return;
  }
  // The page scale and the zoom are one setting: the page's viewport is the view's size
  // over the zoom factor, drawn at the scale times the zoom factor, so that it lays out
  // as zoomed and still fills the view's pixels.
  double zoom = std::pow(kZoomStep, zoom_level_);
  int zoom_width = zoom == 1 ? 0 : static_cast<int>(std::lround(want.width / zoom));
  int zoom_height = zoom == 1 ? 0 : static_cast<int>(std::lround(want.height / zoom));
  if (want.scale > 0 &&
      (want.scale != applied_scale_ || zoom != applied_zoom_ || zoom_width != applied_zoom_width_ ||
       zoom_height != applied_zoom_height_)) {
    window_busy_ = true;
    float scale = want.scale;
    CefRefPtr<CefBrowser> keep = page_.Browser();
    auto done = [this, keep, scale, zoom, zoom_width, zoom_height](const nlohmann::json&,
                                                                   const nlohmann::json* error) {
      window_busy_ = false;
      if (page_.PageClosed()) return;
      if (!error) {
        applied_scale_ = scale;
        applied_zoom_ = zoom;
        applied_zoom_width_ = zoom_width;
        applied_zoom_height_ = zoom_height;
      }
      ProbePaint();
      if (!error) ApplyGeometry();
    };
    // Width and height 0 keep the window's own size; only the pixel density changes.
    if (scale == 1 && zoom == 1) {
      page_.SendToPage("Emulation.clearDeviceMetricsOverride", nlohmann::json::object(), done);
    } else {
      page_.SendToPage("Emulation.setDeviceMetricsOverride",
                       {{"width", zoom_width},
                        {"height", zoom_height},
                        {"deviceScaleFactor", scale * zoom},
                        {"mobile", false}},
                       done);
    }
    return;
  }
  // A minimized window's page is hidden (document.visibilityState "hidden"), but it
  // paints nothing, so a screenshot would never be answered: the window is shown while
  // one runs.
  bool shown = want.visible || screenshots_ > 0;
  if (shown == minimized_) {
    bool minimize = !shown;
    SetWindowBounds({{"windowState", minimize ? "minimized" : "normal"}},
                    [this, minimize](bool ok) {
                      if (ok) minimized_ = minimize;
                    });
  }
}

void PageHosting::ProbePaint() {
  if (!hosting_ || page_.PageClosed()) return;
  if (probing_) {
    probe_again_ = true;
    return;
  }
  probing_ = true;
  probe_again_ = false;
  nlohmann::json params = {
      {"expression", kPaintProbe}, {"awaitPromise", true}, {"returnByValue", true}};
  // The layer's own world, where page scripts cannot replace requestAnimationFrame.
  if (int world = page_.LayerWorldContext(); world != 0) params["contextId"] = world;
  CefRefPtr<CefBrowser> keep = page_.Browser();
  page_.SendToPage("Runtime.evaluate", std::move(params),
                   [this, keep](const nlohmann::json& result, const nlohmann::json* error) {
                     OnPaintProbed(result, error);
                   });
}

void PageHosting::OnPaintProbed(const nlohmann::json& result, const nlohmann::json* error) {
  probing_ = false;
  if (!hosting_ || page_.PageClosed()) return;
  const nlohmann::json* value = nullptr;
  if (!error && !result.contains("exceptionDetails")) {
    auto remote = result.find("result");
    if (remote != result.end() && remote->is_object()) {
      auto it = remote->find("value");
      if (it != remote->end() && it->is_array() && it->size() == 3) value = &*it;
    }
  }
  if (!value || !(*value)[0].is_number() || !(*value)[1].is_number() || !(*value)[2].is_number()) {
    // Its document went away (a navigation): ask the next one.
    if (++probe_failures_ > kMaxProbeFailures) return;
    CefRefPtr<CefBrowser> keep = page_.Browser();
    page_.PostToMain([this, keep] { ProbePaint(); }, kProbeRetrySeconds);
    return;
  }
  probe_failures_ = 0;
  if (probe_again_) {
    ProbePaint();
    return;
  }
  // A zoomed page's viewport and pixel density include the zoom; the view's do not.
  int width = static_cast<int>(std::lround((*value)[0].get<double>() * applied_zoom_));
  int height = static_cast<int>(std::lround((*value)[1].get<double>() * applied_zoom_));
  double scale = (*value)[2].get<double>() / applied_zoom_;
  if (size_applied_ && !minimized_ && (width != applied_width_ || height != applied_height_) &&
      inset_fixes_ < kMaxInsetFixes) {
    ++inset_fixes_;
    CheckInset(width, height, scale);
    return;
  }
  ReportPainted(width, height, scale);
}

void PageHosting::CheckInset(int width, int height, double scale) {
  // The window's frame around the viewport is measured: when it is not what was assumed,
  // the window is sized again; when it is, Chromium kept the window at a size of its own
  // (its limits), and that is the page's size.
  window_busy_ = true;
  CefRefPtr<CefBrowser> keep = page_.Browser();
  page_.SendOn("", "Browser.getWindowBounds", {{"windowId", window_id_}},
               [this, keep, width, height, scale](const nlohmann::json& result,
                                                  const nlohmann::json* error) {
                 window_busy_ = false;
                 if (page_.PageClosed()) return;
                 nlohmann::json bounds = result.value("bounds", nlohmann::json::object());
                 int inset_width = bounds.value("width", 0) - width;
                 int inset_height = bounds.value("height", 0) - height;
                 if (!error && (inset_width != inset_width_ || inset_height != inset_height_)) {
                   inset_width_ = inset_width;
                   inset_height_ = inset_height;
                   size_applied_ = false;
                 } else {
                   ReportPainted(width, height, scale);
                 }
                 ApplyGeometry();
               });
}

void PageHosting::ReportPainted(int width, int height, double scale) {
  if (scale <= 0 || !hosted_) return;
  hosted_->OnPainted(static_cast<int>(width * scale + 0.5), static_cast<int>(height * scale + 0.5),
                     static_cast<float>(scale));
}

void PageHosting::OnPageClosed() {
  hosting_ = false;
  if (CefRefPtr<HostedView> hosted = std::move(hosted_)) hosted->OnBrowserClosed();
  hosted_ = nullptr;
}

}  // namespace cef::chromium
