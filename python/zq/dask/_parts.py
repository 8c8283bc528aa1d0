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
    # The fields of the failure that stopped them, as zq._core.Failure
    # takes them:
    kind: int       # its kind, a constant of zq._core.Failure; 0 if none
    errno: int      # its errno, 0 if none
    file: str       # the file it names, "" if none
    line: int       # its line and case, from 1; 0 where none
    case: int
    detail: str     # its words beside the file's
    tokens: int     # the block's token starts
    lines: int      # and line ends
    guess: int      # the tokens before its guessed start, -1 where none

    def failure(self) -> Optional["_core.Failure"]:
        """The failure that stopped the answers, as a zq._core.Failure;
        None where there is none."""
        if not self.kind:
            return None
        return _core.Failure(self.kind, self.errno, self.file, self.line,
                             self.case, self.detail)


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


# A published part file ends in its task's report: the texts of its
# failure's fields, the file and the detail (UTF-8, the bytes of a name kept
# as they are), then these fields: the answers, the bytes of their lines,
# the two texts' bytes, the failure's kind (0 for none), errno, line and
# case, the block's token starts and line ends, its guess, and a mark that
# the report is whole.
_REPORT = struct.Struct("<qqqqiiqiQQqQ")
_REPORT_MARK = 0x7A712D7061727432  # "zq-part2"

Path = Union[str, "os.PathLike[str]"]


def writing_name(part: str) -> str:
    """The name a try writes its part under: its own, so that two tries of
    one task (a worker thought lost, and the one that took its place)
    never write into one file."""
    return "%s.%s" % (part, uuid.uuid4().hex[:8])


def _text_bytes(text: str) -> bytes:
    return text.encode("utf-8", "surrogateescape")


def _text(data: bytes) -> str:
    return data.decode("utf-8", "surrogateescape")


def publish(writing: Path, part: Path, report: PartReport) -> None:
    """Appends the report to the part file `writing` and renames it to
    `part`, where the client finds it whole as soon as the task has ended,
    without asking the worker for its result. A part that cannot take its
    report is not published: the client then asks for the result."""
    file, detail = _text_bytes(report.file), _text_bytes(report.detail)
    try:
        with open(writing, "ab") as out:
            if out.tell() != report.length:
                return  # the lines were not all written: a write failed
            out.write(file + detail + _REPORT.pack(
                report.answered, report.length, len(file), len(detail),
                report.kind, report.errno, report.line, report.case,
                report.tokens, report.lines, report.guess, _REPORT_MARK))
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
            (answered, length, file_size, detail_size, kind, error_value,
             line, case, tokens, lines, guess, mark) = _REPORT.unpack(
                 os.pread(source.fileno(), _REPORT.size, size - _REPORT.size))
            if mark != _REPORT_MARK or length + file_size + detail_size + \
                    _REPORT.size != size:
                return None
            texts = os.pread(source.fileno(), file_size + detail_size,
                             length)
    except OSError:
        return None
    return PartReport(answered=answered, length=length, kind=kind,
                      errno=error_value, file=_text(texts[:file_size]),
                      line=line, case=case,
                      detail=_text(texts[file_size:]), tokens=tokens,
                      lines=lines, guess=guess)
