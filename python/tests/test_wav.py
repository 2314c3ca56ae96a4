"""render_file writes the WAV files the zimla command writes."""
import subprocess
import wave

import numpy as np
import pytest

import zimla
from conftest import BUILD, PLAYER_BLOCK


@pytest.mark.parametrize("dtype, options", [("int16", []), ("float32", ["--float"])])
def test_a_file_is_the_commands_byte_for_byte(demo_song, tmp_path, dtype, options):
    rate, blocks = 48000, 150
    seconds = blocks * PLAYER_BLOCK / rate  # whole blocks, as the command renders
    expected = tmp_path / "command.wav"
    subprocess.run([str(BUILD / "zimla"), "render", str(demo_song), "-o", str(expected), "--full", "--rate", str(rate),
                    "--blocks", str(blocks), *options], check=True, capture_output=True)
    written = tmp_path / "module.wav"
    assert zimla.render_file(demo_song, written, seconds=seconds, rate=rate, dtype=dtype) == blocks * PLAYER_BLOCK
    assert written.read_bytes() == expected.read_bytes()


def test_without_seconds_a_file_holds_one_pass(demo_song, tmp_path):
    out = tmp_path / "pass.wav"
    frames = zimla.render_file(demo_song, out, rate=22050, mode="compact")
    expected = np.concatenate(list(zimla.Player(demo_song, rate=22050, mode="compact")))
    assert frames == len(expected)
    with wave.open(str(out)) as read:
        assert (read.getnchannels(), read.getsampwidth(), read.getframerate(), read.getnframes()) == (2, 2, 22050, frames)
        assert read.readframes(frames) == expected.tobytes()


def test_refusals_come_before_the_file(demo_song, tmp_path):
    out = tmp_path / "never.wav"
    for seconds in (-1.0, float("nan"), float("inf")):
        with pytest.raises(ValueError):
            zimla.render_file(demo_song, out, seconds=seconds)
    # 32-bit floats at 192,000 Hz pass 4 GB in about 2,800 s.
    with pytest.raises(ValueError, match="WAV"):
        zimla.render_file(demo_song, out, seconds=3000, rate=192000, dtype="float32")
    with pytest.raises(zimla.Error):
        zimla.render_file(b"not a song", out)
    assert not out.exists()
