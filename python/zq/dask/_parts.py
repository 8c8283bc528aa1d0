"""A block's report, and the part files of an answer file being made.

A task writes its block's answer lines to a part file beside the answer
file, under a name of its own, then appends its report and renames it to
the part's name: the client reads the report there as soon as the task
has ended, without asking the worker for its result.
"""

import os
import struct
import uuid
from typing import Any, NamedTuple, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from .. import _core


class PartReport(NamedTuple):
    """What a block's task reports beside its answers."""

    answered: int   # the cases answered
    length: int     # the bytes of their lines
    message: str    # the failure that stopped them, "" if none
    kind: int       # the failure's kind: a FAILURE_* constant of zq._core
    errno: int      # its errno, 0 if none
    tokens: int     # the block's token starts
    lines: int      # and line ends
    guess: int      # the tokens before its guessed start, -1 where none


# A block's answers (1 YES, 0 NO, or the marking solver's NO_END_INSIDE)
# where they are kept in memory, else None.
Answers = Optional[npt.NDArray[np.uint8]]


def block_part(source: Any, name: str, *, offset: int, size: int,
               tokens: int, line: int, first: int, count: int, total: int,
               solver: int, counted: bool, part: Optional[str],
               part_name: str) -> Tuple[Answers, PartReport]:
    """zq._core.block_part (python/src/file_parts.h): a block's answers,
    and its report."""
    answers, fields = _core.block_part(
        source, name, offset=offset, size=size, tokens=tokens, line=line,
        first=first, count=count, total=total, solver=solver,
        counted=counted, part=part, part_name=part_name)
    return answers, PartReport(**fields)


# A published part file ends in its task's report: the failure's message
# (UTF-8), then these fields: the answers, the bytes of their lines, the
# message's bytes, the failure's kind and errno, the block's token starts
# and line ends, its guess, and a mark that the report is whole.
_REPORT = struct.Struct("<qqqiiQQqQ")
_REPORT_MARK = 0x7A712D7061727431  # "zq-part1"

Path = Union[str, "os.PathLike[str]"]


def writing_name(part: str) -> str:
    """The name a try writes its part under: its own, so that two tries of
    one task (a worker thought lost, and the one that took its place)
    never write into one file."""
    return "%s.%s" % (part, uuid.uuid4().hex[:8])


def publish(writing: Path, part: Path, report: PartReport) -> None:
    """Appends the report to the part file `writing` and renames it to
    `part`, where the client finds it whole as soon as the task has ended,
    without asking the worker for its result. A part that cannot take its
    report is not published: the client then asks for the result."""
    text = report.message.encode("utf-8", "surrogateescape")
    try:
        with open(writing, "ab") as out:
            if out.tell() != report.length:
                return  # the lines were not all written: a write failed
            out.write(text + _REPORT.pack(
                report.answered, report.length, len(text), report.kind,
                report.errno, report.tokens, report.lines, report.guess,
                _REPORT_MARK))
        os.rename(writing, part)
    except OSError:
        pass


def published_report(part: Path) -> Optional[PartReport]:
    """The report at the end of the published part file `part`, or None
    where there is none whole."""
    try:
        with open(part, "rb") as source:
            size = os.fstat(source.fileno()).st_size
            if size < _REPORT.size:
                return None
            (answered, length, text_size, kind, error_value, tokens, lines,
             guess, mark) = _REPORT.unpack(os.pread(
                 source.fileno(), _REPORT.size, size - _REPORT.size))
            if mark != _REPORT_MARK or \
                    length + text_size + _REPORT.size != size:
                return None
            message = os.pread(source.fileno(), text_size, length).decode(
                "utf-8", "surrogateescape")
    except OSError:
        return None
    return PartReport(answered=answered, length=length, message=message,
                      kind=kind, errno=error_value, tokens=tokens,
                      lines=lines, guess=guess)
