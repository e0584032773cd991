#!/usr/bin/env bash
# whole_pass.sh: the whole pass and the cost per file, measured in one run beside rhash and
# sha256sum, with the ratios the speed goals are stated in.
#
#   bench/whole_pass.sh                      # build/quorvel-cli, 256 MiB, 20000 small files, best of 5
#   QUORVEL_CLI=build-x/quorvel-cli SIZE_MIB=1024 FILES=50000 RUNS=3 bench/whole_pass.sh
#
# One large file: all eleven with the default jobs against Whirlpool alone (the pass cannot beat
# its slowest algorithm, so the goal is to add nothing to it), and all eleven with --jobs 1
# against the sum of the eleven run alone. Many small files (0 to 8 KiB, random sizes, a fixed
# seed): SHA256 and all eleven with one thread against rhash with SHA256 and with the eight
# algorithms it shares with us, and the default jobs against rhash. Everything is in the page
# cache before it is timed; every time is the best of RUNS runs after one warm-up. With strace
# at hand, the system calls per small file of quorvel-cli and rhash are counted too, for the list
# and for the walk (-r). Files read from the disk and the pass on 2 and 4 CPUs are bench/cold_pass.sh's,
# which needs root: run as root, this script runs it at its end too (COLD=0 leaves it out), so that
# one run prints every ratio.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cli=${QUORVEL_CLI:-$repo/build/quorvel-cli}
size_mib=${SIZE_MIB:-256}
file_count=${FILES:-20000}
runs=${RUNS:-5}
have() { command -v "$1" >/dev/null 2>&1; }
[[ -x $cli ]] || { echo "no $cli: build it with cmake --build build --target quorvel-cli" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-whole-pass.XXXXXX")
trap 'rm -rf "$work"' EXIT
head -c "$((size_mib * 1048576))" /dev/urandom >"$work/large"
python3 "$repo/bench/small_files.py" "$work/small" "$file_count"
# A list in a file, not a process substitution: every timed run reads it again.
(cd "$work" && printf '%s\n' small/* >small.list)
cat "$work/large" "$work/small"/* >/dev/null

# best COMMAND...: the best wall time in seconds of RUNS runs, after one untimed run.
best() {
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; echo nan; return; }
  local run start end fastest=
  for ((run = 0; run < runs; run++)); do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    local seconds=$(((end - start) / 1000))
    [[ -z $fastest || $seconds -lt $fastest ]] && fastest=$seconds
  done
  awk -v us="$fastest" 'BEGIN {printf "%.3f", us / 1e6}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
row() { printf '| %-62s | %8s |\n' "$1" "$2"; }

echo "CPU: $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo), $(nproc) cores"
echo "quorvel-cli: $("$cli" --version | tr '\n' ' ')"
echo "large file: $size_mib MiB; small files: $file_count of 0 to 8 KiB; best of $runs runs"
echo
row "command" "best s"
row "---" "---:"

cd "$work"
whirl=$(best "$cli" -a whirlpool large); row "large: quorvel-cli -a whirlpool" "$whirl"
all=$(best "$cli" large); row "large: quorvel-cli (all eleven, default jobs)" "$all"
one=$(best "$cli" --jobs 1 large); row "large: quorvel-cli --jobs 1 (all eleven)" "$one"
sum=0
for name in crc16 crc32 adler32 crc64 md5 sha1 sha224 sha256 sha384 sha512 whirlpool; do
  alone=$(best "$cli" --jobs 1 -a "$name" large)
  sum=$(awk -v a="$sum" -v b="$alone" 'BEGIN {print a + b}')
done
row "large: the eleven alone, --jobs 1, added up" "$sum"
if have rhash; then
  rhash_large=$(best rhash --crc32 --md5 --sha1 --sha224 --sha256 --sha384 --sha512 --whirlpool large)
  row "large: rhash, its eight" "$rhash_large"
fi
have sha256sum && row "large: sha256sum" "$(best sha256sum large)"

small_sha=$(best "$cli" --jobs 1 -a sha256 --files-from small.list)
row "small: quorvel-cli --jobs 1 -a sha256" "$small_sha"
small_all=$(best "$cli" --jobs 1 --files-from small.list)
row "small: quorvel-cli --jobs 1 (all eleven)" "$small_all"
small_jobs=$(best "$cli" -a sha256 --files-from small.list)
row "small: quorvel-cli -a sha256 (default jobs)" "$small_jobs"
if have rhash; then
  rhash_sha=$(best rhash --sha256 -r small); row "small: rhash --sha256" "$rhash_sha"
  rhash_eight=$(best rhash --crc32 --md5 --sha1 --sha224 --sha256 --sha384 --sha512 --whirlpool -r small)
  row "small: rhash, its eight" "$rhash_eight"
fi
small_walk=$(best "$cli" --jobs 1 -a sha256 -r small)
row "small: quorvel-cli -r --jobs 1 -a sha256 (the walk)" "$small_walk"
have sha256sum && row "small: sha256sum" "$(best sha256sum small/*)"

# calls COMMAND...: the system calls per small file that COMMAND makes, all threads counted.
calls() {
  strace -f -c -U calls,name -o "$work/calls" "$@" >/dev/null 2>&1 || { echo nan; return; }
  awk -v files="$file_count" '$2 == "total" {printf "%.2f", $1 / files}' "$work/calls"
}
if have strace; then
  row "small: system calls per file, quorvel-cli --jobs 1 -a sha256" "$(calls "$cli" --jobs 1 -a sha256 --files-from small.list)"
  walk_calls=$(calls "$cli" --jobs 1 -a sha256 -r small)
  row "small: system calls per file, quorvel-cli -r --jobs 1 -a sha256" "$walk_calls"
  have rhash && row "small: system calls per file, rhash --sha256" "$(calls rhash --sha256 -r small)"
fi

echo
echo "all eleven (default jobs) / Whirlpool alone: $(ratio "$all" "$whirl")x (goal: at most 1.00x)"
echo "all eleven --jobs 1 / the eleven alone added up: $(ratio "$one" "$sum")x (goal: below 1)"
if have rhash; then
  echo "small files, SHA256, one thread: quorvel-cli / rhash: $(ratio "$small_sha" "$rhash_sha")x (goal: at most 1)"
  echo "small files, one thread: quorvel-cli all eleven / rhash its eight: $(ratio "$small_all" "$rhash_eight")x (goal: at most 1)"
  echo "small files, SHA256: rhash / quorvel-cli default jobs: $(ratio "$rhash_sha" "$small_jobs")x (goal: at least 2)"
  echo "small files, SHA256, one thread: quorvel-cli -r / rhash -r: $(ratio "$small_walk" "$rhash_sha")x (goal: at most 0.87x)"
fi
have strace && echo "the walk's system calls per file: $walk_calls (goal: at most 6)"

if [[ $(id -u) == 0 && ${COLD:-1} != 0 ]]; then
  echo
  QUORVEL_CLI=$cli "$repo/bench/cold_pass.sh"
else
  echo
  echo "files from the disk and the pass on 2 and 4 CPUs: left out (they need root and COLD unset; or sudo bench/cold_pass.sh)"
fi
