// "notification.answer": the owner clicked or dismissed a notification that a
// "notification.show" event announced. App level, without a tab.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

// Replies {"answered": bool}; never an error.
void SiteNoticeRequest(const Json& params, const std::string& id);

}  // namespace nc
