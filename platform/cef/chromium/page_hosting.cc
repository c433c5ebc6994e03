// A page's hosting: the page shown by a Views browser view. Its window follows the
// view's geometry (size, scale, shown or hidden), one window command at a time, and
// each frame that the page paints at a new size is reported to the view.
#include <algorithm>
#include <cmath>

#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/page.h"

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

void Page::StartHosting(int window_id) {
  if (closed_ || !hosted_) return;
  hosting_ = true;
  window_id_ = window_id;
  ApplyGeometry();
  ProbePaint();
}

void Page::SetZoomLevel(double level) {
  if (!std::isfinite(level)) return;
  // Chromium's own zoom limits (factors 0.25 to 5); beyond them the emulated viewport
  // size would not be a number.
  zoom_level_ = std::clamp(level, std::log(kMinZoomFactor) / std::log(kZoomStep),
                           std::log(kMaxZoomFactor) / std::log(kZoomStep));
  if (hosting_) ApplyGeometry();
}

void Page::OnHostedGeometryChanged() {
  if (hosting_) ApplyGeometry();
}

void Page::OnScreenshotStarted() {
  ++screenshots_;
  if (hosting_) ApplyGeometry();
}

void Page::OnScreenshotAnswered() {
  if (screenshots_ > 0) --screenshots_;
  if (hosting_) ApplyGeometry();
}

void Page::SetWindowBounds(const nlohmann::json& bounds, std::function<void(bool ok)> done) {
  window_busy_ = true;
  CefRefPtr<Page> self(this);
  backend_->Call("", "Browser.setWindowBounds", {{"windowId", window_id_}, {"bounds", bounds}},
                 [self, done](const nlohmann::json&, const nlohmann::json* error) {
                   self->window_busy_ = false;
                   if (self->closed_) return;
                   done(error == nullptr);
                   self->ApplyGeometry();
                 });
}

void Page::ApplyGeometry() {
  if (!hosting_ || closed_ || window_busy_ || window_id_ == 0) return;
  HostedGeometry want = hosted_->Geometry();
  CefRefPtr<Page> self(this);
  // A minimized window cannot be resized: its size waits until it is shown.
  if (!minimized_ &&
      (!size_applied_ || want.width != applied_width_ || want.height != applied_height_)) {
    int width = want.width;
    int height = want.height;
    SetWindowBounds({{"width", width + inset_width_}, {"height", height + inset_height_}},
                    [self, width, height](bool ok) {
                      if (!ok) return;
                      self->size_applied_ = true;
                      self->applied_width_ = width;
                      self->applied_height_ = height;
                      self->ProbePaint();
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
    auto done = [self, scale, zoom, zoom_width, zoom_height](const nlohmann::json&,
                                                             const nlohmann::json* error) {
      self->window_busy_ = false;
      if (self->closed_) return;
      if (!error) {
        self->applied_scale_ = scale;
        self->applied_zoom_ = zoom;
        self->applied_zoom_width_ = zoom_width;
        self->applied_zoom_height_ = zoom_height;
      }
      self->ProbePaint();
      if (!error) self->ApplyGeometry();
    };
    // Width and height 0 keep the window's own size; only the pixel density changes.
    if (scale == 1 && zoom == 1) {
      backend_->Call(layer_session_, "Emulation.clearDeviceMetricsOverride",
                     nlohmann::json::object(), done);
    } else {
      backend_->Call(layer_session_, "Emulation.setDeviceMetricsOverride",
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
                    [self, minimize](bool ok) {
                      if (ok) self->minimized_ = minimize;
                    });
  }
}

void Page::ProbePaint() {
  if (!hosting_ || closed_) return;
  if (probing_) {
    probe_again_ = true;
    return;
  }
  probing_ = true;
  probe_again_ = false;
  nlohmann::json params = {
      {"expression", kPaintProbe}, {"awaitPromise", true}, {"returnByValue", true}};
  // The layer's own world, where page scripts cannot replace requestAnimationFrame.
  if (title_context_id_ != 0) params["contextId"] = title_context_id_;
  CefRefPtr<Page> self(this);
  backend_->Call(layer_session_, "Runtime.evaluate", std::move(params),
                 [self](const nlohmann::json& result, const nlohmann::json* error) {
                   self->OnPaintProbed(result, error);
                 });
}

void Page::OnPaintProbed(const nlohmann::json& result, const nlohmann::json* error) {
  probing_ = false;
  if (!hosting_ || closed_) return;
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
    CefRefPtr<Page> self(this);
    backend_->host()->PostToUI([self] { self->ProbePaint(); }, kProbeRetrySeconds);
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

void Page::CheckInset(int width, int height, double scale) {
  // The window's frame around the viewport is measured: when it is not what was assumed,
  // the window is sized again; when it is, Chromium kept the window at a size of its own
  // (its limits), and that is the page's size.
  window_busy_ = true;
  CefRefPtr<Page> self(this);
  backend_->Call(
      "", "Browser.getWindowBounds", {{"windowId", window_id_}},
      [self, width, height, scale](const nlohmann::json& result, const nlohmann::json* error) {
        self->window_busy_ = false;
        if (self->closed_) return;
        nlohmann::json bounds = result.value("bounds", nlohmann::json::object());
        int inset_width = bounds.value("width", 0) - width;
        int inset_height = bounds.value("height", 0) - height;
        if (!error && (inset_width != self->inset_width_ || inset_height != self->inset_height_)) {
          self->inset_width_ = inset_width;
          self->inset_height_ = inset_height;
          self->size_applied_ = false;
        } else {
          self->ReportPainted(width, height, scale);
        }
        self->ApplyGeometry();
      });
}

void Page::ReportPainted(int width, int height, double scale) {
  if (scale <= 0 || !hosted_) return;
  hosted_->OnPainted(static_cast<int>(width * scale + 0.5), static_cast<int>(height * scale + 0.5),
                     static_cast<float>(scale));
}

}  // namespace cef::chromium
