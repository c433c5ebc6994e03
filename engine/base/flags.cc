#include "engine/base/flags.h"

namespace nc {

EngineFlags flags;
std::string dataRoot;

}  // namespace nc
