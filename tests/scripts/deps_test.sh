#!/usr/bin/env bash
# scripts/deps on a machine where every package is missing and another package manager may hold
# the lock: both apt-get calls wait for the lock instead of failing at once. Stand-ins of
# dpkg-query, id, sudo and apt-get record the calls; nothing is run as root or installed.
#   deps_test.sh PATH/TO/scripts/deps
set -euo pipefail
deps=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
log="$stubs/calls"
: >"$log"

cat >"$stubs/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$stubs/id" <<'STUB'
#!/bin/sh
echo 1000
STUB
# sudo runs only apt-get, the stand-in; anything else (the policy file) is recorded and dropped.
cat >"$stubs/sudo" <<STUB
#!/bin/sh
if [ "\$1" = apt-get ]; then exec "$stubs/apt-get" "\$@"; fi
if [ "\$1" = tee ]; then cat >/dev/null; fi
echo "sudo \$*" >>"$log"
STUB
cat >"$stubs/apt-get" <<STUB
#!/bin/sh
[ "\$1" = apt-get ] && shift
echo "apt-get \$*" >>"$log"
STUB
chmod +x "$stubs"/*

PATH="$stubs:$PATH" bash "$deps" run

fail=0
for step in update install; do
  line=$(grep -E "^apt-get .*\b$step\b" "$log" || true)
  if [ -z "$line" ]; then
    echo "no apt-get $step was made" >&2
    fail=1
  elif ! printf '%s\n' "$line" | grep -qE -- '-o DPkg::Lock::Timeout=[1-9][0-9]*'; then
    echo "apt-get $step does not wait for the lock: $line" >&2
    fail=1
  fi
done
exit $fail
