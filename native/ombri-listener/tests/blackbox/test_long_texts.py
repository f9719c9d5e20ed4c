"""Texts of any length in requests. Each text argument of each command, about
1 KiB, 64 KiB and 1 MiB long, and paths of about 4,000 bytes that name real
files, get their answers; then the listener still answers `ping` and exits 0
at the end of its input. The calendar commands read no text but `id`:
`hoursForward` is a number, and a string there counts as missing."""

import os
import resource
import subprocess
import sys
import tempfile
import unittest

import soundfile as sf

from listener import SAMPLES, TOOLS, TinyTranscriptionCase, request, start, world_env

KIB = 1024
SIZES = (KIB, 64 * KIB, 1024 * KIB)
TOO_LONG = "File name too long (os error 36)"
TINY_MODEL_TOOL = os.path.join(TOOLS, "make_tiny_whisper_model.py")
MIC = os.path.join(SAMPLES, "mic.wav")
SYSTEM = os.path.join(SAMPLES, "system.wav")
TRANSCRIBED = {"text": "w1000"}  # the tiny model's one segment
# A sentence of a meeting's notes in scripts written without blanks.
CHINESE = "我们今天的会议讨论了项目的进度和下一步的计划，大家同意在周五之前完成设计文档。"
JAPANESE = "本日の会議ではプロジェクトの進捗と次の計画について話し合い、金曜日までに設計書を完成させることに合意しました。"
THAI = "การประชุมวันนี้เราได้หารือเกี่ยวกับความคืบหน้าของโครงการและแผนงานขั้นต่อไป"


