#!/usr/bin/env bash
# Sets up, builds with the sanitizer preset and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
cmake --preset test
cmake --build --preset test
# Windows are tested on a virtual display of their own.
xvfb-run -a -s "-screen 0 1920x1200x24" ctest --preset test -j"$(nproc)"
