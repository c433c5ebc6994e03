/*
 * Judges each resource request against the rule engine and decides whether it continues, is
 * cancelled or waits. OnBeforeResourceLoad works out the page a request belongs to, asks
 * ShieldBlocks and updates the browser's counts. A main-frame request is then handed with its
 * verdict to PageActionAsk, which takes over the callback; other requests get their answer at
 * once. The handler itself has no state, so one instance serves all browsers.
 */
#include "engine/blocking/shield_requests.h"

#include <mutex>

#include "engine/blocking/block_statistics.h"
#include "engine/blocking/page_action.h"
#include "engine/blocking/shield_config.h"
#include "engine/shield/site.h"
#include "engine/shield/web.h"

namespace nc {

// Several resource types share a bit: workers count as scripts, favicons as images, and main and
// sub frames both as documents. Types not listed fall under kOther.
uint16_t ShieldTypeBits(int type) {
  switch (type) {
    case RT_MAIN_FRAME:
    case RT_SUB_FRAME:
      return shield::kDocument;
    case RT_STYLESHEET:
      return shield::kStylesheet;
    case RT_SCRIPT:
    case RT_WORKER:
    case RT_SHARED_WORKER:
    case RT_SERVICE_WORKER:
      return shield::kScript;
    case RT_IMAGE:
    case RT_FAVICON:
      return shield::kImage;
    case RT_FONT_RESOURCE:
      return shield::kFont;
    case RT_MEDIA:
      return shield::kMedia;
    case RT_XHR:
      return shield::kXhr;
    case RT_PING:
      return shield::kPing;
    default:
      return shield::kOther;
  }
}

bool ShieldBlocks(std::string_view url, std::string_view pageURL, int type, bool popup,
                  bool* excepted) {
  *excepted = false;
  // The snapshot is held for the whole check, so a configuration published meanwhile cannot free
  // the engine in use.
  auto config = CurrentShieldConfig();
  if (!config || !config->engine || !config->enabled || !ShieldWeb(url)) return false;
  if (!ShieldWeb(pageURL)) return false;
  std::string_view pageHost = ShieldHost(pageURL);
  if (pageHost.empty() || ShieldOff(*config, pageHost)) return false;
  std::string lowerHost(pageHost);
  for (char& c : lowerHost) c = static_cast<char>(shield::LowerAscii(c));
  uint16_t types = ShieldTypeBits(type);
  // The popup bit is added to the document bit, not put in its place, so the request carries both.
  if (type == RT_MAIN_FRAME && popup) types |= shield::kPopup;
  // The matcher reads at most kMaxUrl bytes. A longer URL is judged by its start, which
  // holds its scheme, host and path: letting it pass unexamined would make any URL
  // unblockable by padding it.
  if (url.size() > shield::Engine::kMaxUrl) url = url.substr(0, shield::Engine::kMaxUrl);
  shield::Request question{url, lowerHost, types,
                           static_cast<uint8_t>(type == RT_MAIN_FRAME ? 1 : 0)};
  return config->engine->Blocks(question, excepted);
}

cef_return_value_t ShieldRequests::OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser,
                                                        CefRefPtr<CefFrame> frame,
                                                        CefRefPtr<CefRequest> request,
                                                        CefRefPtr<CefCallback> callback) {
  std::string url = request->GetURL().ToString();
  int type = request->GetResourceType();
  bool mainFrameRequest = type == RT_MAIN_FRAME;
  // The page a request is judged against: the main-frame document itself, else the top
  // document the layer names as the request's first party.
  std::string pageURL = mainFrameRequest ? url : request->GetFirstPartyForCookies().ToString();
  // A request without a browser is still judged, but it is not counted and cannot be held for the
  // owner.
  int browserId = browser ? browser->GetIdentifier() : 0;
  bool popup = browser && mainFrameRequest && IsPopupBrowser(browserId);
  bool excepted = false;
  bool blocked = ShieldBlocks(url, pageURL, type, popup, &excepted);
  // The counts follow the rule engine's verdict, whatever the owner later answers for a held
  // request.
  if (browser && blocked) CountBlocked(browserId, url, mainFrameRequest);
  if (browser && !blocked && excepted) CountSpared(browserId);

  // A blocked main-frame request is held too, with its verdict passed along. RV_CONTINUE_ASYNC
  // keeps the request waiting until its callback is used, so from here on PageActionAsk is
  // responsible for it.
  if (browser && frame && frame->IsMain() && mainFrameRequest) {
    PageActionAsk(browser, url, request->GetMethod().ToString(), request->GetTransitionType(),
                  blocked, request, callback);
    return RV_CONTINUE_ASYNC;
  }
  return blocked ? RV_CANCEL : RV_CONTINUE;
}

CefRefPtr<CefResourceRequestHandler> ShieldHandler() {
  static CefRefPtr<CefResourceRequestHandler> handler(new ShieldRequests());
  return handler;
}

}  // namespace nc
