#!/usr/bin/env bash
# Opt-in check in jalv (package jalv) on JACK (package jackd2, dummy driver at 48 kHz, 1024
# frames a period, a server of its own): per case jalv runs the LV2 build with its settings
# loaded as a saved state (jalv -l), a small JACK client (jack-duplex.py) plays a test signal
# into it and records its outputs in the same period, and the recording, less the round trip's
# delay, is compared with velmora-render's output for the same samples and settings, rendered
# in blocks of one period. The control is x42-darc (package x42-plugins) with a compressing
# setting, which must change the signal. Prints one line per case with the largest difference
# and the delay; fails if a case fails.
# The plug-in and the renderer: see common.sh.
set -euo pipefail

source "$(dirname "$0")/common.sh"
peer=http://gareus.org/oss/lv2/darc#stereo
rate=48000
period=1024

for tool in jalv jackd jack_wait python3; do
    command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 2; }
done
prepareLv2Work jalv
export JACK_DEFAULT_SERVER="velmora-host-check-$$" JACK_NO_AUDIO_RESERVATION=1

jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r "$rate" -p "$period" >"$work/jackd.log" 2>&1 &
jackd=$!
cleanup() {
    [ -n "${jalv:-}" ] && kill "$jalv" 2>/dev/null && wait "$jalv" 2>/dev/null
    kill "$jackd" 2>/dev/null && wait "$jackd" 2>/dev/null
    true
}
trap cleanup EXIT
jack_wait -w -t 20 >/dev/null 2>&1 || { echo "the JACK server did not start; see $work/jackd.log" >&2; exit 2; }

python3 "$wavtool" signal "$work/in.wav" "$rate" 3
# jalv reads commands from its standard input and quits at its end: a FIFO held open here never ends.
mkfifo "$work/jalv-input"
exec 7<>"$work/jalv-input"

# The plug-in's state as JUCE's LV2 client keeps it: the processor's chunk in JUCE's own base64.
writeState() { # chunk folder
    mkdir -p "$2"
    python3 - "$1" "$2/state.ttl" "$uri" <<'EOF'
import sys
data = open(sys.argv[1], "rb").read()
table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = int.from_bytes(data, "little")
text = f"{len(data)}." + "".join(table[(bits >> (6 * i)) & 63] for i in range((len(data) * 8 + 5) // 6))
uri = sys.argv[3]
open(sys.argv[2], "w").write(f"""@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
\ta pset:Preset ;
\tlv2:appliesTo <{uri}> ;
\tstate:state [
\t\t<{uri}:StateString> "{text}"
\t] .
""")
EOF
}

# Runs one plug-in in jalv under the client name `client`, plays the signal through it and
# records `out`; extra arguments go to jalv.
roundTrip() { # client out inL inR outL outR jalv-arguments...
    local client=$1 out=$2 ports=("$3" "$4" "$5" "$6")
    shift 6
    jalv -x -n "$client" "$@" <&7 >"$out.jalv.log" 2>&1 &
    jalv=$!
    for _ in $(seq 1 100); do
        jack_lsp 2>/dev/null | grep -qx "$client:${ports[3]}" && break
        sleep 0.1
    done
    local status=0
    python3 "$checks/jack-duplex.py" "$work/in.wav" "$out" "$client:${ports[0]}" "$client:${ports[1]}" \
        "$client:${ports[2]}" "$client:${ports[3]}" >"$out.duplex.log" 2>&1 || status=$?
    kill "$jalv" 2>/dev/null && wait "$jalv" 2>/dev/null
    jalv=""
    return $status
}

failed=0
printf '%-28s %s\n' case "largest difference"
report() { printf '%-28s %s%s\n' "$1" "$2" "${3:+  ($3)}"; }

declare -A settings=(
    [defaults]=""
    [compressing]="--set enabled_k1=1 --set X_k1_ch0=-30 --set Y_k1_ch0=-30 --set enabled_k2=1 --set X_k2_ch0=0 --set Y_k2_ch0=-15 --set Tangent_k2_ch0=0.5"
    [oversampling-4x]="--set Oversampling=4x --set enabled_k1=1 --set X_k1_ch0=-30 --set Y_k1_ch0=-30 --set enabled_k2=1 --set X_k2_ch0=0 --set Y_k2_ch0=-15 --set Tangent_k2_ch0=0.5"
    [output-gain]="--set Output-Gain_ch0=-6"
)
for name in defaults compressing oversampling-4x output-gain; do
    read -r -a arguments <<<"${settings[$name]}"
    "$build/velmora-render" "$work/in.wav" "$work/render-$name.wav" --block "$period" "${arguments[@]}" \
        --save-state "$work/$name.state" >"$work/render-$name.log" 2>&1
    writeState "$work/$name.state" "$work/state-$name"
    if ! roundTrip velmora "$work/jalv-$name.wav" audio_in_1 audio_in_2 audio_out_1 audio_out_2 -l "$work/state-$name" "$uri"; then
        report "Velmora, $name" "-" "no round trip: $(tail -1 "$work/jalv-$name.wav.duplex.log")"
        failed=1
        continue
    fi
    read -r difference delay < <(python3 "$wavtool" aligned "$work/render-$name.wav" "$work/jalv-$name.wav" $((4 * period)))
    verdict=""
    if [ "$difference" != 0 ]; then
        verdict="differs from velmora-render"
        failed=1
    fi
    report "Velmora, $name" "$difference against velmora-render, after $delay frames" "$verdict"
done

if ! roundTrip darc "$work/peer.wav" inL inR outL outR -c threshold=-40 -c Ratio=0.5 "$peer"; then
    report "x42-darc, threshold -40" "-" "no round trip: $(tail -1 "$work/peer.wav.duplex.log")"
    failed=1
else
    read -r difference delay < <(python3 "$wavtool" aligned "$work/in.wav" "$work/peer.wav" $((4 * period)))
    verdict=""
    if ! python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.01 else 1)" "$difference"; then
        verdict="does not change the signal"
        failed=1
    fi
    report "x42-darc, threshold -40" "$difference against its input, after $delay frames" "$verdict"
fi

exit "$failed"
