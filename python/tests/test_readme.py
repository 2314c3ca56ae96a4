"""The README's Python example runs as it stands, on the demo song."""
import re
import shutil
import subprocess
import sys
import wave
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"


def test_the_readmes_example_runs(demo_song, tmp_path):
    section = README.read_text().split("\n## Python\n", 1)[1]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    shutil.copy(demo_song, tmp_path / "song.xm")
    ran = subprocess.run([sys.executable, "-c", example], cwd=tmp_path, capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    assert re.fullmatch(r"\d+\.\d s a pass\n", ran.stdout)
    with wave.open(str(tmp_path / "song.wav")) as written:
        assert written.getnframes() == 30 * 44100
