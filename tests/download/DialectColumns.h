#pragma once
// Tables of cases carry one expected column per dialect (a member of the case); a test
// walks the columns and checks every case against that column's dialect. Only the
// download window's column (member `w`) exists yet; the helper's is added beside it.
#include <vector>

#include "download/Dialect.h"

namespace downloadtest {

template <typename Case, typename Expected>
struct DialectColumn {
  const Dialect* dialect;
  Expected Case::*expected;
};

// The columns of a case type whose window column is `w`.
template <typename Case>
std::vector<DialectColumn<Case, decltype(Case::w)>> Columns() {
  return {{&kWindowDialect, &Case::w}};
}

}  // namespace downloadtest
