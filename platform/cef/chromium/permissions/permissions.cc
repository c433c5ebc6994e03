/*
 * Translates between CEF's permission values and the descriptors of the DevTools protocol, then
 * sends them to Chromium. A content type or a request mask becomes a list of descriptors, a
 * content setting becomes a setting string, and SetPermissions sends one call per descriptor for
 * an origin. The request path goes through the content types, so both sources yield the same
 * descriptors.
 */
#include "platform/cef/chromium/permissions/permissions.h"

#include <memory>
#include <utility>

#include "platform/cef/cef_permission_handler.h"
#include "platform/cef/chromium/chromium_backend.h"
#include "platform/cef/chromium/request_context_impl.h"

namespace cef::chromium {
namespace {

nlohmann::json Named(const char* name) { return {{"name", name}}; }

}  // namespace

// One type can need several descriptors: 51 covers reading and writing the clipboard, which the
// protocol sets separately. Others are a variant of a plain permission, told apart by an extra
// field such as panTiltZoom on 58.
std::vector<nlohmann::json> DescriptorsOfContentType(int content_type) {
  switch (content_type) {
    case 4:
      return {Named("geolocation")};
    case 5:
      return {Named("notifications")};
    case 8:
      return {Named("microphone")};
    case 9:
      return {Named("camera")};
    case 13:
      return {{{"name", "midi"}, {"sysex", true}}};
    case 38:
      return {Named("idle-detection")};
    case 51:
      return {Named("clipboard-read"), Named("clipboard-write")};
    case 57:
      return {Named("storage-access")};
    case 58:
      return {{{"name", "camera"}, {"panTiltZoom", true}}};
    case 59:
      return {Named("window-management")};
    case 61:
      return {Named("local-fonts")};
    case 81:
      return {Named("top-level-storage-access")};
    case 97:
      return {Named("captured-surface-control")};
    case 105:
      return {Named("keyboard-lock")};
    case 106:
      return {Named("pointer-lock")};
    default:
      return {};
  }
}

std::vector<nlohmann::json> DescriptorsOfRequest(uint32_t mask) {
  // The second number must be a case of DescriptorsOfContentType, or the bit yields nothing. A
  // mask with the geolocation and clipboard bits gives geolocation, clipboard-read and
  // clipboard-write, in table order; bits without a row are ignored.
  static const std::pair<uint32_t, int> kBitTypes[] = {
      {CEF_PERMISSION_TYPE_GEOLOCATION, 4},
      {CEF_PERMISSION_TYPE_NOTIFICATIONS, 5},
      {CEF_PERMISSION_TYPE_MIC_STREAM, 8},
      {CEF_PERMISSION_TYPE_CAMERA_STREAM, 9},
      {CEF_PERMISSION_TYPE_MIDI_SYSEX, 13},
      {CEF_PERMISSION_TYPE_IDLE_DETECTION, 38},
      {CEF_PERMISSION_TYPE_CLIPBOARD, 51},
      {CEF_PERMISSION_TYPE_STORAGE_ACCESS, 57},
      {CEF_PERMISSION_TYPE_CAMERA_PAN_TILT_ZOOM, 58},
      {CEF_PERMISSION_TYPE_WINDOW_MANAGEMENT, 59},
      {CEF_PERMISSION_TYPE_LOCAL_FONTS, 61},
      {CEF_PERMISSION_TYPE_TOP_LEVEL_STORAGE_ACCESS, 81},
      {CEF_PERMISSION_TYPE_CAPTURED_SURFACE_CONTROL, 97},
      {CEF_PERMISSION_TYPE_KEYBOARD_LOCK, 105},
      {CEF_PERMISSION_TYPE_POINTER_LOCK, 106},
  };
  std::vector<nlohmann::json> descriptors;
  for (const auto& [bit, type] : kBitTypes) {
    if (!(mask & bit)) continue;
    for (nlohmann::json& descriptor : DescriptorsOfContentType(type))
      descriptors.push_back(std::move(descriptor));
  }
  return descriptors;
}

std::string OriginOfURL(const std::string& url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return "";
  size_t host_end = url.find_first_of("/?#", scheme_end + 3);
  return url.substr(0, host_end);
}

void SetPermissions(RequestContextImpl& context, const std::string& origin,
                    const std::vector<nlohmann::json>& descriptors, const std::string& setting,
                    std::function<void()> done) {
  // With nothing to send no answer would ever come, so done runs here, before the function
  // returns.
  if (descriptors.empty() || origin.empty()) {
    if (done) done();
    return;
  }
  // The count is complete before the first call goes out, so an early answer cannot bring it to
  // zero while others are unsent. Two descriptors count 2, 1, 0, and the last answer runs done.
  auto left = std::make_shared<size_t>(descriptors.size());
  auto finish = std::make_shared<std::function<void()>>(std::move(done));
  for (const nlohmann::json& descriptor : descriptors) {
    nlohmann::json params = {{"permission", descriptor}, {"setting", setting}, {"origin", origin}};
    // An empty id stands for the default browser context, which is addressed by leaving the field
    // out.
    if (!context.browser_context_id().empty())
      params["browserContextId"] = context.browser_context_id();
    // A descriptor this Chromium does not know is answered with an error; the others
    // still apply, and the caller goes on either way.
    context.backend()->Call("", "Browser.setPermission", std::move(params),
                            [left, finish](const nlohmann::json&, const nlohmann::json*) {
                              if (--*left == 0 && *finish) (*finish)();
                            });
  }
}

const char* PermissionSetting(cef_content_setting_values_t value) {
  switch (value) {
    case CEF_CONTENT_SETTING_VALUE_ALLOW:
      return "granted";
    case CEF_CONTENT_SETTING_VALUE_BLOCK:
      return "denied";
    default:
      return "prompt";
  }
}

}  // namespace cef::chromium
