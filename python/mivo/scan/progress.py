"""The progress bar of a scan, over its surfaces and files."""

import sys


def _progress_bar(total, files, progress):
    from tqdm import tqdm

    class Bar(tqdm):
        monitor_interval = 0  # no monitor thread: workers may be forked meanwhile

    # None: a bar only on a terminal; True: always; False: never.
    disable = None if progress is None else not progress
    return Bar(total=total, disable=disable, unit="surface", desc="mivo scan", file=sys.stderr,
               postfix={"files": f"0/{files}"})


class ScanProgress:
    """Counts surfaces, and files once all their chunks are in."""

    def __init__(self, chunks, progress):
        self.chunks_left = {}
        for chunk in chunks:
            self.chunks_left[chunk.path] = self.chunks_left.get(chunk.path, 0) + 1
        self.files_done = 0
        self.bar = _progress_bar(sum(len(chunk.surfaces) for chunk in chunks), len(self.chunks_left), progress)

    def surfaces_done(self, count):
        self.bar.update(count)

    def chunk_done(self, chunk):
        self.chunks_left[chunk.path] -= 1
        if not self.chunks_left[chunk.path]:
            self.files_done += 1
            self.bar.set_postfix(files=f"{self.files_done}/{len(self.chunks_left)}")

    def chunk_computed(self, chunk):
        """A chunk whose surfaces were not counted one by one is in."""
        self.surfaces_done(len(chunk.surfaces))
        self.chunk_done(chunk)

    def close(self):
        self.bar.close()
