"""How the listener ends when two endings meet: a signal and the end of its
input at once, a mistake of a world file while an enhancement runs."""

import os
import signal
import subprocess
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

from listener import TIMEOUT, Listener, Meeting, audio_world, begin_long_enhancement, world_env

RUNS = 40


class Endings(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def test_a_signal_and_the_end_of_input_at_once_end_the_listener_by_the_signal(self):
        # A desktop app that quits signals its child and closes its pipes:
        # the exit status is how it tells a child it ended from one that
        # ended by itself.
        world = audio_world(self.tmp.name, [
            {"uid": "mic", "name": "Built-in Microphone", "input": {"rate": 48000, "channels": 1},
             "signal": {"kind": "tone"}},
            {"uid": "speakers", "name": "Built-in Output", "output": {"rate": 48000, "channels": 2}},
        ], "mic", "speakers")

        def end(sig, in_meeting, index):
            if in_meeting:
                listener = Meeting(world, self.tmp.name, stderr=subprocess.DEVNULL)
                listener.send(id="1", cmd="start",
                              args={"meetingDir": os.path.join(self.tmp.name, f"{sig.name}-{index}")})
            else:
                listener = Listener(stderr=subprocess.DEVNULL)
                listener.send(id="1", cmd="ping")
            with listener:
                self.assertTrue(listener.answer("1")["ok"])
                listener.process.send_signal(sig)
                listener.close_input()
                return listener.process.wait(TIMEOUT)

        for sig in (signal.SIGTERM, signal.SIGHUP):
            for in_meeting in (False, True):
                with self.subTest(signal=sig.name, meeting=in_meeting):
                    with ThreadPoolExecutor(8) as pool:
                        statuses = list(pool.map(lambda index: end(sig, in_meeting, index), range(RUNS)))
                    self.assertEqual(statuses, [-sig] * RUNS)

    def test_a_mistake_of_a_world_file_ends_the_listener_with_one_line_and_no_temporary_file(self):
        # The world is read at its first use: here after an enhancement has
        # begun, which the exit must not leave half-written.
        fifo = os.path.join(self.tmp.name, "world.fifo")
        os.mkfifo(fifo)
        directory = os.path.join(self.tmp.name, "world.d")
        os.makedirs(directory)
        with_signal_dir = audio_world(self.tmp.name, [
            {"uid": "mic", "input": {"rate": 16000, "channels": 1}, "signal": {"kind": "wav", "path": directory}}],
            "mic")
        cases = [
            ("OMBRI_SIM_AUDIO", directory, "ping", "not a regular file"),
            ("OMBRI_SIM_AUDIO", fifo, "ping", "not a regular file"),
            ("OMBRI_SIM_CALENDAR", directory, "calendarStatus", "not a regular file"),
            ("OMBRI_SIM_CALENDAR", fifo, "calendarStatus", "not a regular file"),
            ("OMBRI_SIM_AUDIO", with_signal_dir, "ping",
             f"world.devices[0].signal.path: {directory}: Not a regular file"),
        ]
        for index, (variable, world, command, mistake) in enumerate(cases):
            with self.subTest(variable=variable, world=world):
                work = os.path.join(self.tmp.name, f"work-{index}")
                os.makedirs(work)
                env = world_env(world, self.tmp.name) if variable == "OMBRI_SIM_AUDIO" else {variable: world}
                with Listener(env) as listener:
                    begin_long_enhancement(listener, os.path.join(work, "long.wav"),
                                           os.path.join(work, "long-enhanced.wav"))
                    listener.send(id="1", cmd=command)
                    self.assertEqual(listener.process.wait(TIMEOUT), 78)
                    status, values, err = listener.finish()
                self.assertEqual((status, values), (78, []))
                self.assertEqual(err, f"{variable}={world}: {mistake}\n")
                self.assertEqual(os.listdir(work), ["long.wav"])


if __name__ == "__main__":
    unittest.main()
