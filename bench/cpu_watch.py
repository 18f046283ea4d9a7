#!/usr/bin/env python3
"""Watches the processors a benchmark run is pinned to for other processes'
work while the run lasts.

usage: bench/cpu_watch.py CPULIST PID OUT_JSON

Every quarter of a second it counts the runnable threads that sit on one of
CPULIST's processors (a taskset list such as 0-7 or 0,2,4-6) and belong to
neither PID nor its child processes (the run's own busy loops). When PID has
ended it writes {"samples", "mean", "max"} to OUT_JSON. On a shared machine
a run whose threads find their processors taken keeps fewer threads busy than
it asked for; bench/table_gen.py reads the figure to tell a quiet run from a
crowded one.
"""
import json
import os
import sys
import time


def cpu_list(text):
    cpus = set()
    for part in text.split(','):
        a, _, b = part.partition('-')
        cpus.update(range(int(a), int(b or a) + 1))
    return cpus


def stat_fields(path):
    with open(path) as f:
        s = f.read()
    # The command name may hold spaces and parentheses: fields follow the last ')'.
    return s[s.rindex(')') + 2:].split()


def others_running(cpus, own):
    n = 0
    for pid in os.listdir('/proc'):
        if not pid.isdigit():
            continue
        try:
            if int(pid) in own or int(stat_fields('/proc/%s/stat' % pid)[1]) in own:
                continue
            for tid in os.listdir('/proc/%s/task' % pid):
                f = stat_fields('/proc/%s/task/%s/stat' % (pid, tid))
                # f[0] is the state, f[36] the processor it last ran on.
                if f[0] == 'R' and int(f[36]) in cpus:
                    n += 1
        except (OSError, ValueError, IndexError):
            continue  # the process ended while it was read
    return n


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    cpus, pid, out = cpu_list(argv[1]), int(argv[2]), argv[3]
    own = {pid, os.getpid()}
    # The watcher itself keeps off the watched processors where it can.
    rest = os.sched_getaffinity(0) - cpus
    if rest:
        os.sched_setaffinity(0, rest)
    samples = []
    while os.path.exists('/proc/%d' % pid):
        t = time.time()
        samples.append(others_running(cpus, own))
        time.sleep(max(0.0, 0.25 - (time.time() - t)))
    with open(out, 'w') as f:
        json.dump({'cpus': argv[1], 'samples': len(samples),
                   'mean': sum(samples) / len(samples) if samples else 0.0,
                   'max': max(samples) if samples else 0}, f)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
