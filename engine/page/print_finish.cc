#include "engine/page/print_finish.h"

#include "engine/owner/reply.h"

namespace nc {

void PrintFinish(Tab&, const Json&, const std::string& id) { Reply(id, {{"finished", false}}); }

}  // namespace nc
