"""A sound server's recording against `zimla render` of the same song: the two
raw files of 44,100 Hz 16-bit stereo, and how far they agree."""

import re

FRAME, SECOND = 4, 176400
ZEROS = re.compile(b'\0*')
WINDOW = 1024 * FRAME  # recorded bytes that place the recording in the render


def load(recorded_name, rendered_name):
    """The recording, cut to whole frames, and the render."""
    recorded, rendered = (open(name, 'rb').read() for name in (recorded_name, rendered_name))
    return recorded[:len(recorded) // FRAME * FRAME], rendered


def equal_run(recorded, at, rendered, offset):
    """Bytes, in whole frames, from which on the recording at byte at equals
    the render at offset."""
    length = min(len(recorded) - at, len(rendered) - offset)
    same, step = 0, 1 << 16
    while same < length:
        size = min(step, length - same)
        if recorded[at + same:at + same + size] == rendered[offset + same:offset + same + size]:
            same += size
        elif step > FRAME:
            step //= 2
        else:
            break
    return same // FRAME * FRAME


def silent_run(recorded, at):
    """Bytes of silent frames in the recording from byte at on (a frame-aligned
    byte): the zero bytes there, in whole frames."""
    return (ZEROS.match(recorded, at).end() - at) // FRAME * FRAME


def place(recorded, at, rendered, low):
    """The first frame-aligned offset in the render from low on, within a
    second, where the recorded bytes from at on are found; -1 if none."""
    window = recorded[at:at + WINDOW]
    found = rendered.find(window, low, low + SECOND + len(window))
    while found >= 0 and found % FRAME:
        found = rendered.find(window, found + 1, low + SECOND + len(window))
    return found


def follow(recorded, at, rendered, offset):
    """How far the recording from byte at is the render from offset on,
    except where the server ran dry (a loaded machine can keep the client
    from feeding it in time): it plays silence, then goes on where it stopped
    or, having dropped what came too late, a little further on. Sound that
    differs ends the comparison, and so does the end of playback. Returns the
    bytes matched, the gaps, the silent bytes inserted, the frames dropped
    and the recorded byte where the comparison ended."""
    matched, gaps, inserted, dropped = 0, 0, 0, 0
    while True:
        same = equal_run(recorded, at, rendered, offset)
        at, offset, matched = at + same, offset + same, matched + same
        gap = silent_run(recorded, at)
        if gap == 0 or len(recorded) - (at + gap) < WINDOW:
            break
        resumed = place(recorded, at + gap, rendered, offset)
        if resumed < 0:
            break
        gaps, inserted, dropped = gaps + 1, inserted + gap, dropped + (resumed - offset) // FRAME
        at, offset = at + gap, resumed
    return matched, gaps, inserted, dropped, at


def describe_gaps(gaps, inserted, dropped):
    return (f"{gaps} times the server ran dry ({inserted * 1000 // SECOND} ms of silence, "
            f"{dropped} frames dropped)")
