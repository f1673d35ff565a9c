"""The package's exceptions: every one is a refsim.Error, and those about a missing file, an unknown name
or a timeout are also the built-in exception a Python user catches for that."""

from __future__ import annotations

import difflib
import errno
from typing import Any, Iterable

from ._core import Error, ModelError, SimulationError


class ModelFileNotFoundError(FileNotFoundError, ModelError):
    """A model file that is not there (also a refsim.ModelError)."""

    def __init__(self, path: str):
        super().__init__(errno.ENOENT, "no model file", path)


class UnknownNameError(ModelError, KeyError):
    """A parameter or signal name the model does not have (also a KeyError); the message suggests the
    nearest names."""

    __str__ = BaseException.__str__  # one line as given, not KeyError's quoted form


class SweepError(Error):
    """Runs of a sweep failed (errors="raise"): the message names the first; ``.table`` holds every row."""

    def __init__(self, message: str, table: Any):
        super().__init__(message)
        self.table = table


class SweepTimeoutError(TimeoutError, SweepError):
    """A sweep did not finish within its timeout; ``.table`` holds the rows of the runs that did."""

    def __init__(self, message: str, table: Any):
        TimeoutError.__init__(self, message)
        self.table = table


def unknown_name(message: str, name: str, known: Iterable[str]) -> UnknownNameError:
    """`message` with the nearest known names appended ("did you mean ...?")."""
    known = list(known)
    near = difflib.get_close_matches(name, known, n=3, cutoff=0.6)
    if not near:
        # The last part alone ("alfa9" of "cond.alfa9") still finds the block's own names.
        tail = name.rsplit(".", 1)[-1]
        near = [k for k in known if k.rsplit(".", 1)[-1] == tail][:3]
    if near:
        message += " (did you mean " + " or ".join(repr(n) for n in near) + "?)"
    return UnknownNameError(message)


for _cls in (ModelFileNotFoundError, UnknownNameError, SweepError, SweepTimeoutError):
    _cls.__module__ = "refsim"

__all__ = ["Error", "ModelError", "SimulationError", "ModelFileNotFoundError", "UnknownNameError", "SweepError",
           "SweepTimeoutError", "unknown_name"]
