#pragma once
// Checked reading of what the page functions answer. They run where the page's own
// script can reach them, so a reply may have any shape, type and size: every read here
// checks it, and a reply of the wrong shape throws BadReply ("bad page reply"), which
// the command answers as -1 with that text. Nothing is read from a reply any other way.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "download/BrowserRecords.h"
#include "renderer/PageScope.h"

namespace renderer {

class BadReply : public std::runtime_error {
 public:
  BadReply() : std::runtime_error("bad page reply") {}
};

// v when it is an array of at most `maxItems` entries.
const nlohmann::json& ReplyList(const nlohmann::json& v, std::size_t maxItems = static_cast<std::size_t>(-1));
// v when it is an array of strings.
const nlohmann::json& ReplyStrings(const nlohmann::json& v, std::size_t maxItems = static_cast<std::size_t>(-1));
// v when it is an array whose entries are arrays of `width` strings each.
const nlohmann::json& ReplyTuples(const nlohmann::json& v, std::size_t width);
// Member `key` of v when v is an object that has it.
const nlohmann::json& ReplyMember(const nlohmann::json& v, std::string_view key);
// v's text when it is a string.
const std::string& ReplyString(const nlohmann::json& v);
// v when it is an integer in the int range.
int ReplyInt(const nlohmann::json& v);
// o when it is a remote object (not a primitive).
const PageObject& ReplyObject(const PageObject& o);

// A table reply (rows of cells; a cell is [plain text, html] or null for a position no
// cell covers) as a matrix of `columns` columns (0: as many as its widest row has):
// shorter rows get empty cells at their end, cells beyond `columns` are dropped, every
// LF becomes CR LF in both texts and a no-break space a space in the plain text.
// Returns -1 "mtr" for more than kMaxTableRows rows, -1 "mtb" past kMaxTableBytes;
// throws BadReply for any other shape.
BrowserResult ReadTableReply(const nlohmann::json& rows, std::size_t columns, TableMatrix& table);

// A page table's reply (zbReadHtmlTable: its cells, each once, with the block of
// positions it covers) as a SpanTable, every LF CR LF in both texts and a no-break space
// a space in the plain text. Returns -1 "mtr" for more than kMaxTableRows rows, -1
// "mtb" when the expanded table would pass kMaxTableBytes (a cell's texts count once
// for every position it covers); throws BadReply for any other shape, a cell outside
// the table among them.
BrowserResult ReadSpanTableReply(const nlohmann::json& reply, SpanTable& table);

}  // namespace renderer
