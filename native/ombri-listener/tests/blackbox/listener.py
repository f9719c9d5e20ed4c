"""Starts the built ombri-listener and talks to it over its pipes, and the inputs the tests give it.

Each pipe the tests read has one reader. A `Listener` gives each of its output
pipes a thread of its own (`PipeLines`) that takes the bytes as they come, so
the listener never blocks on a full pipe while a test looks elsewhere, and no
byte is left in a buffer that another reader cannot see. Tests wait for what
they need (an answer, a number of events) with a timeout, never for a fixed
time, so a machine busy with other work only makes them slower.
"""

import json
import math
import os
import random
import resource
import subprocess
import sys
import tempfile
import threading
import time
import unittest

LISTENER = os.environ["OMBRI_LISTENER"]
STANDINS = os.environ["OMBRI_STANDINS_DIR"]
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools")
sys.path.insert(0, TOOLS)
from mono_wav import write_wav  # noqa: E402
from process_status import (main_thread_sleeps_in, rss_anon_kb, runnable_wait_seconds,  # noqa: E402,F401  (for the tests)
                            thread_count, writes_into_a_full_pipe)

SAMPLES = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "samples"))

# How long a wait for the listener may take: ample for a transcription by a
# ThreadSanitizer build on a busy machine, which takes minutes; a wait that is
# met returns at once.
TIMEOUT = 900


def listener_env(env=None, unset=()):
    """The tests' environment plus `env`, without the variables named in
    `unset` nor the smoke switch, for a listener to run in."""
    full_env = dict(os.environ)
    for name in ("QIR_MEETING_LISTENER_SMOKE", *unset):
        full_env.pop(name, None)
    full_env.update(env or {})
    return full_env


def run_lines(data: bytes, env=None, args=(), timeout=TIMEOUT):
    """Feeds `data` to a fresh listener; returns (exit status, stdout lines, stderr text)."""
    done = subprocess.run([LISTENER, *args], input=data, capture_output=True, env=listener_env(env), timeout=timeout)
    lines = done.stdout.decode("utf-8").splitlines()
    return done.returncode, lines, done.stderr.decode("utf-8", "replace")


def request(**fields) -> bytes:
    return json.dumps(fields).encode() + b"\n"


def parsed(lines):
    return [json.loads(line) for line in lines]


class PipeLines:
    """The one reader of a pipe: a thread that reads its descriptor as bytes
    arrive and keeps each complete line, its newline included, with the
    monotonic time at which it came. Thread-safe. The pipe is closed once its
    writers have all closed it."""

    def __init__(self, pipe):
        self._pipe = pipe
        self._changed = threading.Condition()
        self._lines = []  # (arrival, line)
        self._tail = b""  # what follows the last newline
        self._ended = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        try:
            while data := os.read(self._pipe.fileno(), 1 << 16):
                arrival = time.monotonic()
                with self._changed:
                    *complete, self._tail = (self._tail + data).split(b"\n")
                    self._lines += [(arrival, line + b"\n") for line in complete]
                    self._changed.notify_all()
        finally:
            self._pipe.close()
            with self._changed:
                self._ended = True
                self._changed.notify_all()

    def wait(self, found, what, timeout=TIMEOUT):
        """Calls `found(lines)` with the (arrival, line) pairs read so far, and
        again as more come, until it gives something other than None, and
        returns that. Fails, naming `what`, when the pipe ends or `timeout`
        seconds pass first. `found` runs under the reader's lock: keep it short."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while (result := found(self._lines)) is None:
                if self._ended:
                    raise AssertionError(f"the listener's output ended before {what}")
                if not self._changed.wait(deadline - time.monotonic()):
                    raise AssertionError(f"no {what} within {timeout} s")
            return result

    def lines(self):
        """The (arrival, line) pairs read so far."""
        with self._changed:
            return list(self._lines)

    def end(self, timeout=TIMEOUT):
        """Waits for the pipe's end; returns what followed its last newline."""
        self._thread.join(timeout)
        if self._thread.is_alive():
            raise AssertionError(f"the listener's output was still open {timeout} s later")
        return self._tail


