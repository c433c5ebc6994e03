/*
 * Answers a browser's page load from HTML the owner supplied. TabLoadHTML checks the request,
 * stores the text under the browser's id and starts the load. HasOwnerHTML then sends the
 * navigation to HTMLResourceRequests, which compares the canonical URLs, takes the text out of the
 * table and gives it to an HTMLResource to stream. The table is read and changed under htmlLock,
 * while an HTMLResource owns its text and needs no lock.
 */
#include "engine/blocking/owner_html.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "engine/blocking/shield_requests.h"
#include "engine/owner/reply.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

// The hosts of the browser-extension web store, where pages never get owner HTML.
constexpr const char* kWebStoreHosts[] = {"chromewebstore.google.com", "chrome.google.com"};

std::mutex htmlLock;
// Browser id -> (canonical URL, HTML).
std::map<int, std::pair<std::string, std::string>> ownerHTML;

// Serves one stored HTML text.
class HTMLResource : public CefResourceHandler {
 public:
  explicit HTMLResource(std::string html) : html_(std::move(html)) {}
  bool Open(CefRefPtr<CefRequest>, bool& handleRequest, CefRefPtr<CefCallback>) override {
    // Setting this and returning true tells CEF to go on at once, so the callback is not needed.
    handleRequest = true;
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response, int64_t& length, CefString&) override {
    response->SetStatus(200);
    response->SetStatusText("OK");
    response->SetMimeType("text/html");
    response->SetCharset("utf-8");
    length = static_cast<int64_t>(html_.size());
  }
  bool Read(void* out, int bytesToRead, int& bytesRead, CefRefPtr<CefCallback>) override {
    // `offset_` never passes the size, so the subtraction cannot wrap, and a negative buffer size
    // counts as 0. A text of 100000 bytes read through a buffer of 65536 gives 65536, then 34464,
    // then 0 with false, which ends the response.
    size_t count = std::min(html_.size() - offset_, static_cast<size_t>(std::max(bytesToRead, 0)));
    std::memcpy(out, html_.data() + offset_, count);
    offset_ += count;
    bytesRead = static_cast<int>(count);
    return count != 0;
  }

 private:
  std::string html_;
  size_t offset_ = 0;
  NUV_CEF_REFCOUNTING(HTMLResource);
};

// Scheme and host of a URL ("" when it has none), the host lowered.
std::pair<std::string, std::string> SchemeAndHost(const std::string& url) {
  size_t colon = url.find("://");
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = url.substr(0, colon);
  size_t start = colon + 3;
  // The authority is cut out first, so that an "@" or ":" in the path or query is not taken for a
  // user name or port.
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  std::string host = authority;
  if (!host.empty() && host[0] == '[') {
    // Keeps the brackets, so that the colons inside an IPv6 address are not read as a port:
    // "[::1]:8080" gives "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the host is
    // empty.
    host = host.substr(0, host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return {scheme, host};
}

bool IsWebStoreHost(std::string host) {
  // A name with a final dot means the same host, so "chrome.google.com." is matched too.
  if (!host.empty() && host.back() == '.') host.pop_back();
  for (const char* store : kWebStoreHosts) {
    std::string suffix = std::string(".") + store;
    // The leading dot limits the match to real subdomains: "x.chrome.google.com" matches,
    // "mychrome.google.com" does not. The size test comes first because the subtraction would wrap
    // for a shorter host.
    if (host == store || (host.size() > suffix.size() &&
                          host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string CanonicalPageURL(const std::string& url) {
  std::string canonical = url.substr(0, url.find('#'));
  size_t scheme = canonical.find("://");
  if (scheme != std::string::npos &&
      canonical.find_first_of("/?", scheme + 3) == std::string::npos) {
    canonical += "/";
  }
  return canonical;
}

bool HasOwnerHTML(int browserId) {
  std::lock_guard<std::mutex> lock(htmlLock);
  return ownerHTML.count(browserId) > 0;
}

CefRefPtr<CefResourceHandler> HTMLResourceRequests::GetResourceHandler(
    CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request) {
  if (!frame || !frame->IsMain() || request->GetResourceType() != RT_MAIN_FRAME) return nullptr;
  std::string canonical = CanonicalPageURL(request->GetURL().ToString());
  std::lock_guard<std::mutex> lock(htmlLock);
  auto it = ownerHTML.find(browserId_);
  // A navigation to another URL leaves the HTML waiting for its own.
  if (it == ownerHTML.end() || it->second.first != canonical) return nullptr;
  // Taken and erased under the same lock as the lookup, so that two requests cannot both get the
  // text. A later reload finds no entry.
  std::string html = std::move(it->second.second);
  ownerHTML.erase(it);
  return new HTMLResource(std::move(html));
}

cef_return_value_t HTMLResourceRequests::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                                              CefRefPtr<CefFrame> frame,
                                                              CefRefPtr<CefRequest> request,
                                                              CefRefPtr<CefCallback> callback) {
  return ShieldHandler()->OnBeforeResourceLoad(browser, frame, request, callback);
}

void ForgetOwnerHTML(int browserId) {
  std::lock_guard<std::mutex> lock(htmlLock);
  ownerHTML.erase(browserId);
}

void TabLoadHTML(Tab& tab, const Json& params, const std::string& id) {
  std::string url = S(params, "url");
  auto html = params.find("html");
  auto [scheme, host] = SchemeAndHost(url);
  // Only the type of `html` is checked, so an empty text is accepted. A URL without "://", such as
  // "about:blank", has no scheme here and is refused.
  if (url.empty() || html == params.end() || !html->is_string() || scheme.empty()) {
    ReplyError(id, "url and html are required");
    return;
  }
  if ((scheme == "http" || scheme == "https") && IsWebStoreHost(host)) {
    ReplyError(id, "Synthetic HTML is unavailable on Chrome Web Store domains");
    return;
  }
  {
    std::lock_guard<std::mutex> lock(htmlLock);
    // Stored before LoadURL, since the request may reach the IO thread at once. The block ends the
    // lock before CEF is called. A second call for the same browser replaces HTML that still
    // waits.
    ownerHTML[tab.browser->GetIdentifier()] = {CanonicalPageURL(url), html->get<std::string>()};
  }
  if (CefRefPtr<CefFrame> main = tab.browser->GetMainFrame()) main->LoadURL(url);
  // Confirms that the HTML was stored, not that the page has loaded.
  Reply(id, Json::object());
}

void InputTextNative(Tab&, const Json&, const std::string& id) {
  ReplyError(id, "Native focused-document input API is unavailable");
}

void ClearOwnerHTML() {
  std::lock_guard<std::mutex> lock(htmlLock);
  ownerHTML.clear();
}

}  // namespace nc
