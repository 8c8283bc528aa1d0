"""One answer file being made on a cluster or on Dask's threads: the
client's record of the blocks, the results that have come, which blocks to
answer again, and the answer file placed up to a block; its part files
removed however the call ends.
"""

import concurrent.futures
import contextlib
import os
import threading
import uuid
from typing import (Any, Callable, Dict, Iterator, List, Optional, Sequence,
                    Set, Tuple, Union, cast)

from .. import _core
from .._failures import Raised, _caught, dask_error
from . import _parts, _placing
from ._parts import PartReport
from ._plan import Block, BlockPlan, exact_plan, guess_holds
from ._source import CaseFile
from ._tasks import Published, _again, _first_try

# The most seconds a run given up waits for its running tasks to end.
_STOP_WAIT = 600

# What a block gave: its report and part file, or (the exception of its
# task, None).
Outcome = Tuple[Union[PartReport, BaseException], Optional[str]]


class Run:
    """One answer file being made: the blocks, the results that have come,
    and the answer file placed up to a block."""

    def __init__(self, case_file: CaseFile, blocks: List[Block], n: int,
                 line: int, solver: int, out_path: str,
                 out_name: str) -> None:
        self.case_file, self.blocks, self.n, self.line = \
            case_file, blocks, n, line
        self.solver, self.out_path, self.out_name = solver, out_path, out_name
        directory, base = os.path.split(out_path)
        self.prefix = os.path.join(
            directory, ".%s.%s." % (base, uuid.uuid4().hex[:12]))
        self._reset()

    def __getstate__(self) -> Dict[str, Any]:  # the tasks need the plan, not the results
        state = dict(self.__dict__)
        for key in ("first", "final", "exact", "asked", "placed", "at",
                    "failure", "removing", "running", "tasks"):
            state.pop(key, None)
        return state

    def __setstate__(self, state: Dict[str, Any]) -> None:
        self.__dict__.update(state)
        self._reset()

    def _reset(self) -> None:
        # k: first try's (report, part) or an exception
        self.first: Dict[int, Union[Published, BaseException]] = {}
        # k: the (report, part) that goes in the file, or the exception of
        # the block answered again
        self.final: Dict[int, Outcome] = {}
        self.exact: Dict[int, BlockPlan] = {}  # k: block k's exact plan
        self.asked: Set[int] = set()  # blocks answered again
        self.placed = 0     # blocks placed
        self.at = 0         # bytes placed
        # what stopped the file
        self.failure: Union[BaseException, "_core.Failure", None] = None
        # the thread that removes placed parts
        self.removing: Optional[concurrent.futures.ThreadPoolExecutor] = \
            None
        self.running = threading.Condition()  # the tasks of this process
        self.tasks = 0

    def part_path(self, k: int, again: bool) -> str:
        """Block k's part file: its first try's, or the one answered
        again."""
        return "%s%d%s" % (self.prefix, k, "a" if again else "")

    def stopped(self) -> bool:
        """Whether the client has given the run up (its stop mark, a file
        beside the parts, exists): a task that starts then does nothing."""
        return os.path.exists(self.prefix + "stop")

    def take(self, k: int, result: Any) -> None:
        """A first try's result, an exact one's (once asked), or the
        exception that its task raised."""
        if isinstance(result, Raised):
            result = result.rebuilt()
        if k in self.asked:
            self.final[k] = result
            return
        self.first[k] = result
        self._plan()

    def _plan(self) -> None:
        """Extends the exact plans over the blocks whose counts are all
        in, and takes each first try whose guess holds."""
        known = len(self.exact)
        while known in self.first and \
                not isinstance(self.first[known], BaseException) and \
                not self._read_failed(known - 1):
            known += 1
        if known == len(self.exact):
            return
        counts = [(report.tokens, report.lines)
                  for report in map(self._first_report, range(known))]
        plans = exact_plan(self.blocks, counts, self.n, self.line)
        for k in range(len(self.exact), known):
            self.exact[k] = plans[k]
            if self._guess_holds(k):
                self.final[k] = cast(Published, self.first[k])

    def _first_report(self, k: int) -> PartReport:
        """The report of block k's first try, which gave one."""
        first = self.first[k]
        assert not isinstance(first, BaseException)
        return first[0]

    def _read_failed(self, k: int) -> bool:
        """Whether block k's first try failed to read it: its counts end
        at the failure, and no block after it has a plan."""
        return k >= 0 and \
            self._first_report(k).kind == _core.Failure.READ

    def _guess_holds(self, k: int) -> bool:
        report = self._first_report(k)
        return guess_holds(report.answered, report.failure() is not None,
                           report.guess, self.exact[k])

    def to_answer_again(self) -> List[int]:
        """The blocks whose exact plan is known and whose guess failed, not
        yet asked for: each to be answered again."""
        again = [k for k in self.exact
                 if k not in self.final and k not in self.asked]
        self.asked.update(again)
        return sorted(again)

    def place_ready(self) -> None:
        """Places the parts that follow those placed; stops at a failure,
        which done() raises."""
        while self.failure is None and self.placed < len(self.blocks):
            k = self.placed
            first = self.first.get(k)
            if isinstance(first, BaseException):
                self.failure = first
                break
            if k not in self.final:
                break
            report, part = self.final[k]
            if isinstance(report, BaseException):
                self.failure = report
                break
            assert part is not None  # a report has its part
            if report.length:
                written, write_failure = _placing.place(
                    part, self.out_path, self.out_name, self.at,
                    report.length)
                self.at += written
                if write_failure is not None:
                    self.failure = write_failure
                    break
            self._remove_soon(part)
            self.placed += 1
            failure = report.failure()
            if failure is not None:
                self.failure = failure
            elif self._read_failed(k) and \
                    self.exact[k].first + self.exact[k].cases <= self.n:
                # The cases read before the failure answered, the next one
                # cannot be.
                self.failure = self._first_report(k).failure()

    def done(self) -> int:
        """The number of cases answered, or the first failure raised."""
        failure = self.failure
        if failure is None:
            if self.placed < len(self.blocks):
                raise RuntimeError("blocks left unplaced")  # not reached
            return self.n
        if isinstance(failure, BaseException):
            if isinstance(failure, OSError) and failure.errno:
                # (its errno kept once more for the next pickling)
                failure.__dict__["errno"] = failure.errno
            raise failure
        raise dask_error(failure)

    def _remove_soon(self, part: str) -> None:
        """Removes a placed part in a thread of its own while the next one
        is placed: freeing a part's pages takes a third of the time that
        placing it takes."""
        if self.removing is None:
            self.removing = concurrent.futures.ThreadPoolExecutor(1)
        self.removing.submit(_placing.remove, part)

    def remove_parts(self) -> None:
        """Removes every part file left, once those placed are removed
        (all of them, where an interrupt stops that wait)."""
        interrupted: Optional[BaseException] = None
        if self.removing is not None:
            try:
                self.removing.shutdown(wait=True)
            except BaseException as raised:  # KeyboardInterrupt
                interrupted = raised
            self.removing = None
        directory, prefix = os.path.split(self.prefix)
        try:
            names = os.listdir(directory)
        except OSError:
            names = []
        for name in names:
            if name.startswith(prefix):
                _placing.remove(os.path.join(directory, name))
        if interrupted is not None:
            raise interrupted

    def _outcome(self, future: Any, k: int, again: bool) -> Any:
        """What an ended task gave: the exception it raised, or its report
        and part file, read from the part's end where it was published
        (saving the round trip that asking the worker for it takes)."""
        if future.status == "error":
            return future.exception()
        if future.status == "finished":
            part = self.part_path(k, again)
            report = _parts.published_report(part)
            if report is not None:
                return report, part
        return future.result()  # raises CancelledError where cancelled

    def on_client(self, client: Any) -> int:
        """The answer file made from futures on `client`'s workers, the
        client placing each part as soon as the ones before it are."""
        from distributed import as_completed, wait
        completed: Callable[..., Any] = as_completed
        waited: Callable[..., Any] = wait
        count = len(self.blocks)
        futures: Dict[Any, Tuple[int, bool]] = {}

        def end_tasks() -> None:
            try:
                waited(list(futures), timeout=_STOP_WAIT)
            except Exception:  # a task that hangs: no more waiting
                pass
            finally:
                for future in futures:
                    future.cancel()
        try:
            futures.update(zip(client.map(_first_try, [self] * count,
                                          range(count), pure=False),
                               ((k, False) for k in range(count))))
            pending: Any = completed(list(futures))
            _placing.empty(self.out_path)  # while the first tries run
            for future in pending:
                k, again = futures.pop(future)
                result = self._outcome(future, k, again)
                if again and isinstance(result, BaseException):
                    result = (result, None)
                self.take(k, result)
                if self.failure is None:
                    for block in self.to_answer_again():
                        retry = client.submit(_again, self, block,
                                              self.exact[block], pure=False)
                        futures[retry] = (block, True)
                        pending.add(retry)
                    self.place_ready()
        except BaseException:  # every task is left to end, or to stop
            self._stop(end_tasks)
            raise
        try:  # every task has ended
            return self.done()
        finally:
            self.remove_parts()

    def on_threads(self, made: Any) -> int:
        """The answer file made by the graph `made` on Dask's threads (no
        cluster): where the call ends early, the tasks still running end
        before the parts go."""
        try:
            done: int = made.compute()
            return done
        except BaseException:
            self._stop(self._tasks_ended)
            raise

    def _tasks_ended(self) -> None:
        with self.running:
            self.running.wait_for(lambda: self.tasks == 0,
                                  timeout=_STOP_WAIT)

    @contextlib.contextmanager
    def task(self) -> Iterator[None]:
        """Counts a task of the run as running, on the client's threads."""
        with self.running:
            self.tasks += 1
        try:
            yield
        finally:
            with self.running:
                self.tasks -= 1
                self.running.notify_all()

    def _stop(self, end_tasks: Callable[[], None]) -> None:
        """Ends the run's tasks left, when a call ends early (a failure, an
        interrupt), before its parts go: `end_tasks()` waits for them. Those
        that have not started see the stop mark and do nothing; those
        running end their block (a task cannot be stopped midway, and would
        publish its part after the rest were removed). Then every part, and
        the mark, goes."""
        try:
            try:
                os.close(os.open(self.prefix + "stop",
                                 os.O_WRONLY | os.O_CREAT, 0o666))
            except OSError:
                pass  # then the tasks left run in full
            end_tasks()
        finally:
            self.remove_parts()


def _finish_graph(run: "Run",
                  tries: Sequence[Union[Optional[Published], Raised]]
                  ) -> Optional[int]:
    """The answer file from every block's first try, in a task of its own
    (compute=False, or no distributed cluster): the blocks to answer again
    are answered here. Each try gives its report and part file's name, or
    its failure as a value, so that this task runs whatever befell them and
    removes every part, and the stop mark, however it ends."""
    try:
        _placing.empty(run.out_path)
        for k, result in enumerate(tries):
            if result is None:  # the call is given up
                return None
            run.take(k, result)
            for again in run.to_answer_again():
                redone = _caught(_again, run, again, run.exact[again])
                if redone is None:
                    return None
                run.take(again, (redone.rebuilt(), None)
                         if isinstance(redone, Raised) else redone)
            run.place_ready()
        return run.done()
    finally:
        run.remove_parts()
