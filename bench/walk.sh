#!/usr/bin/env bash
# walk.sh: what the recursive walk costs beside a list of names and beside rhash, measured in one
# run: the time of -r --jobs 1 over many small files against rhash -r and against --files-from,
# the system calls per file (strace -c -f, all threads, divided by the files), and how -r over a
# large real tree scales from one thread to eight, with the walk alone (build/bench/walk_alone:
# the listing without the reading) on one lister and on eight beside it.
#
#   bench/walk.sh                                # build/quorvel-cli, 20000 files, /usr/share, best of 5
#   QUORVEL_CLI=build-x/quorvel-cli FILES=50000 TREE=/usr/lib RUNS=3 bench/walk.sh
#
# The small files are 0 to 8 KiB (random sizes, a fixed seed) in one folder, as in whole_pass.sh;
# SHA256 on both sides. Everything is in the page cache before it is timed (one untimed run
# first); every time is the best of RUNS runs.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cli=${QUORVEL_CLI:-$repo/build/quorvel-cli}
file_count=${FILES:-20000}
tree=${TREE:-/usr/share}
runs=${RUNS:-5}
have() { command -v "$1" >/dev/null 2>&1; }
[[ -x $cli ]] || { echo "no $cli: build it with cmake --build build --target quorvel-cli" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-walk.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$repo/bench/small_files.py" "$work/small" "$file_count"
(cd "$work" && printf '%s\n' small/* >small.list)
cat "$work/small"/* >/dev/null

# best COMMAND...: the best wall time in seconds of RUNS runs, after one untimed run. A run that
# fails (a file in error in the tree) is timed all the same.
best() {
  "$@" >/dev/null 2>&1 || true
  local run start end fastest=
  for ((run = 0; run < runs; run++)); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s%N)
    local us=$(((end - start) / 1000))
    [[ -z $fastest || $us -lt $fastest ]] && fastest=$us
  done
  awk -v us="$fastest" 'BEGIN {printf "%.3f", us / 1e6}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
row() { printf '| %-58s | %8s |\n' "$1" "$2"; }
# calls FILES COMMAND...: the system calls per file that COMMAND makes, all threads counted.
calls() {
  local files=$1
  shift
  strace -f -c -U calls,name -o "$work/calls" "$@" >/dev/null 2>&1 || true
  awk -v files="$files" '$2 == "total" {printf "%.2f", $1 / files}' "$work/calls"
}

echo "CPU: $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo), $(nproc) cores"
echo "quorvel-cli: $("$cli" --version | head -1)"
echo "small files: $file_count of 0 to 8 KiB in one folder; tree: $tree; best of $runs runs"
echo
row "command" "best s"
row "---" "---:"
cd "$work"
walk=$(best "$cli" -r --jobs 1 -a sha256 small); row "small: quorvel-cli -r --jobs 1 -a sha256" "$walk"
list=$(best "$cli" --jobs 1 -a sha256 --files-from small.list); row "small: quorvel-cli --files-from --jobs 1 -a sha256" "$list"
if have rhash; then
  rhash_walk=$(best rhash -r --sha256 small); row "small: rhash -r --sha256" "$rhash_walk"
fi
tree_files=$(find "$tree" -type f 2>/dev/null | wc -l)
find "$tree" -type f -print0 2>/dev/null | xargs -0 cat >/dev/null 2>&1 || true
one=$(best "$cli" -r --jobs 1 -a crc32 "$tree"); row "tree: quorvel-cli -r --jobs 1 -a crc32 ($tree_files files)" "$one"
eight=$(best "$cli" -r --jobs 8 -a crc32 "$tree"); row "tree: quorvel-cli -r --jobs 8 -a crc32" "$eight"
find "$tree" -type f >"$work/tree.list" 2>/dev/null || true
list_one=$(best "$cli" --jobs 1 -a crc32 --files-from "$work/tree.list"); row "tree: quorvel-cli --files-from --jobs 1 -a crc32" "$list_one"
list_eight=$(best "$cli" --jobs 8 -a crc32 --files-from "$work/tree.list"); row "tree: quorvel-cli --files-from --jobs 8 -a crc32" "$list_eight"
# What the machine gives eight readers of the tree at all: cat in 8 processes over the same list.
tr '\n' '\0' <"$work/tree.list" >"$work/tree.list0"
cat_eight=$(best sh -c "xargs -0 -n 2000 -P 8 cat <'$work/tree.list0'"); row "tree: xargs -P 8 cat over the list (the reading bound)" "$cat_eight"
walk_only=$(best find "$tree" -type f); row "tree: find -type f (the walk alone, for scale)" "$walk_only"
walk_alone=$(dirname "$cli")/bench/walk_alone
if [[ -x $walk_alone ]]; then
  while read -r listers _ ms; do
    row "tree: the walk alone, $listers lister(s) (walk_alone)" "$(awk -v ms="$ms" 'BEGIN {printf "%.3f", ms / 1000}')"
  done < <("$walk_alone" "$tree" "$runs" 1 8)
fi
if have strace; then
  row "small: system calls per file, quorvel-cli -r --jobs 1" "$(calls "$file_count" "$cli" -r --jobs 1 -a sha256 small)"
  row "small: system calls per file, quorvel-cli --files-from" "$(calls "$file_count" "$cli" --jobs 1 -a sha256 --files-from small.list)"
  have rhash && row "small: system calls per file, rhash -r" "$(calls "$file_count" rhash -r --sha256 small)"
  row "tree: system calls per file, quorvel-cli -r --jobs 8" "$(calls "$tree_files" "$cli" -r --jobs 8 -a crc32 "$tree")"
fi
echo
have rhash && echo "small files, one thread: -r / rhash -r: $(ratio "$walk" "$rhash_walk")x (goal: at most 0.87x)"
echo "small files, one thread: -r / --files-from: $(ratio "$walk" "$list")x"
echo "tree: -r --jobs 1 / -r --jobs 8: $(ratio "$one" "$eight")x (goal: at least 5x)"
echo "tree: --files-from --jobs 1 / --jobs 8: $(ratio "$list_one" "$list_eight")x (what the reading alone scales to)"
echo "tree: -r --jobs 1 / 8 cats: $(ratio "$one" "$cat_eight")x (the most the machine's reading allows)"
