/*
 * Goes over the lists twice: first to settle whether names or ids decide, then to mark each by
 * that one.
 */
#include "download/SelectLists.h"

#include <algorithm>

std::vector<bool> ListsNamed(const std::vector<SelectList>& lists, std::string_view field) {
  const bool byName = std::any_of(lists.begin(), lists.end(), [&](const SelectList& l) { return l.name == field; });
  std::vector<bool> read;
  for (const SelectList& l : lists) read.push_back(byName ? l.name == field : !field.empty() && l.id == field);
  return read;
}
