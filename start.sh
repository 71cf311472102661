#!/usr/bin/env bash
# Sets up, builds the release preset and starts Zembo Stats on the default data folder.
# The local test affiliate site runs beside it on 127.0.0.1:8321, so that a new data
# folder gets a demo account that downloads real figures from it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh
cmake --preset release
cmake --build --preset release

site_log=$(mktemp)
build/release/bin/zembo-testsite --port 8321 >"$site_log" 2>&1 &
site_pid=$!
trap 'kill "$site_pid" 2>/dev/null; rm -f "$site_log"' EXIT
for _ in $(seq 1 100); do
  grep -q '^ready' "$site_log" && break
  kill -0 "$site_pid" 2>/dev/null || { cat "$site_log" >&2; break; }
  sleep 0.1
done

ZEMBO_DEMO_SITE=http://127.0.0.1:8321 build/release/bin/stats "$@"
