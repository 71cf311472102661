#pragma once
// HTML's named character references, as the HTML standard lists them (made by
// tools/make_html_references.py): each name without its ";", in the order of its
// bytes, the one or two code points it stands for (second 0 for one), and whether a
// page may write it without the ";" (the older names, "&eacute" as "&eacute;").
#include <span>

struct HtmlReference {
  const char* name;
  char32_t first;
  char32_t second;
  bool legacy;
};

std::span<const HtmlReference> HtmlReferences();
