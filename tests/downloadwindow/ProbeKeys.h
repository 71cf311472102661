#pragma once
// The keys the start-up tests make their stats.db with, and the probe opens it with.
#include <string>

#include "db/Constants.h"
#include "db/KeyProvider.h"

namespace dlwintest {

inline FixedKeyProvider ProbeKeys() {
  std::string key(32, 'p');
  key[0] = '\x01';
  return FixedKeyProvider(key, std::string(zbconst::kDefaultDefinitionsKey));
}

}  // namespace dlwintest
