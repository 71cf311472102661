// The buttons OpSubmitForm chooses from: the submit buttons and images as HTML counts
// them, in both engines, and the texts a button pattern's name and value parts are
// matched against.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "download/FormButtons.h"

namespace {

// The braces fill FormButton by position, so the parameters must stay in the order of its members.
// Because src, alt and text default to empty, a case spells out only the parts it needs.
FormButton Button(std::string tag, std::string type, std::string name, std::string id, std::string value,
                  std::string src = {}, std::string alt = {}, std::string text = {}) {
  return {std::move(tag), std::move(type), std::move(name), std::move(id), std::move(value), std::move(src), std::move(alt),
          std::move(text)};
}

TEST(FormButtons, KindsNamesAndValues) {
  struct Case {
    const char* what;
    FormButton button;
    ButtonKind kind;
    const char* name;
    const char* value;
  };
  // An empty name falls back to the id, as with b3. An image input takes its src as value, not its
  // alt. A button element prefers its value attribute over its text: v1 wins over First. Without a
  // value the text is used, trimmed and with each run of white space made one blank, which gives
  // Third button.
  const Case cases[] = {
      {"a submit input", Button("input", "submit", "go", "g", "Go"), ButtonKind::Button, "go", "Go"},
      {"a button input submits nothing", Button("input", "button", "", "g", "Go"), ButtonKind::None, "g", "Go"},
      {"a reset input", Button("input", "reset", "r", "", "Clear"), ButtonKind::None, "r", "Clear"},
      {"an image input", Button("input", "image", "img", "", "", "http://h/go.png", "Go"), ButtonKind::Image, "img",
       "http://h/go.png"},
      {"a text input", Button("input", "text", "user", "", "u"), ButtonKind::None, "user", "u"},
      {"a button with a value", Button("button", "submit", "b1", "", "v1", "", "", "First"), ButtonKind::Button, "b1",
       "v1"},
      {"a button by its id and text", Button("button", "submit", "", "b3", "", "", "", "\n  Third\t\n button  "),
       ButtonKind::Button, "b3", "Third button"},
      {"a button of type button submits nothing", Button("button", "button", "b", "", "", "", "", "Go"),
       ButtonKind::None, "b", "Go"},
      {"a reset button", Button("button", "reset", "r", "", "", "", "", "Clear"), ButtonKind::None, "r", "Clear"},
      {"another element", Button("a", "submit", "x", "", "v"), ButtonKind::None, "x", "v"},
  };
  // Name and value are checked for ButtonKind::None too: the a element with type submit is no
  // button, yet still yields x and v.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(KindOfButton(c.button), c.kind);
    EXPECT_EQ(ButtonName(c.button), c.name);
    EXPECT_EQ(ButtonValue(c.button), c.value);
  }
}

}  // namespace
