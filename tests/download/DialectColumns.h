#pragma once
// Tables of cases carry one expected column per dialect (a member of the case); a test
// walks the columns and checks every case against that column's dialect. The download
// window's column is member `w`, the helper engine's member `h` (a table without `h`
// covers the download window only).
#include <vector>

#include "download/Dialect.h"

namespace downloadtest {

template <typename Case, typename Expected>
struct DialectColumn {
  const Dialect* dialect;
  Expected Case::*expected;
};

// The columns of a case type: its window column `w`, and its helper column `h` when it
// has one.
template <typename Case>
std::vector<DialectColumn<Case, decltype(Case::w)>> Columns() {
  std::vector<DialectColumn<Case, decltype(Case::w)>> columns = {{&kWindowDialect, &Case::w}};
  if constexpr (requires { &Case::h; }) columns.push_back({&kHelperDialect, &Case::h});
  return columns;
}

}  // namespace downloadtest
