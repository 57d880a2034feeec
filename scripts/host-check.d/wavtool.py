#!/usr/bin/env python3
"""Float WAV helpers for the host checks (no third-party modules).

    wavtool.py signal OUT RATE SECONDS [CHANNELS]   a test signal: tone bursts from -30 to 0 dBFS
    wavtool.py widen IN OUT CHANNELS                 the same audio with silent channels added
    wavtool.py difference A B [CHANNELS]             the largest difference of the first CHANNELS
                                                     channels (all by default), over A's length
    wavtool.py aligned A B SHIFT                     the same for B delayed by the shift of 0 to
                                                     SHIFT frames that fits best, and that shift
    wavtool.py info IN                               channels, rate and frames
"""

import math
import struct
import sys


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        raise SystemExit(f"{path}: not a WAV file")
    fmt = None
    samples = None
    pos = 12
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate = struct.unpack_from("<HHI", body)
            bits = struct.unpack_from("<H", body, 14)[0]
            if tag == 0xFFFE:
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif chunk == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise SystemExit(f"{path}: no fmt or data chunk")
    tag, channels, rate, bits = fmt
    if tag == 3 and bits == 32:
        values = struct.unpack(f"<{len(samples) // 4}f", samples[:len(samples) // 4 * 4])
    elif tag == 3 and bits == 64:
        values = struct.unpack(f"<{len(samples) // 8}d", samples[:len(samples) // 8 * 8])
    elif tag == 1 and bits == 16:
        values = [v / 32768.0 for v in struct.unpack(f"<{len(samples) // 2}h", samples[:len(samples) // 2 * 2])]
    elif tag == 1 and bits == 32:
        values = [v / 2147483648.0 for v in struct.unpack(f"<{len(samples) // 4}i", samples[:len(samples) // 4 * 4])]
    else:
        raise SystemExit(f"{path}: format {tag} with {bits} bits is not read here")
    frames = len(values) // channels
    return rate, [list(values[c::channels][:frames]) for c in range(channels)]


def write(path, rate, channels):
    frames = len(channels[0])
    interleaved = [channels[c][i] for i in range(frames) for c in range(len(channels))]
    body = struct.pack(f"<{len(interleaved)}f", *interleaved)
    fmt = struct.pack("<HHIIHH", 3, len(channels), rate, rate * 4 * len(channels), 4 * len(channels), 32)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"data" + struct.pack("<I", len(body)) + body)


def signal(rate, seconds, channels):
    """Bursts of a two-tone signal, a fifth of a second each, stepping from -30 to 0 dBFS and
    back with short gaps: attack and release both show, and the curve is crossed everywhere."""
    frames = int(rate * seconds)
    levels = [-30, -18, -6, 0, -12, -24]
    burst = rate // 5
    out = [[0.0] * frames for _ in range(channels)]
    for i in range(frames):
        step = i // burst
        inBurst = (i % burst) < burst * 4 // 5
        gain = 10 ** (levels[step % len(levels)] / 20) if inBurst else 0.0
        t = i / rate
        for c in range(channels):
            f = 220.0 * (1 + c * 0.5)
            out[c][i] = gain * (0.6 * math.sin(2 * math.pi * f * t) + 0.4 * math.sin(2 * math.pi * 3.3 * f * t + c))
    return out


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    what = argv[1]
    if what == "signal" and len(argv) in (5, 6):
        rate, seconds = int(argv[3]), float(argv[4])
        write(argv[2], rate, signal(rate, seconds, int(argv[5]) if len(argv) == 6 else 2))
    elif what == "widen" and len(argv) == 5:
        rate, channels = read(argv[2])
        frames = len(channels[0])
        channels += [[0.0] * frames for _ in range(int(argv[4]) - len(channels))]
        write(argv[3], rate, channels)
    elif what == "difference" and len(argv) in (4, 5):
        _, a = read(argv[2])
        _, b = read(argv[3])
        count = int(argv[4]) if len(argv) == 5 else len(a)
        if len(a) < count or len(b) < count:
            raise SystemExit("fewer channels than asked for")
        if len(b[0]) < len(a[0]):
            raise SystemExit(f"{argv[3]} is shorter ({len(b[0])} frames) than {argv[2]} ({len(a[0])})")
        worst = max((abs(x - y) for c in range(count) for x, y in zip(a[c], b[c])), default=0.0)
        print(f"{worst:.9g}")
    elif what == "aligned" and len(argv) == 5:
        _, a = read(argv[2])
        _, b = read(argv[3])

        def onset(channels):
            return next((i for i in range(len(channels[0])) if any(abs(ch[i]) > 1e-6 for ch in channels[:2])), None)

        # The delay is where the signal starts; the test signals start at once, loud.
        start_a, start_b = onset(a), onset(b)
        if start_a is None or start_b is None or not 0 <= start_b - start_a <= int(argv[4]):
            raise SystemExit(f"{argv[3]}: no onset within {argv[4]} frames of {argv[2]}'s")
        shift = start_b - start_a
        if len(b[0]) - shift < len(a[0]):
            raise SystemExit(f"{argv[3]} is too short")
        worst = max(abs(x - y) for c in range(2) for x, y in zip(a[c], b[c][shift:]))
        print(f"{worst:.9g} {shift}")
    elif what == "info" and len(argv) == 3:
        rate, channels = read(argv[2])
        print(len(channels), rate, len(channels[0]))
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
