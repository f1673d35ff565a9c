"""A one-line progress bar on stderr, redrawn at most every few tenths of a second."""

import sys
import time

_REDRAW_SECONDS = 0.2
_WIDTH = 28


def _clock(seconds):
    seconds = int(round(seconds))
    return f"{seconds // 60}:{seconds % 60:02d}"


class Bar:
    """Call with (done, total); close() draws the last state and ends the line."""

    def __init__(self, label, unit="", stream=None):
        self.label = label
        self.unit = unit
        self.stream = stream if stream is not None else sys.stderr
        self.started = time.monotonic()
        self.next_draw = 0.0
        self.last = None
        self.extra = ""

    def __call__(self, done, total):
        self.last = (done, total)
        now = time.monotonic()
        if now >= self.next_draw:
            self.next_draw = now + _REDRAW_SECONDS
            self._draw(now)

    def close(self):
        if self.last is not None:
            self._draw(time.monotonic())
            self.stream.write("\n")
            self.stream.flush()

    def _draw(self, now):
        done, total = self.last
        share = min(1.0, done / total) if total > 0 else 1.0
        filled = int(share * _WIDTH)
        wall = now - self.started
        rest = f", about {_clock(wall / share - wall)} left" if 0.0 < share < 1.0 else ""
        amount = f"{done:g}/{total:g}{self.unit}"
        self.stream.write(f"\r{self.label} [{'#' * filled}{'.' * (_WIDTH - filled)}] {amount}"
                          f"{self.extra}, wall {_clock(wall)}{rest}\033[K")
        self.stream.flush()


def wanted(progress):
    """progress=None means: a bar when stderr is a terminal."""
    if progress is None:
        return sys.stderr is not None and sys.stderr.isatty()
    return bool(progress)
