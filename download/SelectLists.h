#pragma once
// The drop-down lists (<select>) OpSelectOption reads, chosen alike by both engines from
// its scope (the current form's lists, or every list of the document without one): the
// step's first field names them by their name attribute (an empty field: the lists
// without a name), or, where no list of the scope has that name, by their id, so a list
// that has only an id is read too.
#include <string>
#include <string_view>
#include <vector>

struct SelectList {
  std::string name;  // the name attribute; empty when it has none
  std::string id;
};

// For each list of the scope, in order, whether the step reads it.
std::vector<bool> ListsNamed(const std::vector<SelectList>& lists, std::string_view field);
