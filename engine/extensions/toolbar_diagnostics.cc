#include "engine/extensions/toolbar_diagnostics.h"

#include "engine/owner/reply.h"

namespace nc {

void ExtensionToolbarDiagnostics(Tab&, const Json&, const std::string& id) {
  ReplyError(id, "Native action diagnostics require the opt-in normal-window path");
}

}  // namespace nc
