#pragma once
// The key events of a TypeKeys text: each character as a raw key-down, a character
// event and a key-up, with its Windows virtual key and the US-layout DOM key and code
// (a -> "KeyA", "(" -> "Digit9", CR -> "Enter"); without key and code the page would
// see empty ones. A word between two characters 7 is a special key: "clear" (100
// times ArrowLeft and Delete, removing up to 100 characters before the caret), "tab"
// and "return".
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dlwin {

struct KeyEvent {
  std::string type;  // "rawKeyDown", "char" or "keyUp"
  int virtualKey = 0;
  std::string key;   // DOM key
  std::string code;  // DOM code
  std::string text;  // the character of a "char" event

  // The parameters of Input.dispatchKeyEvent.
  nlohmann::json Params() const;
};

struct KeyPlan {
  std::vector<KeyEvent> events;
  std::string badWord;  // a special word that is none of the three: TypeKeys gives -10
};

// Throws std::invalid_argument for a character 7 without a closing one.
KeyPlan PlanKeyEvents(std::string_view text);

// The virtual key of a character (the program's key map, then upper-case letters,
// else the character's own code).
int VirtualKeyOf(char32_t c);

}  // namespace dlwin
