#include "engine/page/original_pdf.h"

#include "engine/owner/reply.h"

namespace nc {

void OriginalPDFCancelOrClose(const Json&, const std::string& id) {
  Reply(id, {{"closed", false}});
}

void OriginalPDFObserve(Tab&, const Json& params, const std::string& id) {
  auto enabled = params.find("enabled");
  if (enabled == params.end() || !enabled->is_boolean()) {
    ReplyError(id, "Original PDF observe requires a boolean");
  } else if (enabled->get<bool>()) {
    ReplyError(id, "Native original PDF presence unavailable");
  } else {
    Reply(id, {{"observing", false}});
  }
}

void OriginalPDFUnavailable(Tab&, const Json&, const std::string& id) {
  ReplyError(id, "Original PDF API is unavailable in this SDK/API mode");
}

}  // namespace nc
