"""A scan on an executor with more workers than files keeps every worker
busy: each file's surfaces are cut into pieces, one worker each, and the
rows are those of a serial scan."""

import concurrent.futures

import pytest

import mivo
from mivo.scan.executors import spread_over_executor
from mivo.scan.plan import Chunk

BOOZMN = str(mivo.example("boozmn_li383_1.4m.nc"))


@pytest.mark.parametrize("surfaces, files, parallelism, pieces", [
    ((0.1, 0.2, 0.3, 0.4), 1, 2, [(0.1, 0.2), (0.3, 0.4)]),
    ((0.1, 0.2, 0.3), 1, 4, [(0.1,), (0.2,), (0.3,)]),
    ((0.1, 0.2, 0.3), 2, 2, None),  # as many files as workers: unchanged
    ((0.1,), 1, 3, None),           # one surface cannot be cut
])
def test_surfaces_are_cut_into_contiguous_pieces(surfaces, files, parallelism, pieces):
    chunks = [Chunk(f"file{k}", "boozmn", surfaces, threads=parallelism) for k in range(files)]
    spread = spread_over_executor(chunks, parallelism)
    if pieces is None:
        assert spread == chunks
        return
    assert [chunk.surfaces for chunk in spread] == pieces
    assert all(chunk.threads == 1 for chunk in spread)
    # Row order: the pieces of a file, in order, give its surfaces.
    assert tuple(s for chunk in spread for s in chunk.surfaces) == surfaces


class CountingExecutor(concurrent.futures.ThreadPoolExecutor):
    """A two-worker executor that counts what it is given."""

    def __init__(self):
        super().__init__(max_workers=2)
        self.submitted = 0

    def submit(self, *args, **kwargs):
        self.submitted += 1
        return super().submit(*args, **kwargs)


@pytest.mark.filterwarnings("ignore::mivo.LibraryWarning", "ignore::mivo.SanityCheckWarning")
def test_a_scan_of_one_file_uses_both_workers_and_gives_the_serial_rows():
    with CountingExecutor() as executor:
        spread = mivo.scan(BOOZMN, s=[0.3, 0.6], lines=16, executor=executor, progress=False)
    assert executor.submitted == 2
    serial = mivo.scan(BOOZMN, s=[0.3, 0.6], lines=16, progress=False)
    assert list(spread["s"]) == list(serial["s"])
    assert list(spread["lambda_lc"]) == list(serial["lambda_lc"])
