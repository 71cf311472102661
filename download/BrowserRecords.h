#pragma once
// The records that cross the browser command interface with its operations: the
// outcome of an operation (BrowserResult), a read table (TableMatrix of TableCell, and
// SpanTable, the form it crosses the command channel in), a table request parsed from a
// step argument (TableSpec), and the triples of a list reply (TextTriple); their JSON
// forms and the page mirror of a read table.
//
// JSON is written with nlohmann-json as dump(-1, ' ', false, replace), so text that is
// not valid UTF-8 still gives valid JSON.
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "download/Dialect.h"

// An operation's outcome: 0 success, negative codes as documented per operation.
struct BrowserResult {
  int code = 0;
  std::string text;

  // Code -1 with the exception's message.
  static BrowserResult FromException(const std::exception& e);
  // {"err": code} and, only for a non-empty text, "msg": text.
  nlohmann::json ToJson() const;

  friend bool operator==(const BrowserResult&, const BrowserResult&) = default;
};

// The one way JSON text is written: no indentation, invalid UTF-8 replaced by U+FFFD.
std::string DumpJson(const nlohmann::json& value);

// One cell: its plain text, then its HTML. JSON: [text, html].
struct TableCell {
  std::string text;
  std::string html;
  friend bool operator==(const TableCell&, const TableCell&) = default;
};

// Limits of a table read from a page, in both engines: rows, and bytes counted as the
// cells' texts plus the fixed size of every cell.
inline constexpr std::size_t kMaxTableRows = 50000;
inline constexpr std::size_t kMaxTableBytes = std::size_t{64} << 20;

// Rows of cells; the column count is that of the first row.
class TableMatrix {
 public:
  std::vector<std::vector<TableCell>> rows;

  int ColumnCount() const { return rows.empty() ? 0 : static_cast<int>(rows.front().size()); }
  // Clears, then makes `rowCount` rows of `columnCount` empty cells.
  void Assign(int rowCount, int columnCount);
  // Rows and columns exchanged: ColumnCount() rows of one cell per source row; a cell
  // a shorter source row lacks is empty.
  TableMatrix Transpose() const;
};

// A table as its cells, each once, with the block of positions it covers: a merged cell
// covers several, and its texts travel once however many. JSON: {"rows": R,
// "columns": C, "cells": [[row, column, rows, columns, text, html], ...]}.
struct SpanTable {
  struct Cell {
    int row = 0, column = 0, rows = 1, columns = 1;  // inside the table, at least 1 x 1
    TableCell texts;
  };
  int rows = 0, columns = 0;
  std::vector<Cell> cells;

  // Each cell of a matrix as a cell of its own (ColumnCount() columns).
  static SpanTable FromMatrix(const TableMatrix& matrix);
  // Every cell in each position it covers; a position no cell covers is empty.
  TableMatrix Expand() const;
  // Rows and columns exchanged.
  SpanTable Transpose() const;
  // What the expanded table holds, counted as the table limits count it: the fixed size
  // of every position, and each cell's texts once for every position it covers.
  std::size_t ExpandedBytes() const;

  nlohmann::json ToJson() const;
  // The inverse of ToJson. Throws (nlohmann's exceptions or std::runtime_error) for
  // another shape, a negative size, or a cell that is not inside the table.
  static SpanTable FromJson(const nlohmann::json& value);
};

// A "{{t}}" prefix is removed and gives 0 (plain text), "{{h}}" gives 1 (HTML); any
// other text stays and gives `defaultFormat`.
int TakeCellFormat(std::string& text, int defaultFormat);

// One column specification of a table request (one group, fields at character 4).
struct TableColumnSpec {
  int column = 0;     // first field; for the statistics reading the column's kind
  std::string name;   // second field without its "{{t}}"/"{{h}}" prefix
  int cellFormat = 0; // 0 plain text, 1 HTML
  std::vector<std::string> patterns;  // as many as the header count, trimmed
};

// A table request: the first group holds the dialect's header numbers (integers at
// character 4), every further group (character 3) is one column specification.
struct TableSpec {
  // The header numbers in reading order (field n is numbers[n - 1]); missing ones 0.
  int numbers[9] = {};
  std::vector<TableColumnSpec> columns;

  int headerRows() const { return numbers[0]; }  // field 1
  int rowMode() const { return numbers[1]; }     // field 2
  int minColumns() const { return numbers[2]; }  // field 3
  int maxColumns() const { return numbers[3]; }  // field 4
  int transpose() const { return numbers[4]; }   // field 5
  int source() const { return numbers[5]; }      // field 6
  int cellKind() const { return numbers[6]; }    // field 7
  int tailRows() const { return numbers[7]; }    // field 8

  // Integers by the dialect's argument rule (so a field that is not a number throws in
  // the download window); a missing field reads as empty. True for every argument it
  // can read. Field 1 is the number of patterns of every column specification; a
  // non-zero field 7 makes HTML the default cell format.
  bool Parse(std::string_view argument, const Dialect& dialect);
};

// Three texts of a list reply: value, name, display name.
struct TextTriple {
  std::string value;
  std::string name;
  std::string display;
  friend bool operator==(const TextTriple&, const TextTriple&) = default;
};

// Appends one triple per three consecutive strings of the JSON array `list`. A value
// that is not an array, a non-string element or a tail of one or two strings ends with
// -1 and the converter's message (the triples before it stay appended).
BrowserResult AppendTextTriples(const nlohmann::json& list, std::vector<TextTriple>& out);

// The page mirror of a read table, kept in the page for inspection: each cell as HTML,
// character 4, plain text, character 4; each row closed by character 3; the whole
// Base64 without line breaks. kZbTabAppend, called with it in the main frame's own
// context, appends it to window._ZB_tab. A table whose text passes kMaxZbTabBytes
// (merged cells count in every position) has no mirror (nullopt): the browser would
// hold many times its size, for a text too long to inspect.
inline constexpr std::size_t kMaxZbTabBytes = std::size_t{4} << 20;
std::optional<std::string> ZbTabText(const TableMatrix& table);
inline constexpr const char* kZbTabAppend =
    "function (t) { if (!window._ZB_tab) window._ZB_tab = []; window._ZB_tab[window._ZB_tab.length] = t; }";
