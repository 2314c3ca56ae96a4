"""A sound server's recording against `zimla render` of the same song: the two
raw files of 44,100 Hz 16-bit stereo, and how far they agree."""

FRAME, SECOND = 4, 176400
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
