"""The controls: a pass's length and restart, exact seeks, repeats, mutes,
queued jumps, the state and the cells."""
import re
import subprocess

import numpy as np
import pytest

import zimla
from conftest import BUILD, PLAYER_BLOCK


@pytest.mark.parametrize("mode, rate", [("full", 44100), ("compact", 48000), ("full", 8000)])
def test_duration_is_the_frames_one_pass_renders(demo_song, mode, rate):
    player = zimla.Player(demo_song, rate=rate, mode=mode)
    frames = sum(len(block) for block in player.blocks(frames=10000))
    assert frames == round(player.duration * rate)


def test_restart_is_where_the_command_says_the_song_repeats_from(demo_song):
    info = subprocess.run([str(BUILD / "zimla"), "info", str(demo_song)], check=True, capture_output=True, text=True)
    order = int(re.search(r"then the song repeats from order (\d+)", info.stdout).group(1))
    assert zimla.Player(demo_song, mode="compact").restart == zimla.Position(order, 0)


def test_a_seek_to_a_time_gives_the_stream_from_that_frame(demo_song):
    rate = 22050
    stream = zimla.Player(demo_song, rate=rate, repeats=zimla.FOREVER).render(50 * rate)
    player = zimla.Player(demo_song, rate=rate, repeats=zimla.FOREVER)
    for seconds in (12.3456, 3.0, 44.0, 0.0):  # on, back, past the first pass, to the start
        assert player.seek(seconds) is True
        start = round(seconds * rate)
        np.testing.assert_array_equal(player.render(rate), stream[start : start + rate], err_msg=str(seconds))


def test_a_seek_past_the_end_says_so_and_nothing_plays(demo_song):
    player = zimla.Player(demo_song)
    assert player.seek(player.duration + 1) is False
    assert len(player.render(1000)) == 0
    with pytest.raises(ValueError):
        player.seek(-1.0)
    with pytest.raises(TypeError):
        player.seek()
    with pytest.raises(TypeError):
        player.seek(1.0, order=0)


def test_a_seek_to_a_row_lands_on_it(demo_song):
    player = zimla.Player(demo_song, mode="compact")
    for order, row in ((2, 0), (0, 16), (1, 5)):
        assert player.seek(order=order, row=row) is True
        state = player.state
        assert (state.order, state.row) == (order, row)
    for order, row in ((99, 0), (0, 9999), (-1, 0), (0, -1)):
        with pytest.raises(ValueError):
            player.seek(order=order, row=row)


def test_the_channels_rendered_each_alone_add_up_to_the_mix(demo_song):
    frames = 3 * 44100
    mix = zimla.Player(demo_song).render(frames, np.float32)
    channels = len(zimla.Player(demo_song).state.channels)
    alone = []
    for heard in range(channels):
        player = zimla.Player(demo_song)
        for channel in range(channels):
            player.mute(channel, channel != heard)
        alone.append(player.render(frames, np.float32).astype(np.float64))
    assert sum(np.abs(a).max() > 0.01 for a in alone) >= 4
    np.testing.assert_allclose(sum(alone), mix, rtol=0, atol=1e-6)
    for channel in (-1, zimla._native.CHANNELS):
        with pytest.raises(ValueError):
            player.mute(channel)


def test_a_muted_channel_heard_again_before_any_frame_changes_nothing(demo_song):
    expected = zimla.Player(demo_song).render(20000)
    player = zimla.Player(demo_song)
    player.mute(3)
    player.mute(3, muted=False)
    np.testing.assert_array_equal(player.render(20000), expected)


def test_set_repeats_ends_with_the_pass_or_plays_on_after_the_end(demo_song):
    player = zimla.Player(demo_song, repeats=zimla.FOREVER)
    pass_frames = round(player.duration * 44100)
    player.render(10000)
    player.set_repeats(0)
    assert 10000 + sum(len(block) for block in player) == pass_frames
    player.set_repeats(1)
    assert len(player.render(5000)) == 5000
    with pytest.raises(zimla.Error):
        player.set_repeats(-2)


def test_a_queued_jump_shows_in_the_state_until_dropped(demo_song):
    player = zimla.Player(demo_song)
    player.render(3000)
    assert player.state.queued_order is None
    player.queue(3, when="pattern_end")
    assert player.state.queued_order is None  # the state is published after a block
    player.render(1000)
    assert player.state.queued_order == 3
    player.queue(None)
    player.render(1000)
    assert player.state.queued_order is None
    for order, when in ((99, "next_row"), (-1, "next_row"), (0, "later")):
        with pytest.raises(ValueError):
            player.queue(order, when)


def test_the_state_names_the_cells_of_the_row_heard(demo_song):
    player = zimla.Player(demo_song)
    notes = 0
    for rendered in range(3000, 300001, 3000):
        player.render(3000)
        state = player.state
        assert len(state.channels) == 8  # the demo song's channels
        assert (state.order, state.row) == player.position
        # The end of the block that holds the last frame.
        assert rendered <= round(state.seconds * 44100) < rendered + PLAYER_BLOCK
        for channel, heard in enumerate(state.channels):
            assert heard.note == player.cell(state.pattern, state.row, channel).note
            notes += heard.note != 0
    assert notes > 20
    for pattern, row, channel in ((99, 0, 0), (0, 9999, 0), (0, 0, 8), (-1, 0, 0)):
        with pytest.raises(IndexError):
            player.cell(pattern, row, channel)


def test_sound_options_match_the_command_and_refuse_what_is_out_of_range(demo_song, tmp_path):
    out = tmp_path / "sinc.raw"
    subprocess.run([str(BUILD / "zimla"), "render", str(demo_song), "--blocks", "20", "--separation", "50",
                    "--interpolation", "sinc", "-o", str(out)], check=True, capture_output=True)
    player = zimla.Player(demo_song, separation=50, interpolation="sinc")
    assert player.render(20 * PLAYER_BLOCK).tobytes() == out.read_bytes()
    for settings in ({"separation": 201}, {"separation": -1}, {"interpolation": "nearest"}):
        with pytest.raises(zimla.Error):
            zimla.Player(demo_song, **settings)
