#!/usr/bin/env python3
"""A JACK client for the host checks, through libjack by ctypes (no third-party modules): plays
a stereo float WAV into two ports of another client and records two of its ports, period by
period in the same process callback, then writes what it recorded (a few periods longer than
the input, as the round trip delays it).

    jack-duplex.py IN.wav OUT.wav IN_PORT_L IN_PORT_R OUT_PORT_L OUT_PORT_R
"""

import ctypes
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wavtool  # noqa: E402

jack = ctypes.CDLL("libjack.so.0")
jack.jack_client_open.restype = ctypes.c_void_p
jack.jack_client_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
jack.jack_port_register.restype = ctypes.c_void_p
jack.jack_port_register.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_ulong]
jack.jack_port_get_buffer.restype = ctypes.POINTER(ctypes.c_float)
jack.jack_port_get_buffer.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
jack.jack_port_name.restype = ctypes.c_char_p
jack.jack_port_name.argtypes = [ctypes.c_void_p]
jack.jack_get_sample_rate.argtypes = [ctypes.c_void_p]
jack.jack_get_buffer_size.argtypes = [ctypes.c_void_p]
jack.jack_connect.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
jack.jack_activate.argtypes = [ctypes.c_void_p]
jack.jack_deactivate.argtypes = [ctypes.c_void_p]
jack.jack_client_close.argtypes = [ctypes.c_void_p]
PROCESS = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_uint32, ctypes.c_void_p)
jack.jack_set_process_callback.argtypes = [ctypes.c_void_p, PROCESS, ctypes.c_void_p]

AUDIO = b"32 bit float mono audio"
IS_INPUT, IS_OUTPUT = 0x1, 0x2
NO_START_SERVER = 0x01


def main(argv):
    if len(argv) != 7:
        raise SystemExit(__doc__)
    rate, channels = wavtool.read(argv[1])
    if len(channels) != 2:
        raise SystemExit("the input must be stereo")

    status = ctypes.c_int(0)
    client = jack.jack_client_open(b"velmora-duplex", NO_START_SERVER, ctypes.byref(status))
    if not client:
        raise SystemExit(f"no JACK server (status {status.value})")
    if jack.jack_get_sample_rate(client) != rate:
        raise SystemExit(f"the server runs at {jack.jack_get_sample_rate(client)} Hz, the input is at {rate} Hz")
    period = jack.jack_get_buffer_size(client)

    plays = [jack.jack_port_register(client, f"play_{c}".encode(), AUDIO, IS_OUTPUT, 0) for c in (1, 2)]
    records = [jack.jack_port_register(client, f"record_{c}".encode(), AUDIO, IS_INPUT, 0) for c in (1, 2)]
    frames = len(channels[0])
    total = frames + 4 * period
    played = [channels[c] + [0.0] * (total - frames) for c in range(2)]
    recorded = [[0.0] * total for _ in range(2)]
    position = [0]
    started = [False]
    done = threading.Event()

    def process(count, _):
        if not started[0]:
            for port in plays:
                out = jack.jack_port_get_buffer(port, count)
                for i in range(count):
                    out[i] = 0.0
            return 0
        start = position[0]
        if start >= total:
            done.set()
            return 0
        n = min(count, total - start)
        for c in range(2):
            out = jack.jack_port_get_buffer(plays[c], count)
            inp = jack.jack_port_get_buffer(records[c], count)
            for i in range(n):
                out[i] = played[c][start + i]
                recorded[c][start + i] = inp[i]
            for i in range(n, count):
                out[i] = 0.0
        position[0] = start + n
        return 0

    callback = PROCESS(process)
    jack.jack_set_process_callback(client, callback, None)
    if jack.jack_activate(client) != 0:
        raise SystemExit("cannot activate the JACK client")
    names = [jack.jack_port_name(p) for p in plays + records]
    for source, target in ((names[0], argv[3]), (names[1], argv[4]), (argv[5], names[2]), (argv[6], names[3])):
        source = source if isinstance(source, bytes) else source.encode()
        target = target if isinstance(target, bytes) else target.encode()
        if jack.jack_connect(client, source, target) != 0:
            raise SystemExit(f"cannot connect {source.decode()} to {target.decode()}")
    # Playback starts once everything is connected.
    started[0] = True
    if not done.wait(timeout=30 + 2 * total / rate):
        raise SystemExit("the JACK round trip did not finish")
    jack.jack_deactivate(client)
    jack.jack_client_close(client)
    wavtool.write(argv[2], rate, recorded)
    print(f"period {period}")


if __name__ == "__main__":
    main(sys.argv)
