#include "engine/base/ids.h"

namespace nc {
namespace {
int cdpIdSequence = 0;
}  // namespace

int NextCDPId() { return ++cdpIdSequence; }

}  // namespace nc
