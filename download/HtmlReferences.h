#pragma once
// HTML's named character references, as the HTML standard lists them (made by
// tools/make_html_references.py): each name without its ";", in the order of its
// bytes, the one or two code points it stands for (second 0 for one), and whether a
// page may write it without the ";" (the older names, "&eacute" as "&eacute;"). And
// reading one reference, named or numeric, as a browser reads it.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

struct HtmlReference {
  const char* name;
  char32_t first;
  char32_t second;
  bool legacy;
};

std::span<const HtmlReference> HtmlReferences();

// The character reference at text[at] (an "&"): its length, with its characters
// appended to `chars` as UTF-8; 0 when none starts there. A numeric one ("&#64;",
// "&#x40;") may lack its ";"; 0, a surrogate or a number beyond U+10FFFF is U+FFFD, and
// 128-159 name the Windows-1252 characters there ("&#128;" is the euro sign). A name
// needs its ";" unless it is an older one, which is then the longest that fits.
std::size_t ReadHtmlReference(std::string_view text, std::size_t at, std::string& chars);
