"""What /proc tells of a running process, for the tests and the benchmarks."""

import os


def rss_anon_kb(pid):
    """The process's resident anonymous memory: its heaps and stacks, not the files it maps."""
    with open(f"/proc/{pid}/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("RssAnon:"))


def thread_count(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def task_texts(pid, name):
    """The text of /proc's file `name` for each thread of the process that is
    still running."""
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/{name}") as f:
                yield f.read()
        except FileNotFoundError:  # a thread that ended meanwhile
            pass


def runnable_wait_seconds(pid):
    """How long the process's threads, those still running, have waited so far
    for a processor while ready to run: what a machine busy with other work
    adds to the time their work takes."""
    return sum(int(schedstat.split()[1]) for schedstat in task_texts(pid, "schedstat")) / 1e9


def writes_into_a_full_pipe(pid):
    """Whether a thread of the running process sleeps in a write to a pipe that
    has no room. How many bytes a full pipe holds depends on how the writes
    fell into its pages, so the kernel's own word is taken."""
    if not os.path.exists(f"/proc/{pid}/exe"):
        raise AssertionError(f"process {pid} has ended")
    return any("pipe_write" in wchan for wchan in task_texts(pid, "wchan"))


def main_thread_sleeps_in(pid, kernel_function):
    """Whether the process's main thread sleeps in the kernel, in a function
    whose name holds `kernel_function` ("futex" for a wait on a lock or a
    condition, "pipe_read" for a read of its input)."""
    with open(f"/proc/{pid}/wchan") as wchan:
        return kernel_function in wchan.read()
