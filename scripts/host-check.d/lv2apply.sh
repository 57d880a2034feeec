#!/usr/bin/env bash
# Opt-in check in lilv's lv2apply (package lilv-utils): the LV2 build processes a file in it, and
# its output equals velmora-render's on the same samples. lv2apply gives a plug-in no features
# and sets only control ports, so the plug-in runs at its defaults (the identity curve); it maps
# the file's channels to the audio inputs in order, so the input has four channels, the side
# chain silent. The control is x42-darc (package x42-plugins), which must process the same file
# with a compressing setting. Prints one line per case with the largest difference; fails if a
# case fails.
# The plug-in and the renderer: see common.sh. lv2apply sees only the copy under
# build/host-check-lv2apply and the system's bundles (for the peer).
set -euo pipefail

source "$(dirname "$0")/common.sh"
peer=http://gareus.org/oss/lv2/darc#stereo

command -v lv2apply >/dev/null || { echo "lv2apply not found: apt-get install lilv-utils" >&2; exit 2; }
prepareLv2Work lv2apply
lv2info "$uri" >/dev/null 2>&1 || { echo "lv2apply's lilv does not find $uri in $work/lv2" >&2; exit 2; }

failed=0
printf '%-34s %6s  %s\n' case status "largest difference"
report() { # name status difference verdict
    printf '%-34s %6s  %s%s\n' "$1" "$2" "$3" "${4:+  ($4)}"
}

for rate in 44100 48000 96000; do
    python3 "$wavtool" signal "$work/in-$rate.wav" "$rate" 3
    python3 "$wavtool" widen "$work/in-$rate.wav" "$work/in4-$rate.wav" 4
    "$build/velmora-render" "$work/in-$rate.wav" "$work/render-$rate.wav" >"$work/render-$rate.log" 2>&1

    status=0
    lv2apply -i "$work/in4-$rate.wav" -o "$work/velmora-$rate.wav" "$uri" >"$work/velmora-$rate.log" 2>&1 || status=$?
    if [ "$status" -ne 0 ]; then
        report "Velmora, defaults, $rate Hz" "$status" "-" "failed: $(tail -1 "$work/velmora-$rate.log")"
        failed=1
        continue
    fi
    difference=$(python3 "$wavtool" difference "$work/render-$rate.wav" "$work/velmora-$rate.wav" 2)
    verdict=""
    if [ "$difference" != 0 ]; then
        verdict="differs from velmora-render"
        failed=1
    fi
    report "Velmora, defaults, $rate Hz" "$status" "$difference against velmora-render" "$verdict"
done

# The control: the peer runs in the same command and compresses audibly.
status=0
lv2apply -i "$work/in-48000.wav" -o "$work/peer.wav" -c threshold -40 -c Ratio 0.5 "$peer" >"$work/peer.log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    report "x42-darc, threshold -40, 48000 Hz" "$status" "-" "failed: $(tail -1 "$work/peer.log")"
    failed=1
else
    difference=$(python3 "$wavtool" difference "$work/in-48000.wav" "$work/peer.wav" 2)
    verdict=""
    if ! python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.01 else 1)" "$difference"; then
        verdict="does not compress"
        failed=1
    fi
    report "x42-darc, threshold -40, 48000 Hz" "$status" "$difference against its input" "$verdict"
fi

exit "$failed"
