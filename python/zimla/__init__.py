"""zimla: XM songs rendered into NumPy arrays.

    import zimla

    with zimla.Player("song.xm", rate=48000) as player:
        frames = player.render(48000, dtype="float32")  # one second, shape (48000, 2)

    zimla.render_file("song.xm", "song.wav")

A player renders its song's frames, interleaved stereo, as int16 samples or
as float32 ones (the mix before its 16-bit conversion, 1.0 at full scale,
not clipped). Players are independent and render with the GIL released, so
players on several threads render at once; one player's calls take turns.
"""

from __future__ import annotations

import math
import operator
import os
import struct
from dataclasses import dataclass
from typing import Iterator, NamedTuple, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

from . import _native

__all__ = [
    "Cell",
    "ChannelState",
    "Error",
    "FOREVER",
    "Player",
    "Position",
    "State",
    "render_file",
    "ERROR_NOT_XM",
    "ERROR_CUT_SHORT",
    "ERROR_OUT_OF_RANGE",
    "ERROR_NO_MEMORY",
    "ERROR_SETTINGS",
    "ERROR_TOO_LARGE",
]

ERROR_NOT_XM: int = _native.ERROR_NOT_XM
ERROR_CUT_SHORT: int = _native.ERROR_CUT_SHORT
ERROR_OUT_OF_RANGE: int = _native.ERROR_OUT_OF_RANGE
ERROR_NO_MEMORY: int = _native.ERROR_NO_MEMORY
ERROR_SETTINGS: int = _native.ERROR_SETTINGS
ERROR_TOO_LARGE: int = _native.ERROR_TOO_LARGE

#: ``repeats`` of a player whose song repeats without end.
FOREVER = -1

_MODES = {"full": _native.FULL, "compact": _native.COMPACT}
_INTERPOLATIONS = {"linear": _native.LINEAR, "cubic": _native.CUBIC, "sinc": _native.SINC}
_WHEN = {"next_row": _native.NEXT_ROW, "pattern_end": _native.PATTERN_END}
_SAMPLE_TYPES = (np.dtype(np.int16), np.dtype(np.float32))
_INT32 = range(-(2**31), 2**31)
# Frames of the blocks that iterating and render_file take.
_BLOCK_FRAMES = 4096

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, np.ndarray]
DTypeLike = npt.DTypeLike


class Error(ValueError):
    """A song the player cannot open, or a setting out of its range.

    ``code`` is one of the ``ERROR_`` codes, ``reason`` its line of text.
    """

    code: int
    reason: str

    def __init__(self, code: int) -> None:
        self.code = code
        self.reason = _native.error_text(code)
        super().__init__(f"{self.reason} (zimla error {code})")


class Position(NamedTuple):
    """An order of the song and a row of its pattern."""

    order: int
    row: int


class ChannelState(NamedTuple):
    """A channel as heard: the cell's note on the row (1 to 96, 97 key-off,
    0 none) and instrument (0 none), the level (0 to 64 at the song's full
    volume) and the panning (0 fully left to 255 fully right)."""

    note: int
    instrument: int
    volume: int
    panning: int


@dataclass(frozen=True)
class State:
    """What is heard at the end of the block that holds the last frame
    rendered; ``seconds`` is the stream's time there, ``queued_order`` the
    jump ``queue`` queued (None: none), ``channels`` one entry for each
    channel the song plays."""

    order: int
    pattern: int
    row: int
    tick: int
    speed: int
    bpm: int
    queued_order: Optional[int]
    seconds: float
    channels: Tuple[ChannelState, ...]


class Cell(NamedTuple):
    """A pattern's cell as the song holds it."""

    note: int
    instrument: int
    volume: int
    effect: int
    parameter: int


def _setting(value: int) -> int:
    value = operator.index(value)
    if value not in _INT32:
        raise Error(ERROR_SETTINGS)
    return value


def _sample_type(dtype: DTypeLike) -> np.dtype:
    sample = np.dtype(dtype)
    if sample not in _SAMPLE_TYPES:
        raise TypeError(f"dtype must be int16 or float32, not {sample}")
    return sample


