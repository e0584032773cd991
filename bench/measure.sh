# measure.sh: sourced by the bench scripts that time whole commands with /usr/bin/time -v.
#
#   measure COMMAND...       RUNS (the caller's $runs) runs, output discarded; prints
#                            "<median seconds> <peak RSS KiB>" (the largest of the runs)
#   row WHAT TOOL COMMAND... a table row "| WHAT | TOOL | 1.23 s | 4.5 MB |" of measure
#
# A caller that must do something before each run (read its input into the page cache again)
# sets measure_before to a command; it gets the same arguments as the command timed.

measure_before=${measure_before:-}

measure() {
  local times=() peak=0 report seconds kib r
  for ((r = 0; r < runs; r++)); do
    [[ -z $measure_before ]] || "$measure_before" "$@"
    report=$(/usr/bin/time -v "$@" 2>&1 >/dev/null | tail -n 30 || true)
    seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' <<<"$report")
    kib=$(awk -F': ' '/Maximum resident set size/ { print $2 }' <<<"$report")
    times+=("$seconds")
    (( kib > peak )) && peak=$kib
  done
  printf '%s %s\n' "$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (runs + 1) / 2 ))p")" "$peak"
}

row() {
  local what=$1 tool=$2 seconds kib
  shift 2
  read -r seconds kib < <(measure "$@")
  awk -v w="$what" -v t="$tool" -v s="$seconds" -v k="$kib" 'BEGIN { printf "| %s | %s | %.2f s | %.1f MB |\n", w, t, s, k / 1024 }'
}
