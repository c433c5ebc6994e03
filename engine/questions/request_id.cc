/*
 * Takes each request id from the platform's random UUID generator.
 */
#include "engine/questions/request_id.h"

#include "platform/base/random_uuid.h"

namespace nc {

std::string NewRequestId() { return base::RandomUUID(); }

}  // namespace nc