class Player:
    """One song's player.

    ``source`` is the song: a path (``str`` or ``os.PathLike``), or its
    bytes in any object with a buffer (``bytes``, ``bytearray``,
    ``memoryview``, a NumPy array), read while the player opens only.
    ``rate`` is in frames per second (8000 to 192000); ``mode`` is
    ``"full"``, every XM command as Fasttracker 2 plays it, or
    ``"compact"``, the player's compact command set; ``repeats`` counts
    the passes after the first (``FOREVER``: without end); ``separation``
    is the stereo separation in percent (0 mono, 100 as written, up to
    200) and ``interpolation`` ``"linear"`` (as the tracker), ``"cubic"`` or
    ``"sinc"``.

    Raises ``Error`` when the song cannot be played or a setting is out of
    range, and ``OSError`` when the file cannot be read. ``rate`` and
    ``mode`` stay readable as attributes.
    """

    def __init__(self, source: Source, rate: int = 44100, mode: str = "full", repeats: int = 0,
                 separation: int = 100, interpolation: str = "linear") -> None:
        self._handle: Optional[_native.Handle] = None
        if mode not in _MODES:
            raise Error(ERROR_SETTINGS)
        if isinstance(source, (str, os.PathLike)):
            with open(source, "rb") as file:
                source = file.read()
        handle, error = _native.open(source, _setting(rate), _MODES[mode], _setting(repeats))
        if handle is None:
            raise Error(error)
        self._handle = handle
        try:
            self.set_separation(separation)
            self.set_interpolation(interpolation)
        except Error:
            self.close()
            raise
        self.rate: int = rate
        self.mode: str = mode

    def render(self, frames: int, dtype: DTypeLike = "int16") -> np.ndarray:
        """The next ``frames`` frames, as an array of shape (frames written, 2).

        Fewer frames than asked come once the last pass ends, then none.
        However the calls are split, and whichever type each asks for, the
        stream is the same.
        """
        frames = operator.index(frames)
        if not 0 <= frames < 2**31:
            raise ValueError(f"frames must be from 0 to {2**31 - 1}, not {frames}")
        out = np.empty((frames, 2), _sample_type(dtype))
        written = self.render_into(out)
        return out if written == frames else out[:written].copy()

    def render_into(self, out: np.ndarray) -> int:
        """Renders into ``out`` and returns the frames written.

        ``out`` is a writable C-contiguous array (or other buffer) of int16
        or float32 samples, interleaved stereo: of shape (frames, 2), or
        flat with two samples a frame. Nothing is allocated, so an audio
        callback may render straight into the buffer it is handed.
        """
        return self._open_handle().render_into(out)

    def blocks(self, frames: int = _BLOCK_FRAMES, dtype: DTypeLike = "int16") -> Iterator[np.ndarray]:
        """The song in blocks of ``frames`` frames until the last pass ends
        (the last block may be shorter); without end for ``FOREVER``."""
        if not 0 < operator.index(frames) < 2**31:
            raise ValueError(f"blocks take 1 to {2**31 - 1} frames, not {frames}")
        sample = _sample_type(dtype)

        def rendered() -> Iterator[np.ndarray]:
            while len(block := self.render(frames, sample)) > 0:
                yield block

        return rendered()

    def __iter__(self) -> Iterator[np.ndarray]:
        """The song in int16 blocks of 4,096 frames, as ``blocks()``."""
        return self.blocks()

    @property
    def position(self) -> Position:
        """The order and row the frames rendered last have reached: the
        song's position at the end of the player's block that holds the last
        frame written, (0, 0) before the first. May be read from another
        thread while the player renders."""
        return Position(*self._open_handle().position())

    @property
    def duration(self) -> Optional[float]:
        """Seconds of one pass, exact to the frame, as a player opened with
        ``repeats=0`` renders; None for a pass that does not end within an
        hour (an endless pattern loop)."""
        seconds = self._open_handle().duration()
        return None if seconds < 0 else seconds

    @property
    def restart(self) -> Position:
        """Where the song goes on after a pass: the order and row its next
        pass starts at."""
        return Position(*self._open_handle().restart())

    def seek(self, seconds: Optional[float] = None, *, order: Optional[int] = None, row: int = 0) -> bool:
        """Moves playback, by time or to a row.

        ``seek(seconds)``: the next frame rendered is frame
        round(seconds x rate) of the stream from the start, every voice as
        it would be there. Returns False when that lies past the end of the
        last pass: nothing more plays.

        ``seek(order=, row=)``: to the time the first pass first reaches
        ``row`` of order position ``order``; a row it never reaches plays
        from there on silent channels. Returns True.

        Raises ValueError for a time below 0 or an order or row the song
        does not have.
        """
        handle = self._open_handle()
        if (seconds is None) == (order is None):
            raise TypeError("seek takes seconds, or order and row")
        if seconds is not None:
            if not seconds >= 0:
                raise ValueError(f"seconds must be 0 or more, not {seconds}")
            return bool(handle.seek_time(seconds))
        order, row = operator.index(order), operator.index(row)
        if order not in _INT32 or row not in _INT32 or not handle.seek_order(order, row):
            raise ValueError(f"the song has no order {order}, row {row}")
        return True

    def set_repeats(self, repeats: int) -> None:
        """The passes to play after the current one: 0 ends with it,
        ``FOREVER`` repeats without end. A player whose last pass had ended
        plays on."""
        repeats = _setting(repeats)
        if repeats < FOREVER:
            raise Error(ERROR_SETTINGS)
        self._open_handle().set_repeats(repeats)

    def set_separation(self, percent: int) -> None:
        """The stereo separation in percent: 0 plays every channel in the
        centre, 100 as the song pans, 200 twice as far from the centre.
        Heard from the next tick on."""
        if self._open_handle().set_separation(_setting(percent)) != 0:
            raise Error(ERROR_SETTINGS)

    def set_interpolation(self, kind: str) -> None:
        """How samples are read between their values from the next block
        on: ``"linear"``, as the tracker, ``"cubic"`` or ``"sinc"``."""
        if kind not in _INTERPOLATIONS:
            raise Error(ERROR_SETTINGS)
        self._open_handle().set_interpolation(_INTERPOLATIONS[kind])

    def mute(self, channel: int, muted: bool = True) -> None:
        """Silences channel ``channel`` (0 to 31), or with ``muted=False``
        lets it be heard again; a muted channel plays on unheard, so that it
        comes back where the song is."""
        channel = operator.index(channel)
        if channel not in range(_native.CHANNELS):
            raise ValueError(f"channel must be from 0 to {_native.CHANNELS - 1}, not {channel}")
        self._open_handle().mute(channel, bool(muted))

    def queue(self, order: Optional[int], when: str = "next_row") -> None:
        """Queues a jump to the first row of order position ``order``, taken
        as a pattern jump at the next row (``"next_row"``) or where the
        current pattern ends (``"pattern_end"``), the voices sounding on.
        One at a time: the last call wins, and ``None`` drops it."""
        if when not in _WHEN:
            raise ValueError(f"when must be 'next_row' or 'pattern_end', not {when!r}")
        wanted = -1 if order is None else operator.index(order)
        if wanted not in _INT32 or (order is not None and wanted < 0) or not self._open_handle().queue_order(
            wanted, _WHEN[when]
        ):
            raise ValueError(f"the song has no order {order}")

    @property
    def state(self) -> State:
        """The state heard; may be read from another thread while the
        player renders."""
        *fields, queued, seconds, channels = self._open_handle().state()
        return State(*fields, None if queued < 0 else queued, seconds, tuple(ChannelState(*c) for c in channels))

    def cell(self, pattern: int, row: int, channel: int) -> Cell:
        """Row ``row``, channel ``channel`` of pattern ``pattern``; raises
        IndexError where the song has no such cell."""
        pattern, row, channel = operator.index(pattern), operator.index(row), operator.index(channel)
        found = None
        if all(value in _INT32 for value in (pattern, row, channel)):
            found = self._open_handle().cell(pattern, row, channel)
        if found is None:
            raise IndexError(f"the song has no cell at pattern {pattern}, row {row}, channel {channel}")
        return Cell(*found)

    def close(self) -> None:
        """Releases the player and its song; waits for a render under way on
        another thread. Closing again does nothing."""
        if self._handle is not None:
            self._handle.close()

    @property
    def closed(self) -> bool:
        return self._handle is None or self._handle.closed

    def __enter__(self) -> Player:
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def _open_handle(self) -> _native.Handle:
        if self._handle is None:
            raise ValueError("the player is closed")
        return self._handle


