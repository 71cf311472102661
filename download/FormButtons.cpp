/*
 * Sorts a form's elements into submit buttons, images and the rest, and gives the name and value
 * strings that a button pattern is matched against, reading only the FormButton passed in.
 */
#include "download/FormButtons.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The text with every run of white space as one space, without white space at its ends.
std::string Collapsed(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (IsBlank(c)) {
      blank = true;
      continue;
    }
    // The space is written only when a later visible character arrives, so blanks at either end
    // vanish: " a \n b " gives "a b".
    if (blank && !out.empty()) out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

ButtonKind KindOfButton(const FormButton& button) {
  if (button.tag != "input" && button.tag != "button") return ButtonKind::None;
  if (button.type == "submit") return ButtonKind::Button;
  if (button.tag == "input" && button.type == "image") return ButtonKind::Image;
  return ButtonKind::None;
}

bool Clickable(const FormButton& button) { return KindOfButton(button) != ButtonKind::None && !button.disabled; }

// Refers into the button itself, so the result must not outlive it.
const std::string& ButtonName(const FormButton& button) { return button.name.empty() ? button.id : button.name; }

std::string ButtonValue(const FormButton& button) {
  if (button.tag == "input" && button.type == "image") return button.src;
  if (button.tag == "button" && button.value.empty()) return Collapsed(button.text);
  return button.value;
}
