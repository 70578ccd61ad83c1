"""Basic indexing of a (nz, ny, nx) structure as numpy does it, turned into window reads.

A key (ints, slices with any step, an Ellipsis, None) is resolved axis by axis into the cells it
selects. The structure then reads the bounding window of the selected rows and columns for the
selected bands only, and the steps are applied to that block with numpy's own slicing, so the
result has exactly the shape and order numpy's basic indexing would give.
"""

import numbers
from dataclasses import dataclass
from typing import List, Tuple


@dataclass(frozen=True)
class AxisSelection:
    """What one key entry selects along one axis.

    cells: the selected indices, in the order the result holds them (a range, possibly empty);
    drops_axis: True for an integer entry, whose axis disappears from the result.
    """

    cells: range
    drops_axis: bool

    @property
    def low(self) -> int:
        return min(self.cells[0], self.cells[-1])

    @property
    def high(self) -> int:
        """One past the largest selected index."""
        return max(self.cells[0], self.cells[-1]) + 1

    def local_key(self, origin: int, sorted_order: bool = False):
        """The key that picks these cells out of a block that starts at `origin`.

        With sorted_order, the block holds exactly the selected cells in increasing order
        (how the bands are read), so only the direction remains to be applied.
        """
        if self.drops_axis:
            return 0 if sorted_order else self.cells[0] - origin
        step = self.cells.step
        if sorted_order:
            return slice(None) if step > 0 else slice(None, None, -1)
        start = self.cells[0] - origin
        stop = self.cells[-1] - origin + (1 if step > 0 else -1)
        return slice(start, stop if stop >= 0 else None, step)


def _select_axis(entry, size: int, axis: int) -> AxisSelection:
    if isinstance(entry, slice):
        return AxisSelection(range(*entry.indices(size)), False)
    if isinstance(entry, numbers.Integral) and not isinstance(entry, bool):
        index = int(entry)
        if index < -size or index >= size:
            raise IndexError(f"index {index} is out of bounds for axis {axis} with size {size}")
        index = index + size if index < 0 else index
        return AxisSelection(range(index, index + 1), True)
    raise IndexError(
        "only integers, slices (`:`), ellipsis (`...`) and numpy.newaxis (`None`) are valid indices; "
        f"got {type(entry).__name__}" + (" (Structure.cells(x, y, z) reads many cells at once)" if hasattr(entry, "__len__") and not isinstance(entry, str) else "")
    )


def resolve(key, shape: Tuple[int, ...]) -> Tuple[List[AxisSelection], List[int]]:
    """Resolves `key` against `shape`.

    @return (one AxisSelection per axis of shape, the positions in the result where a new axis of
    length 1 goes, as numpy.newaxis entries ask).
    """
    if not isinstance(key, tuple):
        key = (key,)
    if sum(entry is Ellipsis for entry in key) > 1:
        raise IndexError("an index can only have a single ellipsis ('...')")
    indexing = [entry for entry in key if entry is not None and entry is not Ellipsis]
    if len(indexing) > len(shape):
        raise IndexError(
            f"too many indices for array: array is {len(shape)}-dimensional, but {len(indexing)} were indexed"
        )
    expanded = []
    for entry in key:
        if entry is Ellipsis:
            expanded.extend([slice(None)] * (len(shape) - len(indexing)))
        else:
            expanded.append(entry)
    if not any(entry is Ellipsis for entry in key):
        expanded.extend([slice(None)] * (len(shape) - len(indexing)))

    selections: List[AxisSelection] = []
    new_axes: List[int] = []
    result_axis = 0
    for entry in expanded:
        if entry is None:
            new_axes.append(result_axis)
            result_axis += 1
            continue
        selection = _select_axis(entry, shape[len(selections)], len(selections))
        selections.append(selection)
        if not selection.drops_axis:
            result_axis += 1
    return selections, new_axes


def result_shape(selections: List[AxisSelection], new_axes: List[int]) -> Tuple[int, ...]:
    shape = [len(s.cells) for s in selections if not s.drops_axis]
    for position in new_axes:
        shape.insert(position, 1)
    return tuple(shape)


def band_runs(bands: range) -> List[Tuple[int, int]]:
    """The selected bands in increasing order as runs (first, last) of consecutive bands."""
    ordered = sorted(bands)
    runs: List[Tuple[int, int]] = []
    for band in ordered:
        if runs and runs[-1][1] == band - 1:
            runs[-1] = (runs[-1][0], band)
        else:
            runs.append((band, band))
    return runs


def requested_bands(bands, nz: int) -> List[int]:
    """Bands given as None (all), an int (negative counts from the end), a slice or any iterable
    of ints, as the list of band numbers in the order asked for. A band outside the structure
    raises IndexError."""
    if bands is None:
        return list(range(nz))
    if isinstance(bands, slice):
        return list(range(*bands.indices(nz)))
    if isinstance(bands, numbers.Integral):
        bands = [bands]
    wanted = []
    for band in bands:
        if not isinstance(band, numbers.Integral) or isinstance(band, bool):
            raise TypeError(f"a band is an integer, got {type(band).__name__}")
        band = int(band)
        if band < -nz or band >= nz:
            raise IndexError(f"band {band} is out of range for a structure of {nz} bands")
        wanted.append(band + nz if band < 0 else band)
    return wanted


def normalise_bands(bands, nz: int) -> List[int]:
    """The bands asked for (as requested_bands takes them), sorted, without repeats."""
    return sorted(set(requested_bands(bands, nz)))
