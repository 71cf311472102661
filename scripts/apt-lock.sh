# Waiting for apt's locks, sourced by setup.sh. Another apt-get or dpkg (a second
# ./start.sh or ./test.sh whose setup installs at the same time, the system's own
# updates) holds them while it works; apt-get itself would fail at once.

# apt's lock files, in the order apt takes them.
apt_lock_files=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock)

# "process <pid> (<name>)" of the process that holds a lock on one of the files given
# (as /proc/locks lists it: the file's device and inode); nothing when none is held.
apt_lock_holder() {
  local file dev inode key pid name
  for file in "$@"; do
    [ -e "$file" ] || continue
    read -r dev inode < <(stat -L -c '%d %i' "$file" 2>/dev/null) || continue
    key=$(printf '%02x:%02x:%s' $(((dev >> 8) & 0xfff)) $(((dev & 0xff) | ((dev >> 12) & 0xfff00))) "$inode")
    # "1: POSIX  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; a waiter's line has "->" and
    # holds nothing.
    pid=$(awk -v key="$key" '$2 != "->" && $6 == key { print $5; exit }' /proc/locks 2>/dev/null)
    [ -n "$pid" ] || continue
    name=$(cat "/proc/$pid/comm" 2>/dev/null || true)
    echo "process $pid${name:+ ($name)}"
    return 0
  done
}

# Waits while one of the files given is locked, and says once what it waits for.
wait_for_apt_lock() {
  local holder said=""
  while holder=$(apt_lock_holder "$@") && [ -n "$holder" ]; do
    if [ -z "$said" ]; then
      echo "setup: waiting for apt's lock, held by $holder; the setup goes on once it has finished"
      said=1
    fi
    sleep 1
  done
  [ -z "$said" ] || echo "setup: apt's lock is free"
}

# Runs an apt-get command once apt's locks are free. Should another apt take a lock
# between the wait and the command, apt-get waits for the dpkg lock itself (its lock
# time-out) and the command runs again after a wait for any other lock.
run_apt() {
  local attempt
  for attempt in 1 2 3 4 5; do
    wait_for_apt_lock "${apt_lock_files[@]}"
    "$@" && return 0
    [ -n "$(apt_lock_holder "${apt_lock_files[@]}")" ] || return 1
  done
  return 1
}
