"""The tasks that run on the workers: each reads its own part of the case
file, by the file's name and offsets (never cases), and checks that the
file has not changed since the call.
"""

from typing import TYPE_CHECKING, Any, Optional, Tuple

import numpy as np
import numpy.typing as npt

from .. import _core
from .._failures import dask_error
from ._parts import Answers, PartReport, block_part, publish, writing_name
from ._plan import BlockPlan, Counts
from ._source import CaseFile

if TYPE_CHECKING:
    from ._run import Run

# A task's answers and report, or its report and part file.
Part = Tuple[Answers, PartReport]
Published = Tuple[PartReport, str]


def _count_block(case_file: CaseFile, offset: int, size: int) -> Counts:
    """The counts of a block: its token starts and line ends."""
    counts: Counts = _core.count_part(case_file.source(), case_file.name,
                                      offset, size)
    case_file.check()
    return counts


def _exact_block(case_file: CaseFile, solver: int, total: int,
                block: BlockPlan, part: Optional[str],
                part_name: Optional[str]) -> Part:
    """Exactly the cases of `block`: its answers (None where they went to
    the part file `part`) and its report."""
    result = block_part(
        case_file.source(), case_file.name, offset=block.offset,
        size=block.size, tokens=block.token, line=block.line,
        first=block.first, count=block.cases, total=total, solver=solver,
        counted=False, part=part, part_name=part_name or "")
    case_file.check()
    return result


def _first_failure(before: Optional["_core.Failure"],
                   report: PartReport) -> Optional["_core.Failure"]:
    """The first failure in file order up to a block (a zq._core.Failure),
    or None."""
    if before is not None:
        return before
    return report.failure()


def _chunk(part: Part, failure: Optional["_core.Failure"],
           solver: int) -> npt.NDArray[Any]:
    """A block's answers as the array holds them; the first failure of the
    file where it is in this block or before it."""
    if failure is not None:
        raise dask_error(failure)
    answers = part[0]
    assert answers is not None  # kept in memory
    if solver == _core.SOLVER_FULL:
        return answers.view(np.bool_)
    marks = answers.view(np.int8).copy()
    marks[marks == _core.NO_END_INSIDE] = -1
    return marks


def _first_try(run: "Run", k: int) -> Optional[Published]:
    """Block k counted and answered on the guess: block_part's report, and
    the part file its lines went to; None once the run is given up."""
    with run.task():
        if run.stopped():
            return None
        offset, size = run.blocks[k]
        part = run.part_path(k, False)
        how = _core.START_FROM_FIRST_TOKEN if k == 0 \
            else _core.START_FROM_LINE
        line = run.line if k == 0 else 1
        writing = writing_name(part)
        _, report = block_part(
            run.case_file.source(), run.case_file.name, offset=offset,
            size=size, tokens=_core.case_start_token(1), line=line,
            first=how, count=0, total=0, solver=run.solver, counted=True,
            part=writing, part_name=run.out_name)
        run.case_file.check()
        publish(writing, part, report)
        return report, part


def _again(run: "Run", k: int, block: BlockPlan) -> Optional[Published]:
    """Block k answered exactly, by its plan `block`: its report and part
    file; None once the run is given up."""
    with run.task():
        if run.stopped():
            return None
        part = run.part_path(k, True)
        writing = writing_name(part)
        _, report = _exact_block(run.case_file, run.solver, run.n, block,
                                writing, run.out_name)
        publish(writing, part, report)
        return report, part
