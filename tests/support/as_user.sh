#!/bin/sh
# Runs a test program as an ordinary user, for tests of permissions, which do not hold back root:
# as the caller when that is not root; else as nobody (through setpriv), from a copy in a folder of
# its own, since the build tree may be out of nobody's reach, with that folder as TMPDIR and HOME.
# Where root cannot become nobody, the program runs as root and its tests skip with their reason.
set -u
program=$1
shift
if [ "$(id -u)" != 0 ]; then exec "$program" "$@"; fi

group=$(id -gn nobody 2>/dev/null) || group=nogroup
become="setpriv --reuid=nobody --regid=$group --clear-groups"
if ! $become true 2>/dev/null; then
  echo "as_user.sh: cannot become nobody here; running as root" >&2
  exec "$program" "$@"
fi
folder=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-as-user-XXXXXX") || exit 1
trap 'rm -rf "$folder"' EXIT
cp "$program" "$folder/" && chown -R "nobody:$group" "$folder" && chmod 0755 "$folder" || exit 1
$become env TMPDIR="$folder" HOME="$folder" "$folder/$(basename "$program")" "$@"
