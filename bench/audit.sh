#!/bin/sh
# The audit's cost beside a plain walk and hashdeep's audit, on one tree, in one run:
#   bench/audit.sh BUILD_DIR [FILES] [KIB]
# makes FILES files of KIB KiB each under a temporary tree (in 20 folders), lists them with
# hashdeep (MD5 and SHA256), changes a few, then times (warm cache, the median of three runs):
# quorvel-cli -r with the same algorithms, quorvel-cli --audit against hashdeep's list, against
# a sha256sum list and against no file at all (the parse alone), and hashdeep -r -a -k. Prints
# one line per command: seconds, peak RSS.
set -eu
build=$(cd "$1" && pwd)
files=${2:-4000}
kib=${3:-64}
cli="$build/quorvel-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir tree
i=0
while [ "$i" -lt "$files" ]; do
  d=tree/d$((i % 20))
  [ -d "$d" ] || mkdir "$d"
  head -c $((kib * 1024)) /dev/urandom > "$d/f$i"
  i=$((i + 1))
done
(cd tree && hashdeep -l -r -c md5,sha256 . > ../known.txt)
(cd tree && find . -type f | sort | xargs sha256sum > ../SHA256SUMS)
echo changed >> tree/d0/f0
mv tree/d1/f1 tree/d2/f1.moved
rm tree/d3/f3
echo new > tree/d4/new
median() { sort -n | sed -n 2p; }
measure() {
  label=$1
  shift
  for run in 1 2 3; do
    /usr/bin/time -f "%e %M" -o time.$run "$@" > /dev/null 2>&1 || true
  done
  # The last line: before it, time says "Command exited with non-zero status 1" for an audit that
  # found changes.
  seconds=$(for run in 1 2 3; do tail -n 1 time.$run; done | cut -d' ' -f1 | median)
  rss=$(for run in 1 2 3; do tail -n 1 time.$run; done | cut -d' ' -f2 | median)
  printf '%-48s %6s s %8s KB\n' "$label" "$seconds" "$rss"
}
cd tree
measure "quorvel-cli -r -a md5,sha256 --format bsd ." "$cli" -r -a md5,sha256 --format bsd .
measure "quorvel-cli --audit known.txt (hashdeep list)" "$cli" --audit ../known.txt -r .
measure "quorvel-cli -r -a sha256 --format gnu ." "$cli" -r -a sha256 --format gnu .
measure "quorvel-cli --audit SHA256SUMS" "$cli" --audit ../SHA256SUMS -r .
mkdir -p ../empty
measure "quorvel-cli --audit SHA256SUMS, no file (parse)" "$cli" --audit ../SHA256SUMS -r ../empty
measure "hashdeep -r -a -k known.txt (md5,sha256)" hashdeep -l -r -c md5,sha256 -a -k ../known.txt .
measure "hashdeep -r -a -k known.txt -j1" hashdeep -j1 -l -r -c md5,sha256 -a -k ../known.txt .
