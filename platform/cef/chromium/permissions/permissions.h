// Chromium's permission state, written over the protocol: what the content settings of a
// request context and the answers of permission prompts become (Browser.setPermission
// for an origin in the context's browser context).
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/cef/cef_request_context.h"

namespace cef::chromium {

class RequestContextImpl;

// The protocol's permission descriptors behind a content-setting type (none for a type
// Chromium has no permission for).
std::vector<nlohmann::json> DescriptorsOfContentType(int content_type);
// The descriptors behind the bits of a permission request.
std::vector<nlohmann::json> DescriptorsOfRequest(uint32_t mask);
// "scheme://host[:port]" of a URL; "" when it has none.
std::string OriginOfURL(const std::string& url);
// Sets every descriptor to `setting` ("granted", "denied", "prompt") for `origin` in the
// context; `done` runs once when Chromium answered them all.
void SetPermissions(RequestContextImpl& context, const std::string& origin,
                    const std::vector<nlohmann::json>& descriptors, const std::string& setting,
                    std::function<void()> done);
// The protocol's setting of a content-setting value.
const char* PermissionSetting(cef_content_setting_values_t value);

}  // namespace cef::chromium
