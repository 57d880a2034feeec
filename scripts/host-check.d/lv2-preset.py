#!/usr/bin/env python3
"""Writes an LV2 preset bundle for a JUCE plug-in: python3 lv2-preset.py BUNDLE URI LABEL
ID=VALUE... The preset holds the plug-in's state as the JUCE wrapper stores it (the saved XML in
JUCE's binary chunk, in JUCE's own base64 form), for hosts whose Lua cannot reach LV2 patch
parameters."""
import struct
import sys
from pathlib import Path
from xml.sax.saxutils import quoteattr

ALPHABET = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(data: bytes) -> str:
    # The length, a dot, then six bits at a time taken from the lowest bits up.
    bits = int.from_bytes(data, "little")
    chars = (len(data) * 8 + 5) // 6
    return f"{len(data)}." + "".join(ALPHABET[(bits >> (6 * i)) & 63] for i in range(chars))


def juce_chunk(xml: str) -> bytes:
    text = xml.encode("utf-8") + b"\0"
    return struct.pack("<II", 0x21324356, len(text)) + text


def main() -> None:
    bundle, uri, label = Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    values = [arg.split("=", 1) for arg in sys.argv[4:]]
    params = "".join(f"<PARAM id={quoteattr(k)} value={quoteattr(v)}/>" for k, v in values)
    state = juce_base64(juce_chunk(f'<?xml version="1.0" encoding="UTF-8"?>\n<VELMORA-PARAMETERS>{params}</VELMORA-PARAMETERS>'))
    bundle.mkdir(parents=True, exist_ok=True)
    prefixes = ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n")
    (bundle / "manifest.ttl").write_text(prefixes + f"<preset.ttl> a pset:Preset ;\n\tlv2:appliesTo <{uri}> ;\n\trdfs:seeAlso <preset.ttl> .\n")
    (bundle / "preset.ttl").write_text(prefixes + f'<preset.ttl> a pset:Preset ;\n\tlv2:appliesTo <{uri}> ;\n\trdfs:label "{label}" ;\n'
                                       f'\tstate:state [\n\t\t<{uri}:StateString> "{state}"\n\t] .\n')


if __name__ == "__main__":
    main()
