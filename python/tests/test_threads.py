"""Players on several Python threads: each gives its lone stream, renders
with the GIL released, and one player's calls from two threads take turns."""
import threading

import numpy as np

import zimla

SETTINGS = [(44100, "full"), (48000, "compact"), (22050, "full"), (96000, "compact")]


def run_threads(target, count):
    threads = [threading.Thread(target=target, args=(t,)) for t in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def test_many_players_at_once_give_their_lone_streams(demo_song):
    image = demo_song.read_bytes()
    settings = [SETTINGS[t % 4] for t in range(8)]
    expected = [zimla.Player(image, rate=rate, mode=mode, repeats=zimla.FOREVER).render(5 * rate) for rate, mode in settings]
    rendered = [None] * len(settings)

    def render(t):
        rate, mode = settings[t]
        with zimla.Player(image, rate=rate, mode=mode, repeats=zimla.FOREVER) as player:
            rendered[t] = np.concatenate([player.render(1000) for _ in range(0, 5 * rate, 1000)])[: 5 * rate]

    run_threads(render, len(settings))
    for t, (got, want) in enumerate(zip(rendered, expected)):
        np.testing.assert_array_equal(got, want, err_msg=f"thread {t}")


def test_other_threads_run_while_a_player_works(demo_song):
    # An hour's seek runs the song's clock for an hour's blocks; with the GIL
    # held this thread could read no position but the first and the last.
    player = zimla.Player(demo_song, repeats=zimla.FOREVER)
    seeker = threading.Thread(target=player.seek, args=(3600.0,))
    positions = set()
    seeker.start()
    while seeker.is_alive():
        positions.add(player.position)
    seeker.join()
    assert len(positions) > 10


def test_two_threads_on_one_player_take_turns(demo_song):
    player = zimla.Player(demo_song, rate=48000)
    pass_frames = round(player.duration * 48000)
    counts = [0, 0]

    def render(t):
        for block in player.blocks(frames=1000, dtype=np.float32 if t else np.int16):
            counts[t] += len(block)

    run_threads(render, 2)
    assert sum(counts) == pass_frames


def test_a_close_waits_for_a_render_on_another_thread_and_ends_the_next(demo_song):
    player = zimla.Player(demo_song, repeats=zimla.FOREVER)
    rendered, ended = threading.Event(), []

    def render(_):
        try:
            while True:
                player.render(20000)
                rendered.set()
        except ValueError as error:
            ended.append(str(error))

    thread = threading.Thread(target=render, args=(0,))
    thread.start()
    rendered.wait()
    player.close()
    thread.join()
    assert ended == ["the player is closed"]
