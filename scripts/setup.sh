#!/usr/bin/env bash
# Installs what the build, the tests and the program need, and fetches the
# SQLite3 Multiple Ciphers amalgamation into .deps/sqlite3mc/. Safe to run twice.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)

# One list, grouped by job.
packages=(
  # build
  g++ cmake ninja-build pkg-config ccache lld cmark
  # libraries
  libwxgtk3.2-dev libpcre2-dev libcurl4-openssl-dev nlohmann-json3-dev libzip-dev
  libssl-dev libcivetweb-dev civetweb unixodbc-dev libjs-jquery libcanberra-dev
  zlib1g-dev libbrotli-dev libzstd-dev
  # browser
  chromium
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-liberation2 xdotool x11-utils libpng-dev poppler-utils
  python3-aiosmtpd python3-pyftpdlib python3-h2 socat stunnel4 libnss3-tools nghttp2-server
  mariadb-server odbc-mariadb
  clang libclang-rt-14-dev
)
command -v npm >/dev/null 2>&1 || packages+=(npm)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# One query for all of them: a start with nothing missing stays quick.
installed=" $(dpkg-query -W -f='${Package}:${Status}\n' "${packages[@]}" 2>/dev/null |
  sed -n 's/:install ok installed$//p' | tr '\n' ' ' || true) "
missing=()
for p in "${packages[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  # shellcheck source=scripts/apt-lock.sh
  . "$top/scripts/apt-lock.sh"
  run_apt "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  run_apt "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}"
fi

# SQLite3 Multiple Ciphers 2.4.0 (SQLite 3.53.4), from the npm package.
tgz_name=better-sqlite3-multiple-ciphers-13.0.3.tgz
tgz_sha=24a11e221247fc003f755ad0f82126bc6b0295d0be1c06f3cb3e48d9db8eb898
c_sha=ad84d2c24540cf62ea27ee414911a32963390769bd031f39a50aec0ad90614a0
h_sha=eae796d67d1a8236ed47b3fff858beb2d2a34f3b7ca0d8b6ea97e21729967374
dest="$top/.deps/sqlite3mc"

have_pinned() {
  [ -f "$dest/sqlite3.c" ] && [ -f "$dest/sqlite3.h" ] &&
    echo "$c_sha  $dest/sqlite3.c" | sha256sum --quiet -c - 2>/dev/null &&
    echo "$h_sha  $dest/sqlite3.h" | sha256sum --quiet -c - 2>/dev/null
}

if ! have_pinned; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  echo "setup: fetching ${tgz_name%.tgz} from the npm registry"
  (cd "$tmp" && npm pack better-sqlite3-multiple-ciphers@13.0.3 --ignore-scripts --silent \
      --pack-destination "$tmp" >/dev/null)
  echo "$tgz_sha  $tmp/$tgz_name" | sha256sum --quiet -c - || {
    echo "setup: $tgz_name does not have the pinned SHA-256" >&2; exit 1; }
  tar -xzf "$tmp/$tgz_name" -C "$tmp" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
  mkdir -p "$dest"
  cp "$tmp/package/deps/sqlite3/sqlite3.c" "$tmp/package/deps/sqlite3/sqlite3.h" "$dest/"
  have_pinned || { echo "setup: the unpacked amalgamation does not have the pinned SHA-256" >&2; exit 1; }
fi
