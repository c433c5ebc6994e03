// The original-PDF methods: taking a page's original PDF document out through transfers,
// and watching whether a page shows one. This engine offers neither (hello reports both
// as absent), so the methods that would open or observe refuse, and those that cancel or
// close find no transfer.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// "page.originalPDF.cancel" and "page.originalPDF.close" (no tab): {"closed": false}.
void OriginalPDFCancelOrClose(const Json& params, const std::string& id);
// "page.originalPDF.observe".
void OriginalPDFObserve(Tab& tab, const Json& params, const std::string& id);
// "page.originalPDF.state", ".export" and ".read".
void OriginalPDFUnavailable(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
