# The types of the compiled module zq._core (python/src), for the package's
# own typed code; mypy's stubtest checks them against the module.
from typing import Any, Callable, Dict, List, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str

# A descriptor the call takes over, or a binary file object.
_Source = Union[int, Any]
# What the calls on parts read: a local file's path, or read(offset, size).
_PartSource = Union[bytes, Callable[[int, int], bytes]]

# python/src/failure.cc
class Failure:
    CASE_FILE: int
    OPEN: int
    CREATE: int
    READ: int
    WRITE: int
    COMPRESSED_DATA: int
    INTERRUPTED: int
    THREADS: int
    MEMORY: int
    SAME_FILE: int
    EMPTY: int
    CLOSED: int
    OTHER: int
    OPEN_OUTPUT_OPERAND: int
    def __init__(self, kind: int, errno: int = ..., file: str = ...,
                 line: int = ..., case: int = ...,
                 detail: str = ...) -> None: ...
    @property
    def kind(self) -> int: ...
    @property
    def errno(self) -> int: ...
    @property
    def file(self) -> str: ...
    @property
    def line(self) -> int: ...
    @property
    def case(self) -> int: ...
    @property
    def detail(self) -> str: ...
    @property
    def message(self) -> str: ...
    @property
    def reason(self) -> str: ...
    @property
    def of_a_file(self) -> bool: ...

# python/src/answers.cc
class MissingValue(ValueError): ...  # args: (index, column, value)

def full(cases: npt.NDArray[np.float64]) -> npt.NDArray[np.bool_]: ...
def partial(cases: npt.NDArray[np.float64]) -> npt.NDArray[np.int8]: ...
def answer_lines(answers: npt.ArrayLike) -> bytes: ...
def search_end(case: npt.NDArray[np.float64]) -> Tuple[float, float]: ...
def nearest_point(case: npt.NDArray[np.float64]) -> Tuple[float, float]: ...

# python/src/case_file.cc
class CaseFile:
    def __init__(self, source: _Source, name: bytes) -> None: ...
    def read(self, most: int
             ) -> Tuple[npt.NDArray[np.float64], Optional[Failure]]: ...
    def read_all(self
                 ) -> Tuple[npt.NDArray[np.float64], Optional[Failure]]: ...
    def close(self) -> None: ...

# python/src/answer_file.cc
def answer_file(partial: bool, source: _Source, name: bytes,
                jobs: int) -> Tuple[npt.NDArray[Any], Optional[Failure], bool]: ...
def write_answer_file(
        partial: bool, source: _Source, name: bytes, output: int,
        output_name: bytes,
        jobs: int) -> Tuple[bytes, Optional[Failure], bool, List[Failure]]: ...
def _worker_threads_started() -> int: ...

# python/src/file_parts.cc
SOLVER_FULL: int
SOLVER_PARTIAL: int
SOLVER_PARTIAL_MARKING: int
NO_END_INSIDE: int
COUNT_THREE_REPLY: str
START_FROM_LINE: int
START_FROM_FIRST_TOKEN: int

def case_start_token(case: int) -> int: ...
def cases_begun(tokens: int) -> int: ...
def case_count(source: _PartSource, name: str) -> Tuple[int, int, int]: ...
def count_part(source: _PartSource, name: str, offset: int,
               size: int) -> Tuple[int, int]: ...
def block_part(
        source: _PartSource, name: str, *, offset: int, size: int,
        tokens: int, line: int, first: int, count: int, total: int,
        solver: int, counted: bool, part: Optional[str], part_name: str
) -> Tuple[Optional[npt.NDArray[np.uint8]], Dict[str, Any]]: ...
