#!/usr/bin/env bash
# The setup's wait for apt's lock: a lock another process holds is named with its
# process, the wait says so once and ends when the lock is let go; a free lock, a
# missing file and a waiter's line in /proc/locks hold nothing.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
. "$top/scripts/apt-lock.sh"
dir=$(mktemp -d)
trap 'kill "${holder_pid:-0}" 2>/dev/null || true; rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

lock="$dir/lock-frontend"
: >"$lock"
[ -z "$(apt_lock_holder "$lock" "$dir/missing")" ] || fail "a free lock is named"

# A process holding an fcntl lock on the file (as apt and dpkg do) for two seconds.
perl -e 'use Fcntl; open(my $f, "+<", $ARGV[0]) or die; my $l = pack("s s l! l! i", F_WRLCK, 0, 0, 0, 0);
         fcntl($f, F_SETLKW, $l) or die "lock: $!"; $| = 1; print "locked\n"; sleep $ARGV[1];' "$lock" 2 >"$dir/held" &
holder_pid=$!
for _ in $(seq 100); do [ -s "$dir/held" ] && break; sleep 0.05; done
[ -s "$dir/held" ] || fail "the holder did not lock"
held=$(apt_lock_holder "$dir/missing" "$lock")
[ "$held" = "process $holder_pid (perl)" ] || fail "named '$held', not process $holder_pid (perl)"

start=$(date +%s)
out=$(wait_for_apt_lock "$lock")
waited=$(( $(date +%s) - start ))
[ "$waited" -ge 1 ] || fail "did not wait for the lock ($waited s)"
[ "$out" = "setup: waiting for apt's lock, held by process $holder_pid (perl); the setup goes on once it has finished
setup: apt's lock is free" ] || fail "said: $out"
[ -z "$(apt_lock_holder "$lock")" ] || fail "the lock let go is still named"
out=$(wait_for_apt_lock "$lock")
[ -z "$out" ] || fail "a free lock made the wait speak: $out"
echo "ok"
