/*
 * Turns a tab's keyboard and text requests into entries of its key queue. KeyboardInput picks a
 * handler by kind; most handlers build DevTools input commands, while editorKey and textSelection
 * queue an action that runs when the entry reaches the front. An entry carries the means to answer
 * its request both when it gets its turn and when it is discarded. InsertText, Compose and Unmark
 * share the tab's composition string and change it while queuing, so it describes the state after
 * the last queued request, not what the page has handled so far.
 */
#include "engine/input/keyboard.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>

#include "engine/input/key_codes.h"
#include "engine/input/key_queue.h"
#include "engine/input/select_text_range.js.h"
#include "engine/input/tab_input.h"
#include "engine/owner/reply.h"
#include "engine/scripting/script_requests.h"
#include "engine/scripting/worlds.h"
#include "engine/tabs/extension_popups.h"
#include "engine/tabs/tab.h"

namespace nc {
namespace {

constexpr const char* kNotLive = "Page input target is no longer live";
constexpr const char* kInvalidKeyEvent = "Invalid native keyboard event";
// The engine's own world for reading and setting a page's text selection.
constexpr const char* kSelectionWorld = "__nuv_input";

// Modifier flags that pick an editing command: Shift, Control, Option and Command.
constexpr uint64_t kCommandFlags = kShiftFlag | kControlFlag | kOptionFlag | kCommandFlag;

// The editing command of a shortcut, as a Mac text view runs it: (key code, flags).
const std::map<std::pair<uint16_t, uint64_t>, std::string>& ShortcutCommands() {
  // Lookup needs the exact flag set, so each combination has its own row: Command with key 0x08
  // copies, but Command and Shift with it finds nothing. Flags must be masked with kCommandFlags
  // before the lookup.
  static const std::map<std::pair<uint16_t, uint64_t>, std::string> kCommands = {
      {{0x00, kCommandFlag}, "selectAll"},
      {{0x08, kCommandFlag}, "copy"},
      {{0x07, kCommandFlag}, "cut"},
      {{0x09, kCommandFlag}, "paste"},
      {{0x09, kCommandFlag | kShiftFlag | kOptionFlag}, "pasteAndMatchStyle"},
      {{0x06, kCommandFlag}, "undo"},
      {{0x06, kCommandFlag | kShiftFlag}, "redo"},
      {{0x7B, kOptionFlag}, "moveWordLeft"},
      {{0x7C, kOptionFlag}, "moveWordRight"},
      {{0x7B, kOptionFlag | kShiftFlag}, "moveWordLeftAndModifySelection"},
      {{0x7C, kOptionFlag | kShiftFlag}, "moveWordRightAndModifySelection"},
      {{0x7B, kCommandFlag}, "moveToBeginningOfLine"},
      {{0x7C, kCommandFlag}, "moveToEndOfLine"},
      {{0x7B, kCommandFlag | kShiftFlag}, "moveToBeginningOfLineAndModifySelection"},
      {{0x7C, kCommandFlag | kShiftFlag}, "moveToEndOfLineAndModifySelection"},
      {{0x7E, kCommandFlag}, "moveToBeginningOfDocument"},
      {{0x7D, kCommandFlag}, "moveToEndOfDocument"},
      {{0x7E, kCommandFlag | kShiftFlag}, "moveToBeginningOfDocumentAndModifySelection"},
      {{0x7D, kCommandFlag | kShiftFlag}, "moveToEndOfDocumentAndModifySelection"},
      {{0x33, kOptionFlag}, "deleteWordBackward"},
      {{0x33, kCommandFlag}, "deleteToBeginningOfLine"},
      {{0x75, kOptionFlag}, "deleteWordForward"},
  };
  return kCommands;
}

// The edit commands of "edit", each with the shortcut that runs it on a Mac; the page
// sees that key as it would when the user chose the command from the menu bar.
const std::map<std::string, std::pair<uint16_t, uint64_t>>& EditShortcuts() {
  // The names double as the commands sent to the page, and they are the full set that "edit" and
  // the "nativeEdit" of an editor key accept.
  static const std::map<std::string, std::pair<uint16_t, uint64_t>> kShortcuts = {
      {"paste", {0x09, kCommandFlag}},
      {"pasteAndMatchStyle", {0x09, kCommandFlag | kShiftFlag | kOptionFlag}},
      {"copy", {0x08, kCommandFlag}},
      {"cut", {0x07, kCommandFlag}},
      {"selectAll", {0x00, kCommandFlag}},
      {"undo", {0x06, kCommandFlag}},
      {"redo", {0x06, kCommandFlag | kShiftFlag}},
  };
  return kShortcuts;
}

// True when every character of UTF-8 `text` is one a key types: no control characters
// and none of the private-use characters that stand for function keys.
bool Typable(const std::string& text) {
  // Empty text counts as not typable, which lets callers fall back to another string.
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    uint32_t point = lead;
    size_t length = 1;
    // The lead byte gives the sequence length and the top bits of the character. For the bytes C3
    // A9, 0xC3 & 0x1F is 3, and the loop below makes (3 << 6) | 0x29 = 0xE9, which is "é".
    if (lead >= 0xF0) {
      point = lead & 0x07;
      length = 4;
    } else if (lead >= 0xE0) {
      point = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xC0) {
      point = lead & 0x1F;
      length = 2;
    }
    // The second condition stops a sequence cut off at the end of the string from being read past
    // it.
    for (size_t k = 1; k < length && i + k < text.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    // One such character rejects the whole string. U+F700, which AppKit uses for the up arrow, is
    // the first of the private-use range.
    if (point < 0x20 || point == 0x7F || (point >= 0xF700 && point <= 0xF8FF)) return false;
    i += length;
  }
  return true;
}

// The owner's key code: an integer in 16 bits.
std::optional<uint16_t> KeyCodeOf(const Json& params) {
  auto it = params.find("keyCode");
  if (it == params.end() || !it->is_number()) return std::nullopt;
  double code = it->get<double>();
  // Written as a negated range test so that NaN fails it too. The floor comparison turns away
  // fractions such as 12.5, which leaves the cast below exact.
  if (!(code >= 0 && code <= 65535) || code != std::floor(code)) return std::nullopt;
  return static_cast<uint16_t>(code);
}

uint64_t FlagsOf(const Json& params, std::string_view key) {
  double flags = N(params, key);
  // The limit is 2^64, the first double too big for uint64_t. Casting a value outside the type's
  // range is undefined, so negative, NaN and oversized flags count as no flags.
  if (!(flags >= 0 && flags < 18446744073709551616.0)) return 0;
  return static_cast<uint64_t>(flags);
}

// Chooses the DOM key in order: the table's name, the characters if typable, the unmodified
// characters, then "Unidentified". For Control+A the characters are U+0001, which is not typable,
// so the key becomes the unmodified "a".
Json KeyParams(const KeyCodeInfo& info, const std::string& type, uint64_t flags,
               const std::string& characters, const std::string& unmodified) {
  std::string key(info.namedKey);
  if (key.empty()) key = Typable(characters) ? characters : unmodified;
  if (key.empty()) key = "Unidentified";
  Json event = {{"type", type},
                {"modifiers", DevToolsModifiers(flags)},
                {"key", key},
                {"code", info.code},
                {"windowsVirtualKeyCode", info.windowsKeyCode},
                {"nativeVirtualKeyCode", info.virtualKey},
                {"location", info.location}};
  if (info.location == 3) event["isKeypad"] = true;
  return event;
}

// Replies to a queued request when the page has its input.
std::function<void(const std::optional<std::string>&)> ReplyWhenDelivered(const std::string& tabKey,
                                                                          const std::string& id) {
  // Holds the tab's key, not a reference, because the tab may be destroyed before the answer
  // comes. An error from a tab that is gone, closing or without a renderer is reported as
  // kNotLive; an error from a live tab is passed on as it is.
  return [tabKey, id](const std::optional<std::string>& error) {
    if (!error) return Reply(id, Json::object());
    Tab* found = FindTabOrPopup(tabKey);
    bool gone = !found || found->lifecycle.closing || found->renderer.rendererGone ||
                *error == "Tab closed";
    ReplyError(id, gone ? kNotLive : *error);
  };
}

// Queues `commands` as one entry that answers request `id`.
void QueueCommands(Tab& tab, KeyEventType type, uint16_t keyCode,
                   std::vector<std::pair<std::string, Json>> commands, const std::string& id) {
  auto event = std::make_shared<QueuedKeyboardEvent>();
  event->type = type;
  event->keyCode = keyCode;
  event->deliver = std::move(commands);
  // This and the on-discard action both answer `id`, but just one of them runs: the queue clears
  // onDiscard before it calls onDelivered.
  event->onDelivered = ReplyWhenDelivered(tab.key, id);
  event->onDiscard = [id] { ReplyError(id, kNotLive); };
  QueueKeyboard(tab, std::move(event));
}

// A key press that carries an editing command: the key as the page sees it, and the
// command that runs unless the page prevents the key's default.
std::vector<std::pair<std::string, Json>> CommandKey(uint16_t keyCode, uint64_t flags,
                                                     const std::string& command) {
  // Read without a check because both callers take the code from EditShortcuts, whose codes all
  // have table rows. They are also all letter keys, whose Windows code is the ASCII capital: 'C'
  // (67) becomes "c". A shortcut added there must keep to both rules.
  std::optional<KeyCodeInfo> info = FindKeyCode(keyCode);
  std::string letter(1, static_cast<char>(std::tolower(info->windowsKeyCode)));
  // A rawKeyDown carries no text, so the key types no letter; the edit comes from the command,
  // which goes on the key press and not on the release.
  Json down = KeyParams(*info, "rawKeyDown", flags, letter, letter);
  down["commands"] = {command};
  Json up = KeyParams(*info, "keyUp", flags, letter, letter);
  return {{"Input.dispatchKeyEvent", std::move(down)}, {"Input.dispatchKeyEvent", std::move(up)}};
}

void KeyEvent(Tab& tab, const std::string& kind, const Json& params, const std::string& id) {
  // A serialized native event is the owner platform's own format; this engine cannot
  // read it, and guessing its key would type the wrong thing.
  if (params.contains("event")) return ReplyError(id, kInvalidKeyEvent);
  std::optional<Json> event = KeyEventParams(kind, params);
  if (!event) return ReplyError(id, kInvalidKeyEvent);
  KeyEventType type = kind == "keyDown" ? KeyEventType::kKeyDown
                      : kind == "keyUp" ? KeyEventType::kKeyUp
                                        : KeyEventType::kFlagsChanged;
  // KeyEventParams gave a result, so these params are known to hold a valid key code and the
  // dereference finds one.
  QueueCommands(tab, type, *KeyCodeOf(params), {{"Input.dispatchKeyEvent", std::move(*event)}}, id);
}

void EditCommand(Tab& tab, const Json& params, const std::string& id) {
  std::string command = S(params, "command");
  auto shortcut = EditShortcuts().find(command);
  // Answered at once without an entry, so this error can overtake replies to input that is still
  // queued.
  if (shortcut == EditShortcuts().end()) return ReplyError(id, "Unknown native edit command");
  QueueCommands(tab, KeyEventType::kKeyDown, shortcut->second.first,
                CommandKey(shortcut->second.first, shortcut->second.second, command), id);
}

// "editorKey": the owner's editor asks for a key or command in order with the keys
// before it; the answer comes from what runs when its turn comes.
void EditorKey(Tab& tab, const Json& params, const std::string& id) {
  // The action runs after this call may have returned, so it needs its own copy of the params.
  Json copied = params;
  copied["kind"] = "key";
  std::string nativeEdit = S(params, "nativeEdit");
  std::string tabKey = tab.key;
  // Remembered so that a key meant for one document is not given to the next: if the generation
  // differs when the entry's turn comes, the request gets an error instead.
  int64_t generation = tab.load.documentGeneration;
  auto event = std::make_shared<QueuedKeyboardEvent>();
  event->type = KeyEventType::kKeyDown;
  event->keyCode = static_cast<uint16_t>(std::clamp(N(params, "nativeCode"), 0.0, 65535.0));
  event->onArrival = [tabKey, generation, nativeEdit, copied, id] {
    Tab* found = FindTabOrPopup(tabKey);
    if (!found || found->lifecycle.closing || found->load.documentGeneration != generation) {
      return ReplyError(id, "Editor input target changed");
    }
    Tab& tab = *found;
    // The id goes along because this path sends no reply of its own.
    if (nativeEdit.empty()) return ScriptsInput(tab, copied, id);
    auto shortcut = EditShortcuts().find(nativeEdit);
    if (shortcut == EditShortcuts().end()) return ReplyError(id, "Unknown native edit command");
    // Sent at once: this entry is at the front and nothing after it has been posted.
    ScriptRun(tabKey, "", CommandKey(shortcut->second.first, shortcut->second.second, nativeEdit),
              0, [tabKey, id](const std::optional<Json>&, const std::optional<std::string>& error) {
                // The entry left the queue before its action ran, so KeyboardArrived will not
                // answer for it. Using the same reply function keeps the error messages equal to
                // those of a queued delivery.
                ReplyWhenDelivered(tabKey, id)(error);
              });
  };
  event->onDiscard = [id] { ReplyError(id, "Editor input was consumed before dispatch"); };
  QueueKeyboard(tab, std::move(event));
}

void InsertText(Tab& tab, const Json& params, const std::string& id,
                const std::optional<ReplacementRange>& range) {
  std::string text = S(params, "text");
  std::vector<std::pair<std::string, Json>> commands;
  if (range) {
    // The range's text becomes the composition, which the insertion then replaces.
    int64_t units = static_cast<int64_t>(Utf16Length(text));
    // Offsets are in UTF-16 units, not bytes: "é" counts 1 although it takes two bytes here. Start
    // and end both equal to the length put the caret after the text. The range changes from start
    // and length to start and end, so start 4 with length 3 becomes 4 to 7.
    commands.push_back({"Input.imeSetComposition",
                        {{"text", text},
                         {"selectionStart", units},
                         {"selectionEnd", units},
                         {"replacementStart", range->start},
                         {"replacementEnd", range->start + range->length}}});
  }
  commands.push_back({"Input.insertText", {{"text", text}}});
  // Cleared while queuing, so that an unmark sent right after this does not insert a composition
  // that this text has already replaced.
  InputOf(tab).composition.clear();
  QueueCommands(tab, KeyEventType::kText, 0, std::move(commands), id);
}

void Compose(Tab& tab, const Json& params, const std::string& id,
             const std::optional<ReplacementRange>& range) {
  std::string text = S(params, "text");
  double units = static_cast<double>(Utf16Length(text));
  double start = N(params, "selectionStart");
  // A start that is negative, NaN or past the text becomes its end, which leaves a bare caret
  // there.
  if (!(start >= 0 && start < units)) start = units;
  double length = N(params, "selectionLength");
  // Cuts the selection to what is left after the start. With 5 units, start 2 and length 9, 9 < 3
  // fails, so the length becomes 3 and the selection runs from 2 to 5.
  if (!(length >= 0 && length < units - start)) length = units - start;
  Json composition = {{"text", text},
                      {"selectionStart", static_cast<int64_t>(start)},
                      {"selectionEnd", static_cast<int64_t>(start + length)}};
  if (range) {
    composition["replacementStart"] = range->start;
    composition["replacementEnd"] = range->start + range->length;
  }
  // Kept for Unmark, which has to send the text again to commit it.
  InputOf(tab).composition = text;
  QueueCommands(tab, KeyEventType::kText, 0, {{"Input.imeSetComposition", std::move(composition)}},
                id);
}

// Commits the marked text as it stands, as the platform's unmark does.
void Unmark(Tab& tab, const std::string& id) {
  std::string text = std::move(InputOf(tab).composition);
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  InputOf(tab).composition.clear();
  std::vector<std::pair<std::string, Json>> commands;
  // With nothing marked the command list stays empty, but the entry is still queued, because the
  // reply comes from its delivery.
  if (!text.empty()) commands.push_back({"Input.insertText", {{"text", text}}});
  QueueCommands(tab, KeyEventType::kText, 0, std::move(commands), id);
}

// Selects UTF-16 range [start, end) of the focused text field or editable element; false
// when nothing focused holds selectable text. Runs in the engine's own world, where the
// page cannot replace the DOM methods it calls.
constexpr const char* kSelectSource = kSelectTextRangeJs;

void TextSelection(Tab& tab, const std::string& id, const std::optional<ReplacementRange>& range) {
  constexpr const char* kNoRange = "Native editor has no selectable text range";
  if (!range) return ReplyError(id, kNoRange);
  // The script source is followed by an argument list, so it must be an expression that yields a
  // function. Start 3 and length 4 append "(3, 7)".
  std::string expression = std::string(kSelectSource) + "(" + std::to_string(range->start) + ", " +
                           std::to_string(range->start + range->length) + ")";
  auto event = std::make_shared<QueuedKeyboardEvent>();
  std::string tabKey = tab.key;
  // An on-arrival action, so that text queued earlier has reached the page before the offsets are
  // applied to it.
  event->onArrival = [tabKey, expression, id] {
    WithWorld(
        tabKey, kSelectionWorld,
        [expression, id](Tab& tab, int contextId) {
          Eval(tab, expression, contextId,
               [id](const std::optional<Json>& result, const std::optional<std::string>& error) {
                 if (error) return ReplyError(id, *error);
                 // Only a value of exactly true counts as selected; a missing result or another
                 // value is answered with the no-range error.
                 bool selected = result && result->contains("result") &&
                                 (*result)["result"].value("value", false) == true;
                 if (!selected) return ReplyError(id, kNoRange);
                 Reply(id, Json::object());
               });
        },
        [id](const std::string& error) { ReplyError(id, error); });
  };
  event->onDiscard = [id] { ReplyError(id, kNotLive); };
  QueueKeyboard(tab, std::move(event));
}

}  // namespace

// Keep this list in step with KeyboardInput, which checks for every kind but the last and treats
// whatever remains as "textSelection".
bool IsKeyboardKind(const std::string& kind) {
  return kind == "keyDown" || kind == "keyUp" || kind == "flagsChanged" || kind == "editorKey" ||
         kind == "edit" || kind == "text" || kind == "compose" || kind == "unmark" ||
         kind == "textSelection";
}

std::optional<Json> KeyEventParams(const std::string& kind, const Json& params) {
  std::optional<uint16_t> keyCode = KeyCodeOf(params);
  if (!keyCode) return std::nullopt;
  std::optional<KeyCodeInfo> info = FindKeyCode(*keyCode);
  if (!info) return std::nullopt;
  uint64_t flags = FlagsOf(params, "modifiers");
  if (kind == "flagsChanged") {
    // A modifier change does not say whether the key went down or up, so that is read from the new
    // flags: key 0x38 with kShiftFlag set is a press, without it a release. A key that sets no
    // flag cannot be judged this way and is refused.
    if (info->modifierFlag == 0) return std::nullopt;
    bool down = (flags & info->modifierFlag) != 0;
    return KeyParams(*info, down ? "rawKeyDown" : "keyUp", flags, "", "");
  }
  std::string characters = S(params, "characters");
  std::string unmodified = S(params, "unmodified");
  if (kind == "keyUp") return KeyParams(*info, "keyUp", flags, characters, unmodified);
  // Option is left out of this test because on a Mac it types characters of its own, such as "å"
  // for Option+A.
  bool typesText = (flags & (kControlFlag | kCommandFlag)) == 0;
  std::string text;
  // Both Enter keys have code 13 and also a named key, so the next branch would leave them without
  // text.
  if (typesText && info->windowsKeyCode == 13) {
    text = "\r";
  } else if (typesText && info->namedKey.empty() && Typable(characters)) {
    text = characters;
  }
  // The type follows the text: keyDown when the press types something, rawKeyDown when it does
  // not.
  Json event =
      KeyParams(*info, text.empty() ? "rawKeyDown" : "keyDown", flags, characters, unmodified);
  if (!text.empty()) {
    event["text"] = text;
    event["unmodifiedText"] = Typable(unmodified) ? unmodified : text;
  }
  if (B(params, "repeat")) event["autoRepeat"] = true;
  // The mask drops Caps Lock and Fn, so Command+Z still finds "undo" while Caps Lock is on.
  auto command = ShortcutCommands().find({*keyCode, flags & kCommandFlags});
  if (command != ShortcutCommands().end()) event["commands"] = {command->second};
  return event;
}

// The range reaches only the text, compose and textSelection handlers. The first two work without
// one, while textSelection answers with an error.
void KeyboardInput(Tab& tab, const std::string& kind, const Json& params, const std::string& id,
                   const std::optional<ReplacementRange>& range) {
  if (kind == "keyDown" || kind == "keyUp" || kind == "flagsChanged") {
    return KeyEvent(tab, kind, params, id);
  }
  if (kind == "editorKey") return EditorKey(tab, params, id);
  if (kind == "edit") return EditCommand(tab, params, id);
  if (kind == "text") return InsertText(tab, params, id, range);
  if (kind == "compose") return Compose(tab, params, id, range);
  if (kind == "unmark") return Unmark(tab, id);
  TextSelection(tab, id, range);
}

}  // namespace nc
