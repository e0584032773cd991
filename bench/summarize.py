#!/usr/bin/env python3
"""summarize.py: turns quorvel_bench's JSON output into the Markdown tables of BENCHMARKS.md.

    build/bench/quorvel_bench --benchmark_out=kernels.json --benchmark_out_format=json
    bench/summarize.py kernels.json

    # two builds' runs side by side: ns per message, time after over before, and each over the
    # time of the best peer in the same run
    bench/summarize.py --compare before.json after.json

Rows are named <algorithm>/<implementation>/<bytes>. With --benchmark_repetitions the median is
used (of the aggregates if the run printed them, else of the repetitions). Rows that stopped with
an error (a value that disagreed) are left out and listed.
"""
import json
import statistics
import sys
from collections import defaultdict

# Both members of a family over one message ("sha224+sha256": our pair kernels, OpenSSL computing the
# two in turn) come last.
ALGORITHMS = ["crc16", "crc32", "crc64", "adler32", "md5", "sha1",
              "sha224", "sha256", "sha384", "sha512", "whirlpool", "sha224+sha256", "sha384+sha512"]
PEERS = {"openssl", "isal", "zlib", "isal-t10dif"}
# A peer that computes another variant: shown, but no goal is judged against it.
REFERENCE_ONLY = {"isal-t10dif"}
GOAL = {"whirlpool": 3.0, "sha224+sha256": 1.6, "sha384+sha512": 1.6}
SIZES = [64, 4096, 61440, 1048576]


def load(path):
    with open(path) as f:
        report = json.load(f)
    speeds = defaultdict(list)  # (algorithm, implementation, bytes) -> [bytes per second]
    medians = {}
    errors = []
    for row in report["benchmarks"]:
        name = row.get("run_name", row["name"])
        parts = name.split("/")
        if len(parts) != 3:
            continue
        key = (parts[0], parts[1], int(parts[2]))
        if row.get("error_occurred"):
            errors.append(f"{name}: {row.get('error_message', '')}")
            continue
        if row.get("run_type") == "aggregate":
            if row.get("aggregate_name") == "median":
                medians[key] = row["bytes_per_second"]
            continue
        speeds[key].append(row["bytes_per_second"])
    table = {key: statistics.median(values) for key, values in speeds.items()}
    table.update(medians)
    return report.get("context", {}), table, sorted(set(errors))


def best(table, algorithm, size, peers):
    found = [(speed, impl) for (alg, impl, bytes_), speed in table.items()
             if alg == algorithm and bytes_ == size and ((impl in PEERS) == peers)]
    return max(found) if found else None


def implementations_of(table, algorithm):
    """The implementations of one algorithm in the order the run gave them (ours first)."""
    found = []
    for (alg, impl, _size) in table:
        if alg == algorithm and impl not in found:
            found.append(impl)
    return found


def gbs(speed):
    return f"{speed / 1e9:.2f}"


def compare(before_path, after_path):
    _, before, _ = load(before_path)
    _, after, _ = load(after_path)
    print("| row | before, ns | after, ns | time after / before | before, time / best peer | after, time / best peer |")
    print("| --- | ---: | ---: | ---: | ---: | ---: |")
    for algorithm in ALGORITHMS:
        for impl in implementations_of(after, algorithm):
            if impl in PEERS:
                continue
            for size in SIZES:
                key = (algorithm, impl, size)
                if key not in after or key not in before:
                    continue
                # Time per message: the peer's time over ours is the speed ratio the other way up.
                cells = [f"{algorithm}/{impl}/{size}", f"{size / before[key] * 1e9:.1f}",
                         f"{size / after[key] * 1e9:.1f}", f"{before[key] / after[key]:.2f}x"]
                for table in (before, after):
                    peer = best(table, algorithm, size, peers=True)
                    cells.append(f"{peer[0] / table[key]:.2f}x ({peer[1]})" if peer else "")
                print("| " + " | ".join(cells) + " |")


