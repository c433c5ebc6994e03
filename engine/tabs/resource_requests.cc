/*
 * Keeps one process-wide function pointer and passes each request to it; until a choice is set,
 * the answer is a null handler.
 */
#include "engine/tabs/resource_requests.h"

#include <atomic>

namespace nc {
namespace {

std::atomic<ResourceRequestChoice> registeredChoice{nullptr};

}  // namespace

void SetResourceRequestChoice(ResourceRequestChoice choice) { registeredChoice.store(choice); }

CefRefPtr<CefResourceRequestHandler> ChooseResourceRequestHandler(CefRefPtr<CefBrowser> browser,
                                                                  CefRefPtr<CefFrame> frame,
                                                                  CefRefPtr<CefRequest> request,
                                                                  bool isNavigation) {
  // Loaded once, so that the null test and the call use the same pointer.
  ResourceRequestChoice choice = registeredChoice.load();
  return choice ? choice(browser, frame, request, isNavigation) : nullptr;
}

}  // namespace nc
