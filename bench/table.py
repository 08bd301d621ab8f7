"""Prints the benchmark table from the JSON files of one run.

Usage: table.py <directory with the *.json of the benchmark programs>
       [--smoke]

Each figure is the median over the repetitions of a benchmark (or its one
run). Exits with 1 when a benchmark failed or, outside a smoke run, when a
goal does not hold.
"""

import json
import pathlib
import sys


def load(directory):
    runs = {}
    failed = []
    for path in sorted(pathlib.Path(directory).glob("*.json")):
        for run in json.loads(path.read_text())["benchmarks"]:
            if run.get("error_occurred"):
                failed.append(f"{run['run_name']}: {run.get('error_message')}")
                continue
            name = run["run_name"].split("/iterations:")[0]
            if path.stem == "command_disk":
                name += "/disk"
            if run["run_type"] == "aggregate":
                if run["aggregate_name"] == "median":
                    runs[name] = run
            elif name not in runs or runs[name]["run_type"] != "aggregate":
                # A benchmark run once has no aggregates: its one run counts.
                runs.setdefault(name, run)
    return runs, failed


def main():
    directory = sys.argv[1]
    smoke = "--smoke" in sys.argv[2:]
    runs, failed = load(directory)
    rows = []

    def row(figure, name, ours, base, ratio, goal, holds):
        run = runs.get(name)
        if run is None:
            failed.append(f"{name}: no result")
            return
        rows.append((figure, ours(run), base(run) if base else "",
                     ratio(run) if ratio else "", goal,
                     "" if holds is None or smoke
                     else ("yes" if holds(run) else "NO")))

    def us(key):
        return lambda run: f"{run[key]:.1f} µs"

    def number(key, digits=2):
        return lambda run: f"{run[key]:.{digits}f}"

    for kind in ("repeat", "camera"):
        what = ("repeats the remembered value" if kind == "repeat"
                else "calls the camera")
        name = f"RoundTrip/{kind}"
        row(f"1 round trip p50, command that {what}", name,
            us("ours_p50_us"), us("base_p50_us"), number("p50_ratio"),
            "≤ 1.10", lambda r: r["p50_ratio"] <= 1.10)
        row(f"1 round trip p99, command that {what}", name,
            us("ours_p99_us"), us("base_p99_us"), number("p99_ratio"),
            "≤ 1.25", lambda r: r["p99_ratio"] <= 1.25)
    if "RoundTrip/camera/disk" in runs:
        name = "RoundTrip/camera/disk"
        row("1 (for comparison) p50, camera, log on a disk file", name,
            us("ours_p50_us"), us("base_p50_us"), number("p50_ratio"),
            "none", None)
    for kind in ("repeat", "camera"):
        row(f"2 throughput, 8 clients, {kind} pans", f"Throughput/{kind}",
            lambda r: f"{r['ours_calls_per_s']:.0f} /s",
            lambda r: f"{r['base_calls_per_s']:.0f} /s", number("ratio"),
            "≥ 0.90", lambda r: r["ratio"] >= 0.90)
    row("3 `tarsel_ptz_demo -p 1`, start to exit", "OneShot",
        lambda r: f"{r['ours_ms']:.1f} ms",
        lambda r: f"{r['base_ms']:.1f} ms", number("ratio"), "≤ 0.60",
        lambda r: r["ratio"] <= 0.60)
    row("4 resident set right after start", "MemoryAtStart",
        lambda r: f"{r['ours_mib']:.1f} MiB",
        lambda r: f"{r['base_mib']:.1f} MiB", None, "≤ 18 MiB",
        lambda r: r["ours_mib"] <= 18)
    row("4 growth over 100,000 commands after 20,000", "MemoryGrowth",
        lambda r: f"{r['ours_growth_kib']:.0f} KiB",
        lambda r: f"{r['base_growth_kib']:.0f} KiB", None, "≤ 256 KiB",
        lambda r: r["ours_growth_kib"] <= 256)
    row("5 stop delay over 20 trials, min / median / max", "StopDelay",
        lambda r: f"{r['min_s']:.3f} / {r['median_s']:.3f} / "
                  f"{r['max_s']:.3f} s",
        None, None, "each > 2.0 s, ≤ 3.1 s",
        lambda r: r["min_s"] > 2.0 and r["max_s"] <= 3.1)
    row("6 pan during a reset, p50 (over idle pans)", "PanDuringReset",
        us("during_reset_p50_us"), us("idle_p50_us"), number("p50_ratio"),
        "≤ 2", lambda r: r["p50_ratio"] <= 2)

    header = ("figure", "ours", "baseline", "ratio", "goal", "holds")
    widths = [max(len(str(line[i])) for line in rows + [header])
              for i in range(len(header))]
    for line in [header, tuple("-" * w for w in widths)] + rows:
        print("| " + " | ".join(str(cell).ljust(width)
                                for cell, width in zip(line, widths)) + " |")
    if smoke:
        print("\nSmoke run: every benchmark ran; the figures mean nothing.")
    for failure in failed:
        print(f"FAILED {failure}", file=sys.stderr)
    missed = [line[0] for line in rows if line[5] == "NO"]
    return 1 if failed or (missed and not smoke) else 0


if __name__ == "__main__":
    sys.exit(main())
