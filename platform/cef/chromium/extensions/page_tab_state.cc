#include "platform/cef/chromium/extensions/page_tab_state.h"

#include <cmath>

#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/json_fields.h"
#include "platform/cef/chromium/media/media_watcher.h"
#include "platform/cef/chromium/request_context_impl.h"

namespace cef::chromium {
namespace {

// Chromium's zoom levels: each step multiplies the factor by 1.2.
constexpr double kTabZoomStep = 1.2;

// A media watcher report of an element that plays (the report is JSON text without
// spaces, made by the watcher itself).
bool ReportsPlaying(const std::string& payload) {
  return payload.find(R"("playing":true)") != std::string::npos;
}

}  // namespace

bool PageTabState::OffTheRecord() const {
  RequestContextImpl* context = page_.PageContext();
  return context && context->off_the_record();
}

void PageTabState::StartWatch() {
  watching_ = true;
  backend_->WatchTabState();
}

void PageTabState::OnLayerEvent(const std::string& method, const nlohmann::json& params) {
  if (watching_) return;
  if (method == "WebAudio.contextCreated" ||
      (method == "Runtime.bindingCalled" && StringAt(params, "name") == kMediaBinding &&
       ReportsPlaying(StringAt(params, "payload")))) {
    StartWatch();
  }
}

void PageTabState::OnReport(const nlohmann::json& report) {
  if (page_.PageClosed()) return;
  auto audible = report.find("audible");
  if (audible != report.end() && audible->is_boolean() && audible->get<bool>() != audible_) {
    audible_ = audible->get<bool>();
    CefRefPtr<CefClient> client = page_.AnnouncedClient();
    CefRefPtr<CefDisplayHandler> display = client ? client->GetDisplayHandler() : nullptr;
    if (display) display->OnAudioStateChanged(page_.Browser(), audible_);
  }
  // Another page of the same host changed the zoom they share.
  auto zoom = report.find("zoom");
  if (zoom != report.end() && zoom->is_number() && !OffTheRecord()) {
    double factor = zoom->get<double>();
    if (std::isfinite(factor) && factor > 0) {
      zoom_level_ = std::log(factor) / std::log(kTabZoomStep);
      chromium_zoom_ = true;
    }
  }
}

void PageTabState::MutePageMedia(bool mute) {
  if (page_muted_ == mute) return;
  page_muted_ = mute;
  media_.SetAudioMuted(mute);
}

void PageTabState::SetAudioMuted(bool mute) {
  muted_ = mute;
  if (OffTheRecord()) return MutePageMedia(mute);
  if (!mute) MutePageMedia(false);
  int call = ++mute_calls_;
  CefRefPtr<CefBrowser> keep = page_.Browser();
  backend_->SetTabMuted(page_.MainFrameId(), mute, [this, keep, call, mute](bool ok) {
    if (page_.PageClosed() || call != mute_calls_ || ok || !mute) return;
    // The helper is not there (it could not start): the page's media falls silent instead.
    MutePageMedia(true);
  });
}

void PageTabState::SetZoomLevel(double level) {
  if (!std::isfinite(level)) return;
  if (OffTheRecord()) {
    hosting_.SetZoomLevel(level);
    zoom_level_ = hosting_.zoom_level();
    chromium_zoom_ = false;
    return;
  }
  int call = ++zoom_calls_;
  CefRefPtr<CefBrowser> keep = page_.Browser();
  backend_->SetTabZoom(page_.MainFrameId(), std::pow(kTabZoomStep, level),
                       [this, keep, call, level](bool ok) {
                         if (page_.PageClosed() || call != zoom_calls_) return;
                         // Chromium zooms the page itself: no emulated zoom on top of it.
                         hosting_.SetZoomLevel(ok ? 0 : level);
                         // Taken only now: until Chromium zoomed the page, input is placed
                         // by the zoom the page still has.
                         zoom_level_ = ok ? level : hosting_.zoom_level();
                         chromium_zoom_ = ok;
                       });
}

void PageTabState::PlaceEngineInput(nlohmann::json& message) const {
  if (!chromium_zoom_ || zoom_level_ == 0) return;
  std::string method = StringAt(message, "method");
  if (method != "Input.dispatchMouseEvent" && method != "Input.dispatchDragEvent") return;
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return;
  double factor = std::pow(kTabZoomStep, zoom_level_);
  for (const char* axis : {"x", "y"}) {
    auto value = params->find(axis);
    if (value != params->end() && value->is_number()) *value = value->get<double>() * factor;
  }
}

}  // namespace cef::chromium
