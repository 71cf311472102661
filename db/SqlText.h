#pragma once
// Pieces for assembling SQL from fixed text. Outside text never goes into SQL except
// as a bound parameter or through SqlQuote.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// 'text' with every single quote doubled.
std::string SqlQuote(std::string_view text);
// "name" with every double quote doubled: a table or column name.
std::string SqlQuoteName(std::string_view name);
// The same without the surrounding quotes.
std::string SqlEscapeQuotes(std::string_view text);
// " (column=id)", or " (column IS NULL )" for id 0.
std::string MakeIdCondition(std::string_view column, std::int64_t id);
// " (accitem_id IN (1,2,3)) "; an empty range gives an empty list "()".
std::string MakeAccItemIdInList(std::span<const std::int64_t> ids);
// "(?" + (n-1) x ",?" + ")".
std::string MakePlaceholders(int n);
// a.b, then .c when c is not empty, then .d when c and d are both not empty.
std::string JoinDottedName(std::string_view a, std::string_view b, std::string_view c = {},
                           std::string_view d = {});
