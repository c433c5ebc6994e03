// Tab keys.
#include "engine/tabs/tab.h"

namespace nc {

namespace {
int tabCounter = 0;
}  // namespace

std::string NextTabKey() { return "tab-" + std::to_string(++tabCounter); }

}  // namespace nc
