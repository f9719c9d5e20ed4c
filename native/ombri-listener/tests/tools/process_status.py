"""What /proc tells of a running process, for the tests and the benchmarks."""

import os


def rss_anon_kb(pid):
    """The process's resident anonymous memory: its heaps and stacks, not the files it maps."""
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("RssAnon:"))


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def runnable_wait_seconds(pid):
    """How long the process's threads, those still running, have waited so far
    for a processor while ready to run: what a machine busy with other work
    adds to the time their work takes."""
    total_ns = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as schedstat:
                total_ns += int(schedstat.read().split()[1])
        except FileNotFoundError:  # a thread that ended meanwhile
            pass
    return total_ns / 1e9
