#!/usr/bin/python3
# Runs Debian's Orca and writes its speech log to stdout the moment Orca speaks: one
# "SPEECH OUTPUT: ..." line per utterance, and the "SPEECH DISPATCHER: ..." lines that show it
# handed to the speech server. Orca's own --debug-file is block-buffered and holds every other
# debug line as well; a test waiting for what was just said needs neither.
# Arguments are Orca's (for example -u DIR for a private settings folder).
import runpy
import sys

sys.stdout.reconfigure(line_buffering=True)

from orca import debug  # noqa: E402


class SpeechLog:
    """The debug log's file, keeping only the speech lines."""

    name = ""  # no path: Orca then sends no crash dump here

    def __init__(self):
        self.pending = ""

    def write(self, text):
        self.pending += text
        *lines, self.pending = self.pending.split("\n")
        for line in lines:
            if " - SPEECH OUTPUT: " in line or " - SPEECH DISPATCHER: " in line:
                sys.stdout.write(line + "\n")

    def writelines(self, parts):
        for part in parts:
            self.write(part)

    def flush(self):
        sys.stdout.flush()


debug.debugLevel = debug.LEVEL_INFO
debug.eventDebugLevel = debug.LEVEL_OFF
debug.debugFile = SpeechLog()
sys.argv[0] = "/usr/bin/orca"
runpy.run_path("/usr/bin/orca", run_name="__main__")
