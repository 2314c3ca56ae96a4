"""What a player refuses raises zimla.Error with the library's reason and
code; misuse raises Python's own exceptions."""
import numpy as np
import pytest

import zimla


@pytest.mark.parametrize(
    "what, source, settings, code",
    [
        ("another format", b"not a song", {}, zimla.ERROR_NOT_XM),
        ("no bytes", b"", {}, zimla.ERROR_NOT_XM),
        ("cut in the header", "cut", {}, zimla.ERROR_CUT_SHORT),
        ("rate below 8000", "song", {"rate": 7999}, zimla.ERROR_SETTINGS),
        ("rate above 192000", "song", {"rate": 192001}, zimla.ERROR_SETTINGS),
        ("rate beyond 32 bits", "song", {"rate": 2**40}, zimla.ERROR_SETTINGS),
        ("unknown mode", "song", {"mode": "loud"}, zimla.ERROR_SETTINGS),
        ("repeats below -1", "song", {"repeats": -2}, zimla.ERROR_SETTINGS),
        ("repeats beyond 32 bits", "song", {"repeats": 2**31}, zimla.ERROR_SETTINGS),
    ],
)
def test_refusals_raise_the_reason_and_the_code(demo_song, what, source, settings, code):
    image = demo_song.read_bytes()
    source = {"song": image, "cut": image[:40]}.get(source, source)
    with pytest.raises(zimla.Error) as raised:
        zimla.Player(source, **settings)
    error = raised.value
    assert isinstance(error, ValueError)
    assert error.code == code
    assert str(error) == f"{error.reason} (zimla error {code})"


def test_each_code_has_its_own_reason():
    codes = [zimla.ERROR_NOT_XM, zimla.ERROR_CUT_SHORT, zimla.ERROR_OUT_OF_RANGE, zimla.ERROR_NO_MEMORY,
             zimla.ERROR_SETTINGS, zimla.ERROR_TOO_LARGE]
    reasons = [zimla.Error(code).reason for code in codes]
    assert len(set(reasons)) == len(codes)
    assert all(reason and "\n" not in reason for reason in reasons)


def test_misuse_raises_pythons_own_exceptions(demo_song, tmp_path):
    with pytest.raises(FileNotFoundError):
        zimla.Player(tmp_path / "missing.xm")
    with pytest.raises(TypeError):
        zimla.Player(demo_song, rate=44100.0)
    player = zimla.Player(demo_song)
    for dtype in ("int32", np.float64, "uint8"):
        with pytest.raises(TypeError):
            player.render(10, dtype=dtype)
    for frames in (-1, 2**31):
        with pytest.raises(ValueError):
            player.render(frames)
    with pytest.raises(ValueError):
        player.blocks(frames=0)


def test_a_closed_player_refuses_everything(demo_song):
    with zimla.Player(demo_song) as player:
        assert not player.closed
        player.render(100)
    assert player.closed
    player.close()  # again: nothing
    calls = [
        lambda: player.render(10),
        lambda: player.render_into(np.zeros((10, 2), np.int16)),
        lambda: player.position,
        lambda: player.state,
        lambda: player.duration,
        lambda: player.restart,
        lambda: player.seek(1.0),
        lambda: player.seek(order=0),
        lambda: player.set_repeats(0),
        lambda: player.mute(0),
        lambda: player.queue(0),
        lambda: player.cell(0, 0, 0),
    ]
    for call in calls:
        with pytest.raises(ValueError, match="closed"):
            call()
