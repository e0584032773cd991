#!/usr/bin/env bash
# cold_pass.sh: files read from the disk while they are computed, and the whole pass against its
# slowest algorithm, measured in one run. Needs root: the page cache is dropped before every cold
# run (sync; echo 3 > /proc/sys/vm/drop_caches).
#
#   sudo bench/cold_pass.sh                  # build/quorvel-cli, a 4 GiB file, 8 files of 512 MiB
#   sudo QUORVEL_CLI=build-x/quorvel-cli SIZE_MIB=1024 MANY_MIB=256 RUNS=3 CPUS2=8-9 CPUS4=8-11 bench/cold_pass.sh
#   sudo SETTLE=5 bench/cold_pass.sh         # each cold run 5 s after the drop, not at once
#
# Cold: each selection (CRC32, SHA256, MD5, Whirlpool, all eleven) on the cold file against
# max(cat of the same cold file, the same selection from the cache); --jobs 4 over 8 cold files
# against cat of them all. Warm: all eleven against Whirlpool alone on 1 GiB and on the large file,
# on 2 CPUs (taskset -c $CPUS2), 4 CPUs (taskset -c $CPUS4) and all of them, each with the default jobs;
# on 2 CPUs the bound is also the eleven's CPU time (--jobs 1, user + system) over 2. Cached times
# are the best of RUNS runs after the files are read into the cache with cat and one warm-up (a
# large file that is not in the cache is read through pages given back behind the reads, so our
# own runs would never bring it in); a cold time is one run. Under a hypervisor that takes free
# memory back, the pages the drop frees are taken back a few seconds later, and fresh pages then
# cost a fault on the host each: SETTLE seconds between the drop and the cold run (default 0) time
# that case. The files are made in TMPDIR (or /var/tmp), which must be on a disk, not in memory.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cli=${QUORVEL_CLI:-$repo/build/quorvel-cli}
size_mib=${SIZE_MIB:-4096}
many_mib=${MANY_MIB:-512}
runs=${RUNS:-3}
settle=${SETTLE:-0}
# The CPUs of the 2- and 4-CPU runs: on a shared machine, pick ones the others leave alone.
cpus2=${CPUS2:-0-1}
cpus4=${CPUS4:-0-3}
[[ -x $cli ]] || { echo "no $cli: build it with cmake --build build --target quorvel-cli" >&2; exit 1; }
[[ $(id -u) == 0 ]] || { echo "cold_pass.sh drops the page cache before each cold run: run it as root" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/quorvel-cold-pass.XXXXXX")
trap 'rm -rf "$work"' EXIT
[[ $(stat -f -c %T "$work") != tmpfs ]] || { echo "$work is in memory (tmpfs): set TMPDIR to a folder on a disk" >&2; exit 1; }
head -c "$((size_mib * 1048576))" /dev/urandom >"$work/large"
head -c 1073741824 "$work/large" >"$work/g1" 2>/dev/null || head -c 1073741824 /dev/urandom >"$work/g1"
for i in 1 2 3 4 5 6 7 8; do head -c "$((many_mib * 1048576))" /dev/urandom >"$work/many$i"; done
sync

drop() { sync; echo 3 >/proc/sys/vm/drop_caches; sleep "$settle"; }
# seconds COMMAND...: the wall time of one run.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; }
  end=$(date +%s%N)
  awk -v ns="$((end - start))" 'BEGIN {printf "%.3f", ns / 1e9}'
}
cold() { drop; seconds "$@"; }
# best COMMAND...: the best of RUNS cached runs, after one untimed run.
best() {
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; echo nan; return; }
  local run s fastest=
  for ((run = 0; run < runs; run++)); do
    s=$(seconds "$@")
    [[ -z $fastest ]] || s=$(awk -v a="$s" -v b="$fastest" 'BEGIN {print (a < b) ? a : b}')
    fastest=$s
  done
  echo "$fastest"
}
# cpu COMMAND...: user + system seconds of one cached run.
cpu() {
  local TIMEFORMAT='%U %S' t
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk -v t="$t" 'BEGIN {split(t, p, " "); printf "%.3f", p[1] + p[2]}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
max() { awk -v a="$1" -v b="$2" 'BEGIN {print (a > b) ? a : b}'; }
row() { printf '| %-44s | %8s | %8s | %8s | %6s |\n' "$@"; }

echo "CPU: $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo), $(nproc) CPUs; disk: $(df --output=source "$work" | tail -1)"
echo "quorvel-cli: $("$cli" --version | head -1)"
echo "cold file: $size_mib MiB; 8 files of $many_mib MiB; cached: best of $runs; cold: one run each, $settle s after the drop"
echo

cd "$work"
row "cold" "cat cold" "cached" "cold" "ratio"
row "---" "---:" "---:" "---:" "---:"
# cat is timed cold right before each cold run of ours: under a virtual machine the host's own cache
# makes the speed of a "cold" read vary from run to run.
for selection in "-a crc32" "-a sha256" "-a md5" "-a whirlpool" ""; do
  cat large >/dev/null
  # shellcheck disable=SC2086
  warm=$(best "$cli" $selection large)
  cat_large=$(cold cat large)
  # shellcheck disable=SC2086
  ours=$(cold "$cli" $selection large)
  row "quorvel-cli ${selection:-(all eleven)}" "$cat_large" "$warm" "$ours" "$(ratio "$ours" "$(max "$cat_large" "$warm")")"
done
many=(many1 many2 many3 many4 many5 many6 many7 many8)
cat "${many[@]}" >/dev/null
warm=$(best "$cli" --jobs 4 "${many[@]}")
cat_many=$(cold cat "${many[@]}")
ours=$(cold "$cli" --jobs 4 "${many[@]}")
row "quorvel-cli --jobs 4 (all eleven), 8 files" "$cat_many" "$warm" "$ours" "$(ratio "$ours" "$(max "$cat_many" "$warm")")"
cat "${many[@]}" >/dev/null
warm=$(best "$cli" --jobs 4 -a sha256 "${many[@]}")
cat_many=$(cold cat "${many[@]}")
ours=$(cold "$cli" --jobs 4 -a sha256 "${many[@]}")
row "quorvel-cli --jobs 4 -a sha256, 8 files" "$cat_many" "$warm" "$ours" "$(ratio "$ours" "$(max "$cat_many" "$warm")")"
echo
echo "ratio: the cold run over max(cat of the cold files, the same run from the cache); goal: at most 1.05"
echo

# The overlap whatever the disk: a reader throttled to a disk's speed through the file layer.
overlap=$(dirname "$cli")/bench/read_ahead_bench
if [[ -x $overlap ]]; then
  echo "throttled reader (build/bench/read_ahead_bench 1024 1000):"
  "$overlap" 1024 1000 | tail -n +3
  echo
fi

cat large g1 >/dev/null
row "cached: all eleven / Whirlpool alone" "Whirlpool" "eleven" "bound" "ratio"
row "---" "---:" "---:" "---:" "---:"
last=$(($(nproc) - 1))
for file in g1 large; do
  for cpus in "$cpus2" "$cpus4" "0-$last"; do
    whirl=$(best taskset -c "$cpus" "$cli" -a whirlpool "$file")
    all=$(best taskset -c "$cpus" "$cli" "$file")
    bound=$whirl
    if [[ $cpus == "$cpus2" ]]; then
      bound=$(max "$whirl" "$(awk -v c="$(cpu "$cli" --jobs 1 "$file")" 'BEGIN {printf "%.3f", c / 2}')")
    fi
    label=$file; [[ $file == large ]] && label="$size_mib MiB"; [[ $file == g1 ]] && label="1024 MiB"
    row "$label, taskset -c $cpus, default jobs" "$whirl" "$all" "$bound" "$(ratio "$all" "$bound")"
  done
done
echo
echo "bound: Whirlpool alone; on 2 CPUs max(Whirlpool alone, the eleven's CPU time with --jobs 1 / 2)"
echo "goal: at most 1.00x Whirlpool alone (all CPUs, 4 CPUs), within 1.05x of the bound on 2 CPUs"