def dotted(path, length=4000):
    """The absolute `path` spelt with as many "./" as make it about `length` bytes."""
    return "/" + "./" * ((length - len(path)) // 2) + path.lstrip("/")


def ask(cmd, **args):
    return request(id="a", cmd=cmd, args=args)


def characters(sentence, count):
    """`count` characters of `sentence` said again and again."""
    return (sentence * (count // len(sentence) + 1))[:count]


def words(size):
    text = ""
    while len(text) < size:
        text += "Planning meeting with Ana, 12 items! "
    return text[:size]


class LongTexts(TinyTranscriptionCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def exchange(self, lines, ids, **listener_args):
        """Sends `lines` and a ping to a fresh listener on the demo machine;
        returns the answers to `ids` and to the ping, read before its input
        closes, and its exit status. Events are passed over."""
        env = world_env(os.path.join(SAMPLES, "demo-world.json"), self.tmp.name)
        with start(env=env, stderr=subprocess.DEVNULL, **listener_args) as listener:
            listener.write(b"".join(lines) + request(id="ping", cmd="ping"))
            wanted = set(ids) | {"ping"}

            def answered(values):
                return {value["id"]: value for value in values if "id" in value}

            try:
                listener.wait(lambda values: wanted <= set(answered(values)) or None, "the answers")
            except AssertionError:  # the listener ended first: what it did answer shows it
                pass
            answers = answered(listener.values())
            status = listener.finish()[0]
        return answers, status

    def cases(self, size):
        """(name, request lines, {id: what its answer holds}) for texts of `size` bytes: a (code, message) of
        an error, or members of a result."""
        text = "x" * size
        name = self.path(text)  # one name far longer than the 255 bytes a name may have
        transcribe = {"modelPath": self.model, "audioPath": self.audio}
        return [
            ("id", [request(id=text, cmd="ping")], {text: {}}),
            ("cmd", [ask(text)], {"a": ("unknown_command", "Unknown meeting listener command.")}),
            ("start meetingDir", [ask("start", meetingDir=name)],
             {"a": ("capture_unavailable", "Failed to create meeting audio directory %s: %s" % (name, TOO_LONG))}),
            ("start meetingId", [ask("start", meetingDir=self.path("m"), meetingId=text), request(id="s", cmd="stop")],
             {"a": {"sessionId": "mic-" + text}, "s": {"sessionId": "mic-" + text}}),
            ("start inputWav mic", [ask("start", inputWav={"mic": name, "system": SYSTEM})],
             {"a": ("input_wav_failed", "Failed to open WAV %s: %s" % (name, TOO_LONG))}),
            ("start inputWav system", [ask("start", inputWav={"mic": MIC, "system": name})],
             {"a": ("input_wav_failed", "Failed to open WAV %s: %s" % (name, TOO_LONG))}),
            ("enhance input", [ask("enhance", input=name, output=self.path("e.wav"))],
             {"a": ("enhance_failed", "could not open input: " + TOO_LONG)}),
            ("enhance output", [ask("enhance", input=MIC, output=name)],
             {"a": ("enhance_failed", "could not open output: " + TOO_LONG)}),
            ("transcribe modelPath", [ask("transcribe", modelPath=name, audioPath=self.audio)],
             {"a": ("transcription_failed", "The selected Whisper model is not installed.")}),
            ("transcribe audioPath", [ask("transcribe", modelPath=self.model, audioPath=name)],
             {"a": ("transcription_failed", "The transcription audio file was not found.")}),
            ("transcribe language", [ask("transcribe", **transcribe, language=text)],
             {"a": ("transcription_failed", 'Whisper does not know the language "%s".' % text)}),
            ("transcribe prompt, one word", [ask("transcribe", **transcribe, prompt=text)],
             {"a": TRANSCRIBED}),
            ("transcribe prompt, words", [ask("transcribe", **transcribe, prompt=words(size))], {"a": TRANSCRIBED}),
            ("calendarEvents hoursForward", [ask("calendarEvents", hoursForward=text)], {"a": {}}),
        ]

    def real_files_by_long_paths(self):
        mic, output = dotted(os.path.abspath(MIC)), dotted(self.path("e.wav"))
        return [
            ("transcribe modelPath and audioPath",
             [ask("transcribe", modelPath=dotted(self.model), audioPath=dotted(self.audio))], {"a": TRANSCRIBED}),
            ("start inputWav", [ask("start", inputWav={"mic": mic, "system": SYSTEM})],
             {"a": {"sessionId": "fixture-meeting"}}),
            ("enhance", [ask("enhance", input=mic, output=output)], {"a": {"output": output}}),
        ]

    def test_every_text_argument_gets_its_answer(self):
        table = [(name, size, lines, expected) for size in SIZES for name, lines, expected in self.cases(size)]
        table += [(name, 4000, lines, expected) for name, lines, expected in self.real_files_by_long_paths()]
        for name, size, lines, expected in table:
            with self.subTest(argument=name, size=size):
                answers, status = self.exchange(lines, expected)
                self.assertEqual(set(answers), set(expected) | {"ping"}, "the listener's exit status: %s" % status)
                for key, held in expected.items():
                    answer = answers[key]
                    if isinstance(held, tuple):
                        self.assertEqual((answer["error"]["code"], answer["error"]["message"]), held)
                    else:
                        self.assertTrue(answer["ok"], str(answer)[:200])
                        self.assertEqual({member: answer["result"][member] for member in held}, held)
                self.assertTrue(answers["ping"]["ok"])
                self.assertEqual(status, 0)
        self.assertEqual(sf.info(self.path("e.wav")).samplerate, 48000)

    def test_prompts_written_without_blanks_are_transcribed(self):
        # On a tiny model whose vocabulary has tokens for every byte and for
        # characters, pairs and runs of each script. One after another: side
        # by side, transcriptions spin for each other's cores.
        pieces = os.path.join(self.tmp.name, "tiny-pieces.bin")
        subprocess.run([sys.executable, TINY_MODEL_TOOL, pieces, "--piece-vocab"], check=True)
        prompts = {
            "Chinese 1400": characters(CHINESE, 1400),
            "Chinese 60000": characters(CHINESE, 60000),
            "Japanese 2000": characters(JAPANESE, 2000),
            "Thai 3000": characters(THAI, 3000),
            "a MiB of one character": "中" * (KIB * KIB // 3),
        }
        with start(stderr=subprocess.DEVNULL) as listener:
            for name, prompt in prompts.items():
                listener.send(id=name, cmd="transcribe", args={"modelPath": pieces, "audioPath": self.audio,
                                                               "prompt": prompt})
                answer = listener.answer(name)
                self.assertEqual(answer.get("result", {}).get("text"), "w1000", (name, str(answer)[:300]))
            listener.send(id="ping", cmd="ping")
            self.assertTrue(listener.answer("ping")["ok"])
            self.assertEqual(listener.finish()[0], 0)

    def test_a_prompt_ending_in_a_long_word_whatever_stack_the_listener_gets(self):
        # whisper.cpp's own tokenizer would take some 330 bytes of stack for
        # each byte of the word, far more than the 1 MiB that threads get
        # from this stack limit by default.
        def small_stacks():
            resource.setrlimit(resource.RLIMIT_STACK, (1 << 20, resource.getrlimit(resource.RLIMIT_STACK)[1]))

        prompt = "Planning meeting: " + "x" * (KIB * KIB)
        answers, status = self.exchange([ask("transcribe", modelPath=self.model, audioPath=self.audio, prompt=prompt)],
                                        {"a"}, preexec_fn=small_stacks)
        self.assertIn("a", answers, "the listener's exit status: %s" % status)
        self.assertEqual((answers["a"].get("result", {}).get("text"), status), ("w1000", 0), answers["a"])


if __name__ == "__main__":
    unittest.main()
