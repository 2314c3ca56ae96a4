"""A player's arrays are the zimla command's bytes in both sample types,
from every kind of source, however the calls split the stream."""
import itertools

import numpy as np
import pytest

import zimla
from conftest import PLAYER_BLOCK


@pytest.mark.parametrize(
    "mode, rate, dtype",
    [("compact", 44100, "int16"), ("full", 48000, "int16"), ("full", 22050, "float32"), ("compact", 96000, "float32")],
)
def test_the_stream_is_the_commands_bytes(demo_song, tool_render, mode, rate, dtype):
    options = ["--seconds", "2", "--rate", str(rate)] + ["--" + mode] + ["--float"] * (dtype == "float32")
    expected = tool_render(demo_song, *options)
    frames = len(expected) // (2 * np.dtype(dtype).itemsize)
    player = zimla.Player(demo_song, rate=rate, mode=mode, repeats=zimla.FOREVER)
    # Uneven pieces, crossing the player's blocks.
    pieces, done = [], 0
    for size in itertools.cycle([1, 883, 885, 4000, 7]):
        if done == frames:
            break
        pieces.append(player.render(min(size, frames - done), dtype))
        done += len(pieces[-1])
    rendered = np.concatenate(pieces)
    assert rendered.shape == (frames, 2)
    assert rendered.dtype == np.dtype(dtype)
    assert rendered.tobytes() == expected


def test_floats_convert_to_the_int16_stream_whichever_type_each_call_asks(demo_song):
    for mode in ("full", "compact"):
        ints = zimla.Player(demo_song, rate=48000, mode=mode).render(96000)
        floats = zimla.Player(demo_song, rate=48000, mode=mode).render(96000, dtype=np.float32)
        assert np.abs(floats).max() > 0.05
        # Times 32,768, halves to even, clamped: as the player converts.
        converted = np.clip(np.rint(floats.astype(np.float64) * 32768), -32768, 32767).astype(np.int16)
        np.testing.assert_array_equal(converted, ints)
        mixed = zimla.Player(demo_song, rate=48000, mode=mode)
        alternating = [mixed.render(1000, np.float32 if i % 2 else np.int16) for i in range(96)]
        np.testing.assert_array_equal(np.concatenate(alternating[0::2]), np.concatenate([ints[i : i + 1000] for i in range(0, 96000, 2000)]))
        np.testing.assert_array_equal(np.concatenate(alternating[1::2]), np.concatenate([floats[i : i + 1000] for i in range(1000, 96000, 2000)]))


def test_every_kind_of_source_plays_the_same(demo_song):
    data = demo_song.read_bytes()
    expected = zimla.Player(data).render(5000)
    for source in (str(demo_song), demo_song, bytearray(data), memoryview(data), np.frombuffer(data, np.uint8)):
        np.testing.assert_array_equal(zimla.Player(source).render(5000), expected, err_msg=type(source).__name__)
    with pytest.raises(BufferError):
        zimla.Player(memoryview(data)[::2])


def test_one_pass_by_default_then_nothing(demo_song, tool_render):
    player = zimla.Player(demo_song)  # one pass of the full mode at 44,100 Hz
    blocks = list(player)
    assert {len(block) for block in blocks[:-1]} == {4096}
    assert 0 < len(blocks[-1]) <= 4096
    rendered = np.concatenate(blocks)
    assert len(rendered) == round(player.duration * 44100)
    assert player.render(100).shape == (0, 2)
    assert list(player.blocks(frames=10)) == []
    # The command renders whole blocks: its pass ends with the rest of the last.
    expected = tool_render(demo_song, "--full", "--loops", "1")
    assert 0 <= len(expected) // 4 - len(rendered) < PLAYER_BLOCK
    assert expected[: rendered.nbytes] == rendered.tobytes()


def test_render_into_fills_the_callers_buffer(demo_song):
    expected = zimla.Player(demo_song).render(3000, dtype=np.float32)
    player = zimla.Player(demo_song)
    frames, flat = np.zeros((1000, 2), np.float32), np.zeros(4001, np.float32)
    assert player.render_into(frames) == 1000
    assert player.render_into(flat) == 2000  # two samples a frame
    assert flat[-1] == 0
    np.testing.assert_array_equal(np.concatenate([frames, flat[:4000].reshape(-1, 2)]), expected)
    assert player.render_into(np.zeros((0, 2), np.int16)) == 0
    for wrong in (np.zeros((8, 2), np.int32), np.zeros((8, 2), ">i2"), np.zeros((8, 2), np.float64)):
        with pytest.raises(TypeError):
            player.render_into(wrong)
    readonly = np.zeros((8, 2), np.int16)
    readonly.flags.writeable = False
    for unusable in (np.zeros((8, 4), np.int16)[:, :2], readonly, b"\0" * 32):
        with pytest.raises((BufferError, ValueError, TypeError)):
            player.render_into(unusable)
