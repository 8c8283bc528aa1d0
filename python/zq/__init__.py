"""Does a line segment stay clear of a circle's circumference?

The answers of the zq_full and zq_partial programs for cases held in numpy
arrays, bit for bit the same, and their case-file reader.

A case is seven numbers, in the order of a line of the case file: the
circle's centre cx cy, its radius r, the segment's first end x1 y1 and its
second end x2 y2. An array of cases is anything numpy turns into a float64
array of shape (..., 7): a numpy array in any layout (strided views and
Fortran order are read where they lie), a list of rows, a pandas DataFrame
of seven numeric columns: by name where it names them cx cy r x1 y1 x2 y2
(in any order, other columns left out), else by position.

    >>> import numpy as np, zq
    >>> cases = np.array([[0, 0, 5, 1, 1, 2, 2], [0, 0, 5, 1, 1, 10, 10]])
    >>> zq.full(cases)
    array([ True, False])

full()    True where zq_full writes YES (the segment stays clear).
partial() 1 (YES) or 0 (NO) where an end lies strictly inside, else -1.
read()    a case file's cases as an (n, 7) float64 array.
read_chunks()  the same, a bounded number of cases at a time.
full_file()  a whole case file answered on many threads, as zq_full does.
partial_file()  the same, as zq_partial does.
draw()    a picture of one case, as SVG or PNG (needs matplotlib).
CaseFileError  the ValueError of a fault in a case file, with its filename,
          line and case.

Arrays of shape (..., 7) are answered in shape (...), a DataFrame as a
Series on its index; NaN, the infinities, pd.NA and a masked array's
masked entries are refused with a ValueError naming the case and the
column. A case file is a path (as
open() takes it) or a binary file object; a file that cannot be opened,
read or written raises the OSError of its errno.

zq.dask (import zq.dask; needs Dask) answers one case file on the workers
of a Dask cluster, each reading its own part: full_file(), partial_file().

The answers are those of the 200-step search in IEEE double that zq_full
runs, and exact geometry wherever every number is finite and at most 1e100
in magnitude (the largest at least 1e-100) and the ends and the segment's
nearest point lie farther from the circle than the guard band of
1024 * 2**-53 * (M + |r|), M the largest magnitude among the seven. The
interpreter lock is released while cases are answered, or files opened and
read, so threads can answer arrays side by side; Ctrl-C raises
KeyboardInterrupt within about a second, a read waiting on a pipe included.
"""

from . import _core
from ._arrays import full, partial
from ._case_files import full_file, partial_file, read, read_chunks
from ._failures import CaseFileError
from .draw import draw

__all__ = ["full", "partial", "read", "read_chunks", "full_file",
           "partial_file", "draw", "CaseFileError"]
__version__: str = _core.__version__

for _call in (full, partial, read, read_chunks, full_file, partial_file):
    _call.__module__ = __name__
del _call