def _wav_header(frames: int, rate: int, sample: np.dtype) -> bytes:
    """The header of a WAV file of stereo frames: PCM 16-bit in the
    canonical 44 bytes, or IEEE float 32-bit (format 3) with its format
    record's extension size and a fact chunk, as readers of float files
    expect."""
    is_float = sample.kind == "f"
    header_bytes = 58 if is_float else 44
    frame_bytes = 2 * sample.itemsize
    data_bytes = frames * frame_bytes
    if data_bytes > 0xFFFFFFFF - (header_bytes - 8):
        raise ValueError("too long for a WAV file, whose sizes are 32-bit")
    form = struct.pack("<HHIIHH", 3 if is_float else 1, 2, rate, rate * frame_bytes, frame_bytes, 8 * sample.itemsize)
    if is_float:
        form += struct.pack("<H", 0)  # no extension
    header = b"RIFF" + struct.pack("<I", header_bytes - 8 + data_bytes) + b"WAVE" + b"fmt " + struct.pack("<I", len(form)) + form
    if is_float:
        header += b"fact" + struct.pack("<II", 4, frames)
    return header + b"data" + struct.pack("<I", data_bytes)


def render_file(
    path: Source,
    out_wav: Union[str, "os.PathLike[str]"],
    seconds: Optional[float] = None,
    rate: int = 44100,
    mode: str = "full",
    dtype: DTypeLike = "int16",
) -> int:
    """Renders a song (a path or its bytes, as ``Player`` takes) into a WAV
    file and returns the frames written.

    Without ``seconds`` the file holds one pass of the song (ValueError for
    a pass that does not end within an hour); with it, round(seconds x rate)
    frames of the song repeating as it goes on after each pass. ``dtype``
    int16 writes 16-bit PCM, float32 32-bit floats (format 3).
    """
    sample = _sample_type(dtype)
    if seconds is not None and not (math.isfinite(seconds) and seconds >= 0):
        raise ValueError(f"seconds must be a length of 0 or more, not {seconds}")
    with Player(path, rate, mode, 0 if seconds is None else FOREVER) as player:
        if seconds is None:
            seconds = player.duration
            if seconds is None:
                raise ValueError("the song's pass does not end within an hour: give seconds")
        frames = round(seconds * rate)
        header = _wav_header(frames, rate, sample)
        little = sample.newbyteorder("<")
        with open(out_wav, "wb") as out:
            out.write(header)
            for written in range(0, frames, _BLOCK_FRAMES):
                block = player.render(min(_BLOCK_FRAMES, frames - written), sample)
                out.write(block.astype(little, copy=False).tobytes())
    return frames
