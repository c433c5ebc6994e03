/*
 * Turns the browser's certificate callbacks into owner questions and passes the answers back.
 * Requests that cannot be put to the owner are settled at once with a refusal; for the others the
 * CEF callback is held in the question's answer function until the owner decides. Anything but a
 * clear, valid answer counts as a refusal too.
 */
#include "engine/questions/certificates.h"

#include <cmath>

#include "engine/base/values.h"
#include "engine/questions/question_table.h"
#include "engine/tabs/certificate_chain.h"
#include "engine/tabs/tab.h"

namespace nc {

bool CertificateQuestions::OnCertificateError(CefRefPtr<CefBrowser> browser,
                                              cef_errorcode_t certError,
                                              const CefString& requestUrl,
                                              CefRefPtr<CefSSLInfo> sslInfo,
                                              CefRefPtr<CefCallback> callback) {
  Tab* tab = Find(browser);
  // Returning false leaves the request to CEF, which cancels it, so the callback must not be used
  // here.
  if (IsReadTab(tab)) return false;
  CefRefPtr<CefX509Certificate> certificate = sslInfo ? sslInfo->GetX509Certificate() : nullptr;
  if (!tab || !certificate) {
    callback->Cancel();
    return true;
  }
  // One more than the limit is read, to tell a chain that is too long.
  CertificateChain chain = ReadCertificateChain(certificate, kMaxServerChain + 1);
  // A chain of 16 certificates passes; 17 read means that it is longer than the limit.
  if (chain.broken || chain.base64.empty() || chain.length > kMaxServerChain) {
    callback->Cancel();
    return true;
  }
  Json params = {{"origin", requestUrl.ToString()},
                 {"chain", chain.base64},
                 {"code", static_cast<int>(certError)},
                 {"mainFrame", true},
                 {"subject", certificate->GetSubject()->GetDisplayName().ToString()},
                 {"issuer", certificate->GetIssuer()->GetDisplayName().ToString()}};
  AskQuestion(tab, "certificate", params, [callback](const Json& answer) {
    // Compared as Json values, so only a real boolean true continues; 1, "true" or an empty answer
    // cancels.
    if (answer.value("allow", Json(false)) == Json(true)) {
      callback->Continue();
    } else {
      callback->Cancel();
    }
  });
  return true;
}

bool CertificateQuestions::OnSelectClientCertificate(
    CefRefPtr<CefBrowser> browser, bool isProxy, const CefString& host, int port,
    const std::vector<CefRefPtr<CefX509Certificate>>& certificates,
    CefRefPtr<CefSelectClientCertificateCallback> callback) {
  Tab* tab = Find(browser);
  std::string hostText = host.ToString();
  if (!tab || tab->lifecycle.closing || IsReadTab(tab) || tab->internal || certificates.empty() ||
      certificates.size() > kMaxClientCertificates) {
    // Selecting null goes on without a client certificate.
    callback->Select(nullptr);
    return true;
  }
  Json offered = Json::array();
  for (const CefRefPtr<CefX509Certificate>& certificate : certificates) {
    std::string der = CertificateBase64(certificate ? certificate->GetDEREncoded() : nullptr);
    // One certificate that cannot be encoded ends the whole offer. Leaving it out would shift the
    // positions, and the answer's index would pick the wrong entry of `certificates`.
    if (der.empty()) {
      callback->Select(nullptr);
      return true;
    }
    offered.push_back(std::move(der));
  }
  Json params = {{"host", hostText}, {"port", port}, {"proxy", isProxy}, {"certificates", offered}};
  AskQuestion(tab, "clientCertificate", params, [callback, certificates](const Json& answer) {
    int index = SelectedCertificateIndex(answer, certificates.size());
    callback->Select(index < 0 ? nullptr : certificates[static_cast<size_t>(index)]);
  });
  return true;
}

int SelectedCertificateIndex(const Json& answer, size_t count) {
  auto index = answer.find("index");
  if (index == answer.end() || !index->is_number()) return -1;
  double value = index->get<double>();
  // With a count of 3, the values 0 and 2.0 pass, while 3, 1.5 and -1 give -1. The checks come
  // before the cast, which is undefined for a double out of range.
  if (!std::isfinite(value) || value < 0 || value != std::floor(value) ||
      value >= static_cast<double>(count)) {
    return -1;
  }
  return static_cast<int>(value);
}

}  // namespace nc
