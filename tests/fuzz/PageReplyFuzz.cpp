// Fuzz target: the checked readers of page replies. The input is a reply as JSON (the
// first byte picks the column count of the table reader); every reader either accepts
// it or throws BadReply, and an accepted table is rectangular within its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "renderer/PageReply.h"
#include "renderer/Replies.h"

namespace {

using nlohmann::json;

void Check(bool ok) {
  if (!ok) std::abort();
}

template <typename Fn>
void Read(Fn&& fn) {
  try {
    fn();
  } catch (const renderer::BadReply&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t columns = data[0] % 8;
  const json v = json::parse(data + 1, data + size, nullptr, false);
  if (v.is_discarded()) return 0;

  Read([&] {
    TableMatrix table;
    if (renderer::ReadTableReply(v, columns, table).code != 0) return;
    Check(table.rows.size() == v.size() && table.rows.size() <= kMaxTableRows);
    for (const auto& row : table.rows) Check(row.size() == table.rows.front().size());
    if (columns != 0) Check(table.rows.empty() || table.rows.front().size() == columns);
  });
  // A page table: {"rows": R, "columns": C, "cells": [[row, column, rows, columns, text, html], ...]}.
  Read([&] {
    SpanTable table;
    if (renderer::ReadSpanTableReply(v, table).code != 0) return;
    Check(table.ExpandedBytes() <= kMaxTableBytes && static_cast<std::size_t>(table.rows) <= kMaxTableRows);
    const TableMatrix grid = table.Expand();
    Check(grid.rows.size() == static_cast<std::size_t>(table.rows));
    for (const auto& row : grid.rows) Check(row.size() == static_cast<std::size_t>(table.columns));
  });
  for (std::size_t width : {2, 3, 5}) Read([&] { renderer::ReplyTuples(v, width); });
  Read([&] { renderer::ReplyStrings(v, 4); });
  Read([&] { renderer::ReplyInt(v); });
  // The element table: {"columns": n, "rows": [...]}.
  Read([&] {
    const int width = renderer::ReplyInt(renderer::ReplyMember(v, "columns"));
    if (width <= 0) return;
    TableMatrix table;
    renderer::ReadTableReply(renderer::ReplyMember(v, "rows"), static_cast<std::size_t>(width), table);
  });
  renderer::ScriptValueText(v);
  return 0;
}
