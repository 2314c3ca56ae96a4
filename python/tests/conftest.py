"""What the tests share: the project's build (ZIMLA_BUILD_DIR, by default
build/ beside python/), whose zimla command is the reference for the
module's bytes and whose demo song they play."""
import os
import subprocess
from pathlib import Path

import pytest

# Frames of the player's blocks at 44,100 Hz, which the command renders whole.
PLAYER_BLOCK = 884

BUILD = Path(os.environ.get("ZIMLA_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))


@pytest.fixture(scope="session")
def demo_song() -> Path:
    song = BUILD / "demo.xm"
    if not song.is_file():
        pytest.fail(f"no {song}: build the project first, or name the build in ZIMLA_BUILD_DIR")
    return song


@pytest.fixture(scope="session")
def tool_render():
    """`zimla render SONG -o - OPTIONS...`: raw little-endian samples, whole blocks."""

    def render(song, *options: str) -> bytes:
        command = [str(BUILD / "zimla"), "render", str(song), "-o", "-", *options]
        return subprocess.run(command, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout

    return render
