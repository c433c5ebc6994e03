// The text input of extension popups: once per poll tick, and after each "popup.input",
// the engine reads what each live popup's focused element takes (its input type, whether
// it is editable, and the caret in the popup's view) and sends "popup.textInput" to the
// popup's owner tab when that changed. The read runs in a world of the engine's own in
// the popup, where the popup's scripts cannot alter what it sees.
#pragma once

#include <string>

#include "engine/base/values.h"

namespace nc {

// Starts a read of every live popup that has none under way.
void PublishPopupTextStates();

// The state a read found for popup `token` of tab `ownerKey`: sent when it differs from
// the last one sent for the token. Memory of popups that are gone is forgotten first.
void PublishPopupTextState(const std::string& token, const std::string& ownerKey,
                           const Json& state);

void ClearPopupTextStates();

}  // namespace nc
