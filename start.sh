#!/usr/bin/env bash
# Sets up, builds the release preset and starts Zembo Stats on the default data folder.
# The local test affiliate site runs beside it on 127.0.0.1:8321, so that a new data
# folder gets a demo account that downloads real figures from it. Arguments go to the
# program.
#
# For the start-script test only: ZEMBO_START_PRESET names the build preset (default
# release) and ZEMBO_DEMO_PORT the site's port (default 8321; 0 lets the system pick).
set -euo pipefail
cd "$(dirname "$0")"
preset=${ZEMBO_START_PRESET:-release}
port=${ZEMBO_DEMO_PORT:-8321}

./scripts/setup.sh
# A tree configured once is only built: its build files run CMake again by themselves
# when a CMakeLists.txt changed. They do not watch the presets file, so a newer one
# configures the tree again.
tree=build/$preset
if [ ! -f "$tree/build.ninja" ] || [ ! -f "$tree/CMakeCache.txt" ] || [ CMakePresets.json -nt "$tree/CMakeCache.txt" ]; then
  cmake --preset "$preset"
fi
cmake --build --preset "$preset"
bin=build/$preset/bin

# The site ends with this script however it ends, and leaves no file behind.
site_log=$(mktemp)
site_pid=
cleanup() {
  [ -z "$site_pid" ] || kill "$site_pid" 2>/dev/null || true
  rm -f "$site_log"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

"$bin/zembo-testsite" --port "$port" >"$site_log" 2>&1 &
site_pid=$!
for _ in $(seq 1 100); do
  grep -q '^ready' "$site_log" && break
  kill -0 "$site_pid" 2>/dev/null || break
  sleep 0.1
done
site=$(sed -n 's/^http //p' "$site_log")
if ! grep -q '^ready' "$site_log"; then
  # Most often a first ./start.sh still runs and serves the site on that port.
  echo "The demo site did not start on 127.0.0.1:$port (is Zembo Stats already running?):" >&2
  sed 's/^/  /' "$site_log" >&2
  site=http://127.0.0.1:$port
fi

ZEMBO_DEMO_SITE=$site "$bin/stats" "$@"