class Listener:
    """A running listener, with the environment of `run_lines` plus `env` and
    without the variables named in `unset`, given `args` on its command line.

    Its standard output and error are pipes read by a `PipeLines` each, unless
    `stdout` or `stderr` sends them elsewhere (a file, DEVNULL, a pipe that
    the test reads itself). Requests go in with `send` or `write`; `answer`,
    `answers`, `wait_for` and `wait` wait for what came out; `finish` closes
    the input and collects the rest. A test never reads the listener's pipes
    itself nor calls `process.communicate`: each pipe has one reader. Used as a
    context manager, or with `kill` as a cleanup, it leaves no listener
    running after a failed test."""

    def __init__(self, env=None, unset=(), args=(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, **popen_args):
        self.process = subprocess.Popen([LISTENER, *args], stdin=subprocess.PIPE, stdout=stdout, stderr=stderr,
                                        env=listener_env(env, unset), **popen_args)
        self._out = PipeLines(self.process.stdout) if stdout == subprocess.PIPE else None
        self._err = PipeLines(self.process.stderr) if stderr == subprocess.PIPE else None
        self._values = []  # (arrival, value) of the output's lines parsed so far

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.kill()

    @property
    def pid(self):
        return self.process.pid

    def write(self, data: bytes):
        """Writes `data` to the listener's standard input as it is. A listener
        that has ended shows in its output and exit status, not here."""
        try:
            self.process.stdin.write(data)
            self.process.stdin.flush()
        except BrokenPipeError:
            pass

    def send(self, **fields):
        """Writes one request line made of `fields`."""
        self.write(request(**fields))

    def close_input(self):
        try:
            self.process.stdin.close()
        except BrokenPipeError:  # what it did not read is lost with it
            pass

    def _parsed(self, lines):
        # Each line is parsed once, by whichever test thread looks first.
        self._values += [(arrival, json.loads(line)) for arrival, line in lines[len(self._values):]]
        return self._values

    def _wait_timed(self, found, what, timeout):
        return self._out.wait(lambda lines: found(self._parsed(lines)), what, timeout)

    def wait(self, found, what, timeout=TIMEOUT):
        """Like `PipeLines.wait`, with `found` given the values of the output's
        lines read so far, each parsed as JSON."""
        return self._wait_timed(lambda pairs: found([value for _, value in pairs]), what, timeout)

    def lines(self):
        """The raw lines read so far, each with its newline."""
        return [line for _, line in self._out.lines()]

    def timed_values(self):
        """The (arrival, value) pairs of the lines read so far."""
        return self._wait_timed(list, "its output", TIMEOUT)

    def values(self):
        """The values of the lines read so far."""
        return [value for _, value in self.timed_values()]

    def timed_answer(self, id, timeout=TIMEOUT):
        """Waits for the answer to request `id`; returns (its arrival, the answer)."""
        return self._wait_timed(lambda pairs: next(((t, v) for t, v in pairs if v.get("id") == id), None),
                                f"answer to {id!r}", timeout)

    def answer(self, id, timeout=TIMEOUT):
        """Waits for the answer to request `id` and returns it."""
        return self.timed_answer(id, timeout)[1]

    def answers(self, count, timeout=TIMEOUT):
        """Waits until `count` answers have come; returns them by id."""
        def found(values):
            answers = {v["id"]: v for v in values if "id" in v}
            return answers if len(answers) >= count else None
        return self.wait(found, f"{count} answers", timeout)

    def wait_for(self, kind, count=1, timeout=TIMEOUT):
        """Waits until `count` events of type `kind` have come; returns all that have."""
        def found(values):
            events = [v for v in values if v.get("type") == kind]
            return events if len(events) >= count else None
        return self.wait(found, f"{count} {kind} events", timeout)

    def finish(self, timeout=TIMEOUT):
        """Closes the input, waits for the exit and for the output's end, and
        returns (exit status, every value written, standard error's text); a
        last line cut short fails to parse. Events still queued in the
        listener when its input closes are dropped: a test waits for the
        events it counts before it finishes."""
        self.close_input()
        status = self.process.wait(timeout)
        values = err = None
        if self._out:
            tail = self._out.end(timeout)
            values = self.values() + ([json.loads(tail)] if tail else [])
        if self._err:
            tail = self._err.end(timeout)
            err = (b"".join(line for _, line in self._err.lines()) + tail).decode("utf-8", "replace")
        return status, values, err

    def kill(self):
        """Kills the listener if it still runs, and waits for its end and its pipes'."""
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.close_input()
        for reader in (self._out, self._err):
            if reader:
                reader.end()


def start(env=None, unset=(), **listener_args):
    """A `Listener` with the environment of `run_lines` plus `env`, without the
    variables named in `unset`; `listener_args` as `Listener` takes them."""
    return Listener(env, unset, **listener_args)


def answers_by_id(steps, count, timeout=TIMEOUT):
    """Runs `steps` against a fresh listener, each a request line to send or a
    function to call, and returns its first `count` answers by id, read before
    standard input closes; an answer that never comes fails the read."""
    with start(stderr=subprocess.DEVNULL) as listener:
        for step in steps:
            if callable(step):
                step()
            else:
                listener.write(step)
        answers = listener.answers(count, timeout)
        listener.finish()
    return answers


def audio_world(directory, devices, default_input=None, default_output=None, tap=None):
    """Writes an audio world file into `directory` and returns its path."""
    world = {"devices": devices}
    if tap:
        world["tap"] = tap
    if default_input:
        world["defaultInput"] = default_input
    if default_output:
        world["defaultOutput"] = default_output
    path = os.path.join(directory, "audio.json")
    with open(path, "w") as f:
        json.dump(world, f)
    return path


def world_env(world, tmp, **env_vars):
    """The environment of a listener on the audio world file `world`, with the
    system tools' stand-ins and `tmp` as its temporary directory."""
    env = dict(os.environ, PATH=STANDINS + os.pathsep + os.environ["PATH"], OMBRI_SIM_AUDIO=world, TMPDIR=tmp)
    env.update(env_vars)
    env.pop("QIR_MEETING_LISTENER_SMOKE", None)
    return env


class Meeting(Listener):
    """A `Listener` on the audio world file `world`, with the environment of
    `world_env` (`tmp` and `env_vars` as it takes them); `stdout` and `stderr`
    as `Listener` takes them."""

    def __init__(self, world, tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **env_vars):
        super().__init__(world_env(world, tmp, **env_vars), stdout=stdout, stderr=stderr)


def poll_until(found, what, timeout=TIMEOUT, every=0.01):
    """Calls `found()` every `every` seconds until it gives a true value, and
    returns that; fails, naming `what`, once `timeout` seconds have passed.
    For what the listener does outside its output: files, threads."""
    deadline = time.monotonic() + timeout
    while not (result := found()):
        if time.monotonic() > deadline:
            raise AssertionError(f"no {what} within {timeout} s")
        time.sleep(every)
    return result


def wait_for_recording(path, seconds, rate, channels=1):
    """Waits until the 16-bit WAV file at `path` holds `seconds` of audio on
    disk (its header of 44 bytes aside), whatever its header counts yet: a
    recording judged by its file, not by how fast the machine runs."""
    wanted = 44 + round(seconds * rate) * channels * 2
    poll_until(lambda: os.path.exists(path) and os.path.getsize(path) >= wanted, f"{seconds} s in {path}")


def begin_long_enhancement(listener, source, output):
    """Has `listener` enhance `source`, which it writes, into `output`, and
    returns once the enhancement's temporary file is there."""
    # Two minutes at 1 kHz: a small file, and two seconds of denoising on a
    # quiet machine, long enough to outlast the test's moves and short enough
    # to end in time on a busy one.
    noise = random.Random(3)
    write_wav(source, 1000, (noise.randint(-9000, 9000) for _ in range(120_000)))
    listener.send(id="enhance", cmd="enhance", args={"input": source, "output": output})
    poll_until(lambda: any(name.startswith(".ombri-enhance-") for name in os.listdir(os.path.dirname(output))),
               "temporary file of the enhancement", every=0.002)


def sanitized(pid):
    """True when the process runs under a sanitizer, which reserves address space of its own."""
    with open(f"/proc/{pid}/maps") as maps:
        text = maps.read()
    return "libasan" in text or "libtsan" in text


def limit_address_space(pid, extra_bytes):
    """Lets the running process map at most `extra_bytes` more than it has now."""
    with open(f"/proc/{pid}/status") as status:
        size_kb = next(int(line.split()[1]) for line in status if line.startswith("VmSize:"))
    limit = size_kb * 1024 + extra_bytes
    resource.prlimit(pid, resource.RLIMIT_AS, (limit, limit))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class TinyTranscriptionCase(unittest.TestCase):
    """Tests given the tiny Whisper model (`model`) and 2.75 s of 16 kHz audio (`audio`),
    which the model decodes as one known segment, "w1000", in a directory of their own (`dir`)."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.model = os.path.join(cls.dir.name, "tiny.bin")
        subprocess.run([sys.executable, os.path.join(TOOLS, "make_tiny_whisper_model.py"), cls.model], check=True)
        cls.audio = os.path.join(cls.dir.name, "take.wav")
        write_wav(cls.audio, 16000, (8000 * math.sin(i * 0.05) for i in range(44000)))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()
