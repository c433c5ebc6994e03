// "page.certificate": the certificate chain of the document a tab shows, for the owner's
// site information.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

struct Tab;

// {"chain": [base64 DER, the certificate first, at most 16], "url", "status": the
// certificate status bits}, or {} for a document without a certificate.
Json PageCertificate(Tab& tab);

// The owner request: answered with PageCertificate at once.
void PageCertificateRequest(Tab& tab, const Json& params, const std::string& id);

}  // namespace nc
