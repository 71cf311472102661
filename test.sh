#!/usr/bin/env bash
# Sets up, builds with the sanitizer preset and runs every test. The release preset
# (the run command's build) is configured and built too, so a change that breaks
# ./start.sh fails here; a test then runs ./start.sh itself on a fresh data folder.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
cmake --preset test
cmake --build --preset test
cmake --preset release
cmake --build --preset release
# Windows are tested on a virtual display of their own.
xvfb-run -a -s "-screen 0 1920x1200x24" ctest --preset test -j"$(nproc)"
