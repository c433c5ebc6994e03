// "print.finish": the owner is done with a print request the page made. Print requests
// reach the owner only from a native print source, which this engine's pages never
// announce, so there is never one to finish.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// Replies {"finished": false}; never an error.
void PrintFinish(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
