#!/usr/bin/env python3
"""Runs groups of commands side by side: in every round each command of a group runs once, in
turn, with an untimed preparation before it where one is given, so that all see the same
machine. Prints per command the median wall time, the spread (lowest to highest), the CPU time
as a share of the wall time, the peak memory, and the ratio of each median to the group's
reference, then the command lines.

The plan is JSON on standard input:
  {"rounds": 5, "groups": [{"name": ..., "goal": ..., "reference": "label", "open": "label",
     "commands": [{"label": ..., "run": "shell command", "prepare": "shell command",
                   "opens": true}]}]}
"open" names the command that only opens the card; commands that open it ("opens") are also
given net of its median.
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time


def timed(cmd):
    """Wall, CPU (user and system of the command and its children) and peak memory, measured by
    GNU time around the command, so that the memory is the command's own."""
    with tempfile.NamedTemporaryFile("r") as out:
        start = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-f", "%U %S %M", "-o", out.name, "sh", "-c", cmd],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        if p.returncode != 0:
            sys.exit(f"failed ({p.returncode}): {cmd}\n{p.stderr.decode(errors='replace')}")
        user, system, kb = out.read().split()[-3:]
    return wall, float(user) + float(system), int(kb) / 1024.0


def main():
    plan = json.load(sys.stdin)
    rounds = plan.get("rounds", 5)
    results = {}
    for g in plan["groups"]:
        for c in g["commands"]:
            results[(g["name"], c["label"])] = []
    for r in range(rounds):
        for g in plan["groups"]:
            cmds = g["commands"] if r % 2 == 0 else list(reversed(g["commands"]))
            for c in cmds:
                if c.get("prepare"):
                    subprocess.run(c["prepare"], shell=True, check=True, stdout=subprocess.DEVNULL)
                results[(g["name"], c["label"])].append(timed(c["run"]))
        print(f"round {r + 1} of {rounds} done", file=sys.stderr)

    lines = []
    for g in plan["groups"]:
        med = {c["label"]: statistics.median(w for w, _, _ in results[(g["name"], c["label"])]) for c in g["commands"]}
        ref = med.get(g.get("reference"), None)
        lines.append(f"\n### {g['name']}" + (f" (goal: {g['goal']})" if g.get("goal") else ""))
        opened = med.get(g.get("open"), None)
        net = f" | net of the open, ratio to {g['reference']}" if opened is not None else ""
        lines.append("| command | median s | spread s | CPU % of wall | peak MB | ratio to " + g.get("reference", "-") +
                     net + " |")
        lines.append("| --- | ---: | ---: | ---: | ---: | ---: |" + (" ---: |" if net else ""))
        for c in g["commands"]:
            rs = results[(g["name"], c["label"])]
            walls = [w for w, _, _ in rs]
            cpu = statistics.median(100.0 * u / w for w, u, _ in rs)
            mem = max(m for _, _, m in rs)
            ratio = f"{med[c['label']] / ref:.2f}" if ref else "-"
            row = (f"| {c['label']} | {med[c['label']]:.3f} | {min(walls):.3f}-{max(walls):.3f} | {cpu:.0f} | "
                   f"{mem:.1f} | {ratio} |")
            if net:
                opens = c.get("opens", False)
                row += f" {(med[c['label']] - opened) / ref:.2f} |" if opens else " - |"
            lines.append(row)
        for c in g["commands"]:
            lines.append(f"- {c['label']}: `{c['run']}`")
    print("\n".join(lines))


if __name__ == "__main__":
    main()
