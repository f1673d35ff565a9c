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


def _in_notebook():
    return "ipykernel" in sys.modules


def _tqdm():
    """tqdm.auto's bar class when tqdm is installed (a widget in Jupyter, text on a terminal), else None."""
    try:
        from tqdm.auto import tqdm
    except ImportError:
        return None
    return tqdm


def shown(progress):
    """Whether a progress bar is wanted: True, False, or None for "on a terminal or in a notebook"."""
    if progress is None:
        return _in_notebook() or wanted(None)
    return bool(progress)


class _TqdmCounter:
    def __init__(self, tqdm, label, total, unit):
        self.bar = tqdm(total=total, desc=label, unit=unit.rstrip("s") if unit.endswith("s") else unit)
        self.done = 0

    def update(self, done, failed=0):
        if failed:
            self.bar.set_postfix(failed=failed, refresh=False)
        self.bar.update(done - self.done)
        self.done = done

    def close(self):
        self.bar.close()


class _BarCounter:
    def __init__(self, label, total, unit):
        self.bar = Bar(label, " " + unit)
        self.total = total

    def update(self, done, failed=0):
        self.bar.extra = f", {failed} failed" if failed else ""
        self.bar(done, self.total)

    def close(self):
        self.bar.close()


def counter(label, total, unit, progress):
    """A bar counting done items (runs of a sweep), or None when none is wanted: tqdm.auto's when tqdm is
    installed, else the one-line bar on stderr."""
    if not shown(progress):
        return None
    tqdm = _tqdm()
    return _TqdmCounter(tqdm, label, total, unit) if tqdm is not None else _BarCounter(label, total, unit)


class _TqdmTime:
    """Simulated time of a run on a tqdm bar, called as progress(t, stop_time)."""

    def __init__(self, tqdm, label):
        self.bar = tqdm(total=None, desc=label, unit=" s", bar_format=None)
        self.shown = 0.0

    def __call__(self, t, stop_time):
        if self.bar.total != stop_time:
            self.bar.total = stop_time
        self.bar.update(t - self.shown)
        self.shown = t

    def close(self):
        self.bar.close()


def time_bar(label, progress):
    """A bar of simulated time for one run, or None: tqdm.auto's when installed, else the stderr bar."""
    if not shown(progress):
        return None
    tqdm = _tqdm()
    return _TqdmTime(tqdm, label) if tqdm is not None else Bar(label, " s")
