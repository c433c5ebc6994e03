/*
 * Evaluates the check's expression in its own world and turns each outcome into an answer: a
 * boolean from the page, or no value with an error text when the world, the evaluation or the
 * result fails.
 */
#include "engine/lifecycle/before_unload_check.h"

#include "engine/lifecycle/before_unload_check.js.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/tab.h"

namespace nc {

// createEvent gives a true BeforeUnloadEvent, whose handler return value Chromium turns
// into returnValue exactly as on a real unload.
const char* const kBeforeUnloadCheckSource = kBeforeUnloadCheckJs;

void CheckBeforeUnload(Tab& tab, BeforeUnloadAnswer answer) {
  WithWorld(
      tab.key, kCloseCheckWorld,
      [answer](Tab& tab, int contextId) {
        Eval(tab, kBeforeUnloadCheckSource, contextId,
             [answer](const std::optional<Json>& result, const std::optional<std::string>& error) {
               if (error) {
                 answer(std::nullopt, *error);
                 return;
               }
               // The boolean sits one level down: {"result": {"value": true}} gives true. A
               // missing value becomes null and is reported as an error, not as consent.
               Json value = result ? result->value("/result/value"_json_pointer, Json()) : Json();
               if (!value.is_boolean()) {
                 answer(std::nullopt, "The page gave no beforeunload answer");
                 return;
               }
               answer(value.get<bool>(), "");
             });
      },
      [answer](const std::string& error) { answer(std::nullopt, error); });
}

}  // namespace nc
