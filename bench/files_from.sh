#!/usr/bin/env bash
# files_from.sh: the memory and time of --files-from over a long list of names, read from a file
# and from a pipe, beside rhash --file-list: a million names of small files (a thousand files of a
# few bytes, each named a thousand times) and a million names of files that do not exist. Prints
# one row per command: wall time (median of RUNS) and peak RSS (the largest of the runs, from
# /usr/bin/time -v).
#
#   bench/files_from.sh                             # build/quorvel-cli, 1,000,000 names, 3 runs
#   QUORVEL_CLI=build-x/quorvel-cli BEFORE_CLI=/tmp/old-quorvel-cli NAMES=200000 RUNS=5 bench/files_from.sh
#
# BEFORE_CLI, where given, is run beside QUORVEL_CLI on the same lists (another build to compare
# with). SHA256 on every side, output discarded. The files and lists are made in a temporary
# folder (TMPDIR), read once before any timing, and removed at the end. Installs nothing: a missing
# tool is named and its rows are left out.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cli=${QUORVEL_CLI:-$repo/build/quorvel-cli}
before=${BEFORE_CLI:-}
names=${NAMES:-1000000}
runs=${RUNS:-3}

have() { command -v "$1" >/dev/null 2>&1; }
[[ -x /usr/bin/time ]] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
[[ -x $cli ]] || { echo "needs $cli (cmake --build build --target quorvel-cli)" >&2; exit 1; }
[[ -z $before || -x $before ]] || { echo "BEFORE_CLI=$before is not a program" >&2; exit 1; }
have rhash || echo "missing: rhash (apt-get install rhash)" >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-files-from.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir small
for ((i = 0; i < 1000; i++)); do printf 'file %d\n' "$i" >"small/f$i"; done
awk -v n="$names" 'BEGIN { for (i = 0; i < n; i++) printf "small/f%d\n", i % 1000 }' >small.list
awk -v n="$names" 'BEGIN { for (i = 0; i < n; i++) printf "missing/file-%07d\n", i }' >missing.list
cat small.list missing.list small/* >/dev/null

# Runs a command (a shell line, so that a pipe can be timed whole) RUNS times, output discarded;
# prints "<median seconds> <peak RSS KiB>" from /usr/bin/time -v.
measure() {
  local times=() peak=0 report seconds kib
  for ((r = 0; r < runs; r++)); do
    report=$(/usr/bin/time -v sh -c "$1" 2>&1 >/dev/null | tail -n 30 || true)
    seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' <<<"$report")
    kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' <<<"$report")
    times+=("$seconds")
    (( kib > peak )) && peak=$kib
  done
  printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")" "$peak"
}

row() {
  local what=$1 tool=$2 seconds kib
  read -r seconds kib < <(measure "$3")
  awk -v w="$what" -v t="$tool" -v s="$seconds" -v k="$kib" 'BEGIN { printf "| %s | %s | %.2f s | %.1f MB |\n", w, t, s, k / 1024 }'
}

echo "| names | command | time | peak RSS |"
echo "|---|---|---|---|"
for list in small.list missing.list; do
  what="$names names ($( [[ $list == small.list ]] && echo "small files" || echo "missing files" ))"
  # Interleaved, so that a change of load on a shared machine falls on every command alike.
  for program in "$cli" ${before:+"$before"}; do
    label=$( [[ $program == "$cli" ]] && echo quorvel-cli || echo "quorvel-cli (BEFORE_CLI)" )
    row "$what" "$label --files-from LIST" "'$program' -a sha256 --format gnu --files-from $list 2>/dev/null"
    row "$what" "$label --files-from - (a pipe)" "cat $list | '$program' -a sha256 --format gnu --files-from - 2>/dev/null"
  done
  have rhash && row "$what" "rhash --sha256 --file-list LIST" "rhash --sha256 --file-list $list 2>/dev/null"
done
