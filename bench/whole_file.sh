#!/usr/bin/env bash
# whole_file.sh: times the all-eleven pass of quorvel-cli over one cached 1 GiB file, with one thread
# and with its lanes, beside the tools people would run instead (rhash, sha256sum, openssl dgst).
#
#   bench/whole_file.sh                 # build/quorvel-cli, 1 GiB, 3 runs per command
#   QUORVEL_CLI=build-x/quorvel-cli SIZE_MIB=256 RUNS=5 bench/whole_file.sh
#
# The file is made in a temporary folder (TMPDIR) and removed at the end. It is read once before any
# timing so every command reads it from the page cache: the figures are of computing, not of a disk.
# Installs nothing: a missing tool is named and its rows are left out.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cli=${QUORVEL_CLI:-$repo/build/quorvel-cli}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-3}

missing=()
have() { command -v "$1" >/dev/null 2>&1; }
have hyperfine || missing+=("hyperfine (apt-get install hyperfine; timing falls back to a date loop)")
have rhash || missing+=("rhash (apt-get install rhash)")
have sha256sum || missing+=("sha256sum (apt-get install coreutils)")
have openssl || missing+=("openssl (apt-get install openssl)")
if [[ ! -x $cli ]]; then
  missing+=("$cli (build it: cmake --build build --target quorvel-cli)")
  cli=
fi

available_kib=$(awk '/^MemAvailable:/ {print $2}' /proc/meminfo 2>/dev/null || echo 0)
if (( available_kib < size_mib * 1024 * 2 )); then
  echo "warning: ${available_kib} KiB of memory available; a ${size_mib} MiB file may not stay cached" >&2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-whole-file.XXXXXX")
trap 'rm -rf "$work"' EXIT
file=$work/data.bin

# Random-ish bytes: /dev/urandom is fast enough for a one-off 1 GiB and never compresses.
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$file"
cat "$file" >/dev/null

jobs_option=no
if [[ -n $cli ]] && "$cli" --help 2>/dev/null | grep -q -- '--jobs'; then
  jobs_option=yes
fi

names=()
bests=()
medians=()

# time_command LABEL COMMAND...: RUNS timed runs (after one untimed warm-up), best and median seconds.
time_command() {
  local label=$1
  shift
  local times=()
  if ! "$@" >"$work/out" 2>"$work/err"; then
    echo "failed: $label: $(head -c 300 "$work/err")" >&2
    names+=("$label"); bests+=("failed"); medians+=("failed")
    return
  fi
  if have hyperfine; then
    hyperfine --style none --runs "$runs" --export-csv "$work/times.csv" --output=null \
      -- "$(printf '%q ' "$@")" >/dev/null
    # Columns: command,mean,stddev,median,user,system,min,max
    local row
    row=$(tail -n 1 "$work/times.csv")
    names+=("$label")
    bests+=("$(cut -d, -f7 <<<"$row")")
    medians+=("$(cut -d, -f4 <<<"$row")")
    return
  fi
  local run start end
  for ((run = 0; run < runs; run++)); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    times+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f", b - a}')")
  done
  local sorted
  sorted=$(printf '%s\n' "${times[@]}" | sort -g)
  names+=("$label")
  bests+=("$(head -n 1 <<<"$sorted")")
  medians+=("$(sed -n "$(((runs + 1) / 2))p" <<<"$sorted")")
}

if [[ -n $cli ]]; then
  if [[ $jobs_option == yes ]]; then
    time_command "quorvel-cli -a all --jobs 1" "$cli" -a all --jobs 1 "$file"
    cp "$work/out" "$work/one_thread.txt"
    time_command "quorvel-cli -a all (default jobs)" "$cli" -a all "$file"
    if cmp -s "$work/out" "$work/one_thread.txt"; then lanes_same="yes"; else lanes_same="NO: the reports differ"; fi
  else
    time_command "quorvel-cli -a all (no --jobs option yet)" "$cli" -a all "$file"
  fi
fi
if have rhash; then
  time_command "rhash, 8 algorithms" rhash --crc32 --md5 --sha1 --sha224 --sha256 --sha384 --sha512 --whirlpool "$file"
fi
if have sha256sum; then
  time_command "sha256sum" sha256sum "$file"
fi
if have openssl; then
  time_command "openssl dgst -sha256" openssl dgst -sha256 "$file"
fi

echo
echo "Whole file: ${size_mib} MiB in the page cache, $runs runs each ($(have hyperfine && echo hyperfine || echo 'date loop'))"
echo "CPU: $(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo), $(nproc) cores"
if [[ -n $cli ]]; then
  echo "quorvel-cli: $("$cli" --version 2>/dev/null | tr '\n' ' ')"
fi
echo
printf '| %-42s | %8s | %8s | %9s |\n' "command" "best s" "median s" "best GB/s"
printf '| %-42s | %8s | %8s | %9s |\n' "---" "---:" "---:" "---:"
for i in "${!names[@]}"; do
  rate=""
  if [[ ${bests[$i]} != failed ]]; then
    rate=$(awk -v s="${bests[$i]}" -v m="$size_mib" 'BEGIN {if (s > 0) printf "%.2f", m * 1048576 / s / 1e9}')
    best=$(printf '%.3f' "${bests[$i]}")
    median=$(printf '%.3f' "${medians[$i]}")
  else
    best=failed; median=failed
  fi
  printf '| %-42s | %8s | %8s | %9s |\n' "${names[$i]}" "$best" "$median" "$rate"
done

# The goals' ratios, from the best times.
seconds_of() {
  local i
  for i in "${!names[@]}"; do
    if [[ ${names[$i]} == "$1"* && ${bests[$i]} != failed ]]; then echo "${bests[$i]}"; return; fi
  done
}
echo
lanes=$(seconds_of "quorvel-cli -a all (default jobs)")
one=$(seconds_of "quorvel-cli -a all --jobs 1")
[[ -z $one ]] && one=$(seconds_of "quorvel-cli -a all (no --jobs")
rhash_s=$(seconds_of "rhash")
ours=${lanes:-$one}
if [[ -n $ours && -n $rhash_s ]]; then
  echo "rhash (8 algorithms) / quorvel-cli (all 11$([[ -n $lanes ]] && echo ', lanes' || echo ', one thread')): $(awk -v a="$rhash_s" -v b="$ours" 'BEGIN {printf "%.2f", a / b}')x (goal: 8x with lanes)"
fi
if [[ -n $lanes && -n $one ]]; then
  echo "quorvel-cli one thread / lanes: $(awk -v a="$one" -v b="$lanes" 'BEGIN {printf "%.2f", a / b}')x (goal: 2x)"
  echo "lanes report byte-identical to the one-thread report: $lanes_same"
fi
if [[ $jobs_option == no && -n $cli ]]; then
  echo "note: $cli has no --jobs option yet: timed once, without it"
fi
if ((${#missing[@]})); then
  echo
  echo "missing:"
  printf '  %s\n' "${missing[@]}"
fi
