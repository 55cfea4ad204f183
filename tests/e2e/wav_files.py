"""Our WAV files as the end-to-end tests see them: mono 16 kHz 16-bit PCM
behind a 44-byte header (src/audio/wav.h), made and read byte by byte."""

import struct

HEADER_BYTES = 44
BYTES_PER_SECOND = 32000
# Everything between the RIFF size and the data size.
_FIXED = b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, 16000, BYTES_PER_SECOND, 2, 16) + b"data"


def header(data_bytes):
    """The header for `data_bytes` bytes of samples."""
    return b"RIFF" + struct.pack("<I", 36 + data_bytes) + _FIXED + struct.pack("<I", data_bytes)


def state(path):
    """(header agrees with the file's length, samples it declares, what was found)."""
    with open(path, "rb") as file:
        data = file.read()
    if len(data) < HEADER_BYTES or data[:4] != b"RIFF" or data[8:40] != _FIXED:
        return False, 0, f"no header in {len(data)} bytes"
    riff, = struct.unpack("<I", data[4:8])
    size, = struct.unpack("<I", data[40:44])
    return riff == 36 + size and len(data) == HEADER_BYTES + size, size // 2, f"riff {riff} data {size} length {len(data)}"


def seconds(path):
    """Whole seconds of audio the header declares."""
    with open(path, "rb") as file:
        head = file.read(HEADER_BYTES)
    data, = struct.unpack("<I", head[40:44])
    return data // BYTES_PER_SECOND


def samples(path):
    """The samples after the header."""
    with open(path, "rb") as file:
        data = file.read()[HEADER_BYTES:]
    return struct.unpack(f"<{len(data) // 2}h", data[: len(data) // 2 * 2])


def loudest(path):
    """The largest absolute sample after the header."""
    return max((abs(s) for s in samples(path)), default=0)


def rms(path):
    """The root mean square of the samples after the header (0 for none)."""
    found = samples(path)
    return (sum(s * s for s in found) / len(found)) ** 0.5 if found else 0.0
