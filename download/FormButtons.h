#pragma once
// The buttons OpSubmitForm chooses from, read alike by both engines: the <input> and
// <button> elements whose form owner is the form (its descendants and the elements
// joined to it by form="id", not those joined to another form), in document order. Its
// submit buttons are what HTML counts as such: inputs of type submit and <button>s of
// type submit (the type property: a missing or unknown type attribute reads "submit");
// inputs of type image are images. A disabled one (its own disabled attribute, or a
// disabled fieldset's) is no button to click: clicking it sends nothing. A button
// pattern's name part is matched against a
// button's name, or its id when it has no name; its value part against a button's value,
// or a <button>'s text when it has no value, and against an image's src.
#include <string>
#include <vector>

struct FormButton {
  std::string tag;    // "input" or "button", lower case; any other element is no button
  std::string type;   // the type property, ASCII lower case
  std::string name;   // the name property
  std::string id;
  std::string value;  // the value property
  std::string src;    // an image's src property
  std::string alt;
  std::string text;   // a <button>'s text content
  bool disabled = false;  // the element matches :disabled
};

enum class ButtonKind { None, Button, Image };

ButtonKind KindOfButton(const FormButton& button);
// A submit button or image that is not disabled: one OpSubmitForm may click.
bool Clickable(const FormButton& button);

// What the name part of a button pattern is matched against.
const std::string& ButtonName(const FormButton& button);
// What the value part is matched against; a <button>'s text counts with its runs of
// white space as one space, trimmed.
std::string ButtonValue(const FormButton& button);
