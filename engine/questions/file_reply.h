// The owner's answer to a tab's file chooser: "file.reply" {"request", "paths"} -> {}; and
// "file.nativeSource" {"request"} -> {"native", "authenticated", "productionSourceV1"}, the
// identity of an open frame chooser as the layer gave it and as the tab's script contexts
// confirm it, which answers its test-only error unless NuvCore was started with
// use-mock-keychain.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void FileReply(Tab& tab, const Json& params, const std::string& id);
void FileNativeSource(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
