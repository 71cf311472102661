#!/usr/bin/env bash
# Sets up, builds the release preset and starts Zembo Stats on the default data folder.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
cmake --preset release
cmake --build --preset release
if [ -x build/release/bin/stats ]; then
  exec build/release/bin/stats "$@"
fi
echo "Zembo Stats is built; the program window is not part of this build yet."
