/*
 * Sorts a message by its fields: an integer "id" marks an answer, otherwise a string "method"
 * marks an event, and anything else ends after the raw round. Each round visits the observers in
 * list order.
 */
#include "platform/cef/devtools_delivery.h"

namespace cef {

void DeliverDevToolsMessage(CefRefPtr<CefBrowser> browser,
                            const std::vector<CefRefPtr<CefDevToolsMessageObserver>>& observers,
                            const std::string& text, const nlohmann::json& message) {
  if (observers.empty()) return;
  bool consumed = false;
  for (const auto& observer : observers) {
    // No early exit: later observers still get the raw text after one has consumed it.
    if (observer->OnDevToolsMessage(browser, text.data(), text.size())) consumed = true;
  }
  if (consumed || !message.is_object()) return;

  auto id = message.find("id");
  if (id != message.end() && id->is_number_integer()) {
    auto error = message.find("error");
    // The mere presence of "error" means failure; {"id":3,"result":{}} gives success with body
    // "{}".
    bool success = error == message.end();
    std::string body;
    if (success) {
      auto result = message.find("result");
      // The replace handler substitutes invalid UTF-8, where the default one would throw.
      body = result != message.end()
                 ? result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                 : "{}";
    } else {
      body = error->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    for (const auto& observer : observers) {
      observer->OnDevToolsMethodResult(browser, id->get<int>(), success, body.data(), body.size());
    }
    return;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;
  auto params = message.find("params");
  std::string body = params != message.end()
                         ? params->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                         : "{}";
  // The observers receive a pointer into body, which lives only until this function returns.
  for (const auto& observer : observers) {
    observer->OnDevToolsEvent(browser, method->get<std::string>(), body.data(), body.size());
  }
}

}  // namespace cef