def main(argv):
    if len(argv) == 4 and argv[1] == "--compare":
        return compare(argv[2], argv[3])
    if len(argv) != 2:
        sys.exit("usage: summarize.py KERNELS.json | --compare BEFORE.json AFTER.json")
    context, table, errors = load(argv[1])
    for key in ("best_kernels", "cpu_features"):
        if key in context:
            print(f"{key}: {context[key]}  ")
    print()
    print("At 1 MiB (GB/s, 10^9 bytes per second):")
    print()
    print("| algorithm | our best kernel | GB/s | best peer | GB/s | ratio | goal | met |")
    print("| --- | --- | ---: | --- | ---: | ---: | ---: | --- |")
    for algorithm in ALGORITHMS:
        ours = best(table, algorithm, 1048576, peers=False)
        peer = best(table, algorithm, 1048576, peers=True)
        if ours is None:
            continue
        cells = [algorithm, ours[1], gbs(ours[0])]
        if peer is None:
            cells += ["(none)", "", "", "", ""]
        else:
            ratio = ours[0] / peer[0]
            goal = GOAL.get(algorithm, 1.0)
            reference = peer[1] in REFERENCE_ONLY
            cells += [peer[1] + (" (other polynomial)" if reference else ""), gbs(peer[0]),
                      f"{ratio:.2f}x", "" if reference else f"{goal:.1f}x",
                      "" if reference else ("yes" if ratio >= goal else "**no**")]
        print("| " + " | ".join(cells) + " |")
    whirlpool = [impl for impl in implementations_of(table, "whirlpool") if impl != "openssl"]
    if whirlpool and ("whirlpool", "openssl", 1048576) in table:
        best_ours = max(whirlpool, key=lambda impl: table.get(("whirlpool", impl, 1048576), 0))
        print()
        print("Whirlpool against OpenSSL (GB/s):")
        print()
        print("| message | " + " | ".join(whirlpool) + f" | openssl | {best_ours} / openssl |")
        print("| ---: | " + " | ".join("---:" for _ in whirlpool) + " | ---: | ---: |")
        for size in SIZES:
            cells = [gbs(table[("whirlpool", impl, size)]) if ("whirlpool", impl, size) in table else ""
                     for impl in whirlpool]
            peer = table.get(("whirlpool", "openssl", size))
            ours = table.get(("whirlpool", best_ours, size))
            ratio = f"{ours / peer:.2f}x" if ours and peer else ""
            print(f"| {size} B | " + " | ".join(cells) + f" | {gbs(peer) if peer else ''} | {ratio} |")
    print()
    print("Ours (best kernel) over the best peer, by message size:")
    print()
    print("| algorithm | " + " | ".join(f"{s} B" for s in SIZES) + " |")
    print("| --- | " + " | ".join("---:" for _ in SIZES) + " |")
    for algorithm in ALGORITHMS:
        cells = []
        for size in SIZES:
            ours = best(table, algorithm, size, peers=False)
            peer = best(table, algorithm, size, peers=True)
            cells.append(f"{ours[0] / peer[0]:.2f}x" if ours and peer else "")
        if any(cells):
            print(f"| {algorithm} | " + " | ".join(cells) + " |")
    print()
    print("Every row (GB/s):")
    print()
    print("| algorithm | implementation | " + " | ".join(f"{s} B" for s in SIZES) + " |")
    print("| --- | --- | " + " | ".join("---:" for _ in SIZES) + " |")
    for algorithm in ALGORITHMS:
        for impl in implementations_of(table, algorithm):
            cells = [gbs(table[(algorithm, impl, s)]) if (algorithm, impl, s) in table else "" for s in SIZES]
            print(f"| {algorithm} | {impl} | " + " | ".join(cells) + " |")
    if errors:
        print()
        print("Rows left out because their value disagreed:")
        print()
        for error in errors:
            print(f"- {error}")


if __name__ == "__main__":
    main(sys.argv)
