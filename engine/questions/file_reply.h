// The owner's answer to a tab's file chooser: "file.reply" {"request", "paths"} -> {}.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

void FileReply(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
