"""A long meeting's memory: recording system audio, streamed or not, the
listener holds what its buffers are sized for, not what it has recorded."""

import base64
import os
import subprocess
import tempfile
import unittest

import numpy as np
import soundfile

from listener import Meeting, audio_world, rss_anon_kb, sanitized, start

DEVICES = [
    {"uid": "mic", "name": "Built-in Microphone", "input": {"rate": 48000, "channels": 1, "sample": "f32"},
     "signal": {"kind": "tone", "frequency": 440.0, "amplitude": 0.25}},
    {"uid": "speakers", "name": "Built-in Output", "output": {"rate": 48000, "channels": 2, "sample": "f32"}},
]
TAP = {"rate": 48000, "channels": 1, "sample": "f32", "signal": {"kind": "tone", "frequency": 300.0, "amplitude": 0.5}}
LEVELS_PER_SECOND = 4
WARM_UP_SECONDS = 3
MEETING_SECONDS = 20
# Room for the allocator's own moves. A buffer that keeps each 48 kHz float
# sample grows by 187.5 KiB per second, some 3 MiB over the measured span.
GROWTH_BOUND_KB = 256
# A drain thread kept from running for a quarter second on a busy machine
# leaves a level window without system audio, seldom more than one in the
# span; a tap that stops leaves all the windows after it.
LOUD_WINDOWS_SHARE = 0.9


def streamed_samples(values):
    return sum(len(base64.b64decode(v["pcm"])) // 2 for v in values if v.get("type") == "systemAudioChunk")


class MeetingMemory(unittest.TestCase):
    def test_recording_system_audio_keeps_memory_flat(self):
        with start(stderr=subprocess.DEVNULL) as idle:
            idle.send(id="ping", cmd="ping")
            idle.answer("ping")
            if sanitized(idle.pid):
                self.skipTest("a sanitizer's allocator and shadow memory grow on their own")
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        meetings = {}
        for streamed in (False, True):
            directory = os.path.join(tmp.name, f"streamed-{streamed}")
            os.mkdir(directory)
            world = audio_world(directory, DEVICES, "mic", "speakers", TAP)
            m = Meeting(world, directory, OMBRI_SIM_AFPLAY_LOG=os.path.join(directory, "afplay.log"))
            self.addCleanup(m.kill)
            m.send(id="start", cmd="start", args={"meetingDir": os.path.join(directory, "meeting"),
                                                  "streamSystemAudio": streamed})
            meetings[streamed] = m
        warm, largest = {}, {}
        for level in range(1, MEETING_SECONDS * LEVELS_PER_SECOND + 1):
            for streamed, m in meetings.items():
                m.wait_for("level", level)
                rss = rss_anon_kb(m.pid)
                if level == WARM_UP_SECONDS * LEVELS_PER_SECOND:
                    warm[streamed] = rss
                elif level > WARM_UP_SECONDS * LEVELS_PER_SECOND:
                    largest[streamed] = max(largest.get(streamed, 0), rss)

        for streamed, m in meetings.items():
            m.send(id="stop", cmd="stop")
            system = m.answer("stop")["result"]["audioPaths"]["system"]
            recorded, rate = soundfile.read(system, dtype="int16")
            if streamed:
                # Every sample of the recording also went out live, at half the rate.
                m.wait(lambda values: streamed_samples(values) >= (len(recorded) + 1) // 2 or None,
                       "the chunks of the whole recording")
            status, lines, err = m.finish()
            self.assertEqual((status, err), (0, ""))
            with self.subTest(streamed=streamed):
                self.assertLessEqual(largest[streamed] - warm[streamed], GROWTH_BOUND_KB,
                                     f"RssAnon {warm[streamed]} kB after {WARM_UP_SECONDS} s, "
                                     f"up to {largest[streamed]} kB by {MEETING_SECONDS} s")
                # The meeting really carried system audio all along: the tap's
                # tone in every quarter second of the recording, and in the
                # level windows of the measured span.
                self.assertEqual(rate, 48000)
                windows = recorded[:len(recorded) // 12000 * 12000].reshape(-1, 12000)
                self.assertGreaterEqual(len(windows), MEETING_SECONDS * 2)
                self.assertGreater(np.abs(windows.astype(np.int32)).max(axis=1).min(), 0.4 * 32767)
                levels = [line["system"] for line in lines if line.get("type") == "level"]
                measured = levels[WARM_UP_SECONDS * LEVELS_PER_SECOND:MEETING_SECONDS * LEVELS_PER_SECOND]
                loud = sum(level > 0.4 for level in measured)
                self.assertGreaterEqual(loud, LOUD_WINDOWS_SHARE * len(measured), measured)
                chunks = [line for line in lines if line.get("type") == "systemAudioChunk"]
                self.assertEqual(streamed_samples(chunks), (len(recorded) + 1) // 2 if streamed else 0)


if __name__ == "__main__":
    unittest.main()
