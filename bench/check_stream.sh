#!/usr/bin/env bash
# check_stream.sh: the check of sum files that are large for what they hold, beside sha256sum -c
# and rhash -c: a million lines naming files that do not exist, and a 1.5 GB binary file given as
# a sum file by mistake. Prints one row per command: wall time (median of RUNS) and peak RSS
# (the largest of the runs, from /usr/bin/time -v).
#
#   bench/check_stream.sh                          # build/quorvel-cli, 1,000,000 lines, 1.5 GB, 3 runs
#   QUORVEL_CLI=build-x/quorvel-cli LINES=200000 BINARY_MB=256 RUNS=5 bench/check_stream.sh
#   BEFORE=/tmp/quorvel-cli-main bench/check_stream.sh   # also an earlier build, in the same run
#
# The files are made in a temporary folder (TMPDIR), read again before each run so that every
# command reads them from the page cache (on a shared machine other work evicts them between the
# rows), and removed at the end. Installs nothing: a missing tool
# is named and its rows are left out.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cli=${QUORVEL_CLI:-$repo/build/quorvel-cli}
lines=${LINES:-1000000}
binary_mb=${BINARY_MB:-1536}
runs=${RUNS:-3}

missing=()
have() { command -v "$1" >/dev/null 2>&1; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
have sha256sum || missing+=("sha256sum (apt-get install coreutils)")
have rhash || missing+=("rhash (apt-get install rhash)")
[[ -x $cli ]] || { echo "needs $cli (cmake --build build --target quorvel-cli)" >&2; exit 1; }
before=${BEFORE:-}
[[ -z $before || -x $before ]] || { echo "BEFORE=$before is no program" >&2; exit 1; }
for m in "${missing[@]}"; do echo "missing: $m" >&2; done

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-check-stream.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# The same value on every line, names of files that are nowhere: every line is a failed open.
awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++) printf "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad  missing/file-%07d\n", i }' >missing.sha256
head -c "$((binary_mb * 1000 * 1000))" /dev/urandom >binary.sha256
cat missing.sha256 binary.sha256 >/dev/null

# The list is read into the page cache again before each run (the last argument).
reread_list() { cat "${@: -1}" >/dev/null; }
measure_before=reread_list
source "$repo/bench/measure.sh"

echo "| sum file | command | time | peak RSS |"
echo "|---|---|---|---|"
for list in missing.sha256 binary.sha256; do
  what="$list ($( [[ $list == missing.sha256 ]] && echo "$lines lines" || echo "$binary_mb MB" ))"
  row "$what" quorvel-cli "$cli" -c "$list"
  row "$what" "quorvel-cli -j 1" "$cli" -j 1 -c "$list"
  if [[ -n $before ]]; then
    row "$what" "quorvel-cli (before)" "$before" -c "$list"
    row "$what" "quorvel-cli -j 1 (before)" "$before" -j 1 -c "$list"
  fi
  have sha256sum && row "$what" "sha256sum -c" sha256sum -c "$list"
  have rhash && row "$what" "rhash -c" rhash -c "$list"
done
