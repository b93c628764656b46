#!/usr/bin/python3
"""Draws bench/run's results (results.json) as one picture, SVG and PNG:
time per contender as a multiple of the floor on the corpus, seconds per
megapixel against megapixels for the scaling set, and microseconds per
file against the number of files.  Runs with Debian's python3 and python3-matplotlib.

    bench/plot.py RESULTS.json OUT.svg OUT.png

The SVG names the addresses of the XML namespaces it needs; the PNG, the
picture the README shows, carries no addresses at all (the library's
"Software" entry, which names its web site, is left out).
"""
import json
import statistics
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402

matplotlib.rcParams["svg.hashsalt"] = "rejpeg"  # the same results draw the same file


def median(runs):
    return statistics.median(r["wall"] for r in runs)


COLOURS = {"rejpeg": "tab:blue", "floor": "tab:orange", "rejpeg.exe": "tab:red", "floor.exe": "tab:purple",
           "djpeg": "tab:green", "floor,": "tab:brown", "floor.exe,": "tab:pink", "jpegoptim": "tab:grey",
           "mogrify": "tab:olive", "gm": "tab:cyan", "safe": "goldenrod"}


def colour(name):
    if name.startswith("rejpeg ") and "(Wine)" not in name:  # another build of rejpeg: an earlier version
        return "lightsteelblue"
    return COLOURS.get(name.split(" ")[0], "tab:grey")


def against(name):
    return "floor.exe (Wine)" if "(Wine)" in name else "floor"


def durable(record):
    """One panel per disk: each contender's time to a durable copy, as a
    multiple of the floor's, for each workload."""
    disks = []
    for point in record["durable"]:
        if point["disk"] not in disks:
            disks.append(point["disk"])
    columns = min(3, len(disks))
    rows = (len(disks) + columns - 1) // columns
    fig, panels = plt.subplots(rows, columns, figsize=(7 * columns, 5.2 * rows), squeeze=False)
    for panel in panels.flat[len(disks):]:
        panel.set_visible(False)
    for panel, disk in zip(panels.flat, disks):
        points = [p for p in record["durable"] if p["disk"] == disk]
        names = list(points[0]["results"])
        width = 0.8 / len(names)
        top, bottom = 0, 0.5
        for i, name in enumerate(names):
            ratios = [median(p["results"][name]) / median(p["results"]["floor"]) for p in points]
            top = max(top, max(ratios))
            bottom = min(bottom, min(ratios) / 1.5)
            xs = [j + (i - (len(names) - 1) / 2) * width for j in range(len(points))]
            panel.bar(xs, ratios, width, label=name, color=colour(name))
            for x, r in zip(xs, ratios):
                panel.text(x, r, f"{r:.2f}", ha="center", va="bottom", fontsize=6, rotation=90)
        panel.axhline(1.0, color="black", linewidth=0.8)
        panel.set_xticks(range(len(points)), [p["workload"] for p in points], fontsize=8)
        panel.set_yscale("log")
        panel.set_ylim(bottom, top * 2)
        panel.set_ylabel("time to a durable copy, x the floor (log)")
        panel.set_title(disk, fontsize=10)
        panel.legend(fontsize=7)
    fig.suptitle(record["machine"] + "; each run ends with sync -f of its output folder", fontsize=8)
    fig.tight_layout()
    fig.savefig(sys.argv[2], metadata={"Date": None})
    fig.savefig(sys.argv[3], dpi=100, metadata={"Software": None})


def main():
    record = json.load(open(sys.argv[1]))
    if "durable" in record:
        durable(record)
        return
    fig, (bars, scaling, files) = plt.subplots(1, 3, figsize=(16, 5.2), gridspec_kw={"width_ratios": [1.3, 1, 1]})

    results = record["corpus"]["results"]
    names = list(results)
    ratios = [median(results[n]) / median(results[against(n)]) for n in names]
    labels = [n + (" / floor.exe" if "(Wine)" in n else "") for n in names]
    bars.barh(range(len(names)), ratios, color=[colour(n) for n in names])
    bars.set_yticks(range(len(names)), labels, fontsize=8)
    bars.invert_yaxis()
    bars.axvline(1.0, color="black", linewidth=0.8)
    for i, r in enumerate(ratios):
        bars.text(r, i, f" {r:.3f}", va="center", fontsize=8)
    bars.set_xlim(0, max(ratios) * 1.18)
    bars.set_xlabel("median wall time, x the floor (Windows programs: x floor.exe)")
    corpus = record["corpus"]
    bars.set_title(f"corpus: {corpus['files']} photos, {corpus['megapixels']:.0f} MP", fontsize=10)

    series = {}
    for point in record["scaling"]:
        for name, runs in point["results"].items():
            if runs[-1]["bytes"] > 0:
                series.setdefault(name, []).append((point["megapixels"], median(runs) / point["megapixels"]))
    for name, points in series.items():
        scaling.plot([p[0] for p in points], [p[1] for p in points], marker="o", label=name, color=colour(name),
                     linestyle="--" if name.startswith("floor") else "-")
    scaling.set_xscale("log")
    scaling.set_xlabel("megapixels (one photo)")
    scaling.set_ylabel("seconds per megapixel")
    scaling.set_ylim(bottom=0)
    scaling.legend(fontsize=8)
    scaling.set_title("scaling set", fontsize=10)

    series = {}
    for point in record["files"]:
        for name, runs in point["results"].items():
            label = name + (f", {point['outfile']} outfile" if "(Wine)" in name else "")
            series.setdefault(label, []).append((point["files"], median(runs) / point["files"] * 1e6))
    for label, points in series.items():
        files.plot([p[0] for p in points], [p[1] for p in points], marker="o", label=label, color=colour(label),
                   linestyle=":" if "overwritten" in label or "/dev/null" in label
                   else "--" if label.startswith("floor") else "-")
    files.set_xscale("log")
    files.set_yscale("log")
    files.set_xlabel("files in the folder (64 x 64 photos)")
    files.set_ylabel("microseconds per file")
    files.legend(fontsize=7)
    files.set_title("many files", fontsize=10)

    fig.suptitle(record["machine"], fontsize=8)
    fig.tight_layout()
    fig.savefig(sys.argv[2], metadata={"Date": None})
    fig.savefig(sys.argv[3], dpi=100, metadata={"Software": None})


if __name__ == "__main__":
    main()
