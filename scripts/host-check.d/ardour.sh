#!/usr/bin/env bash
# Opt-in check in Ardour 7 (package ardour): does an export with Velmora in the session corrupt
# Ardour's heap more often than one without it? Headless through ardour7-lua, "None (Dummy)"
# backend at 48 kHz and 1024 frames. Each session holds one stereo track with 6 s of a recorded
# sine and one insert:
#   none         no plug-in (control)
#   passthrough  a pass-through JUCE plug-in, LV2, built from the same JUCE (control; its source
#                is in passthrough/, built here into the check's own folder, never shipped)
#   lv2          Velmora LV2 at its defaults
#   lv2-off      Velmora LV2 at its defaults, inserted but switched off (it never runs)
#   lv2-8x       Velmora LV2 at 8x linear-phase oversampling
#   vst3-8x      Velmora VST3 at 8x linear phase
#   vst2-8x      Velmora VST2 at 8x linear phase
# One cycle loads a session, waits 0.5 s, exports it in-process as 32-bit float WAV without
# dither (float.preset, Ardour's "BWAV 32float" format), waits 0.5 s, releases the exporter and
# closes. VELMORA_HOST_CHECK_RUNS (96) cycles per session, interleaved across the sessions,
# VELMORA_HOST_CHECK_JOBS (8) side by side; a cycle still running after
# VELMORA_HOST_CHECK_TIMEOUT (120) seconds is killed and counted as hung, its threads' stacks
# (gdb) kept beside its log. Prints per session the cycles, the aborted ones (killed by a
# signal: glibc's abort, a segfault), the hung ones, those that failed otherwise (a script
# error), and glibc's messages. Fails if Velmora's sessions
# together abort or hang more often than the two controls' rate predicts: more than two standard
# deviations and 3 above it.
# VELMORA_HOST_CHECK_SESSIONS picks sessions by name (all by default); VELMORA_HOST_CHECK_COMPARE
# adds Velmora's sessions from a second build (see below). VELMORA_HOST_CHECK_LV2_VARIANTS
# adds sessions of other builds of Velmora's LV2 bundle, "NAME=BUNDLE ..." (switched off, as
# lv2-off), to compare builds within one run.
# The plug-ins come from VELMORA_HOST_CHECK_BUILD (build/tests), built beforehand with
# `cmake --build build/tests --target Velmora_LV2 Velmora_VST3 Velmora_VST`. Ardour sees only
# the plug-ins of the session at hand: each has its own plug-in folders under build/host-check,
# its HOME is a private one there, and each cycle gets its own copy of that HOME and of the
# session. A cycle that fails without aborting or hanging (a script error, a plug-in not found, for
# which Ardour keeps a stub) fails the check as well.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
runs="${VELMORA_HOST_CHECK_RUNS:-96}"
jobs="${VELMORA_HOST_CHECK_JOBS:-8}"
cycleTimeout="${VELMORA_HOST_CHECK_TIMEOUT:-120}"
build="${VELMORA_HOST_CHECK_BUILD:-$root/build/tests}"
work="$root/build/host-check"
exportPreset=${VELMORA_HOST_CHECK_EXPORT_PRESET:-5e1c0d2a-7f43-4b8e-9a61-3c2d8f0b4e17}

command -v ardour7-lua >/dev/null || { echo "ardour7-lua not found: apt-get install ardour" >&2; exit 2; }

findArtefacts() {
    local config
    for config in Release RelWithDebInfo Debug; do
        if [ -d "$1/Velmora_artefacts/$config/VST3/Velmora.vst3" ]; then
            echo "$1/Velmora_artefacts/$config"
            return
        fi
    done
    echo "no plug-ins under $1/Velmora_artefacts" >&2
    exit 2
}
artefacts=$(findArtefacts "$build") || exit 2

# The control plug-in, from the same JUCE; its build folder is kept between runs.
if ! { cmake -S "$here/passthrough" -B "$work/passthrough" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$work/passthrough" -j "${VELMORA_HOST_CHECK_BUILD_JOBS:-4}"; } >"$work.passthrough.log" 2>&1; then
    echo "could not build the pass-through plug-in; see $work.passthrough.log" >&2
    exit 2
fi

# The IDs Ardour knows the plug-ins by: LV2 URIs, the VST3 class ID, the VST2 unique ID. Ardour
# takes LV2 values as they are, VST values normalised: 8x is choice 3 of 0 to 5.
velmoraUri=https://velmora.audio/plugins/velmora
declare -A type=([none]=0 [passthrough]=2 [lv2]=2 [lv2-off]=2 [lv2-8x]=2 [vst3-8x]=7 [vst2-8x]=4)
declare -A id=([none]=- [passthrough]=https://velmora.audio/host-check/passthrough [lv2]=$velmoraUri
    [lv2-off]=$velmoraUri [lv2-8x]=$velmoraUri [vst3-8x]=ABCDEF019182FAEB566C6D61566C6D72 [vst2-8x]=1449946482)
declare -A active=([none]=1 [passthrough]=1 [lv2]=1 [lv2-off]=0 [lv2-8x]=1 [vst3-8x]=1 [vst2-8x]=1)
declare -A settings=([none]=- [passthrough]=- [lv2]=- [lv2-off]=- [lv2-8x]=- [vst3-8x]=3=0.6,4=1 [vst2-8x]=3=0.6,4=1)
# Ardour's Lua reaches only LV2 control ports, and JUCE's parameters are patch properties: the
# LV2 session loads a preset instead.
eightTimes="Host check: 8x linear phase"
declare -A preset=([lv2-8x]=$eightTimes)
declare -A bundle=([passthrough]="$work/passthrough/PassThrough_artefacts/Release/LV2/PassThrough.lv2"
    [lv2]="$artefacts/LV2/Velmora.lv2" [lv2-off]="$artefacts/LV2/Velmora.lv2" [lv2-8x]="$artefacts/LV2/Velmora.lv2")
sessions=(${VELMORA_HOST_CHECK_SESSIONS:-none passthrough lv2 lv2-off lv2-8x vst3-8x vst2-8x})
declare -A from=()
# VELMORA_HOST_CHECK_COMPARE=BUILD adds the Velmora sessions once more with the plug-ins of a
# second build folder, named with a "new-" prefix, to compare two builds within one run.
if [ -n "${VELMORA_HOST_CHECK_COMPARE:-}" ]; then
    other=$(findArtefacts "$VELMORA_HOST_CHECK_COMPARE") || exit 2
    for session in "${sessions[@]}"; do
        case $session in
            none | passthrough) ;;
            *)
                name=new-$session
                type[$name]=${type[$session]} id[$name]=${id[$session]} active[$name]=${active[$session]}
                settings[$name]=${settings[$session]} from[$name]=$other
                [ -n "${bundle[$session]:-}" ] && bundle[$name]=$other/LV2/Velmora.lv2
                [ -n "${preset[$session]:-}" ] && preset[$name]=${preset[$session]}
                sessions+=("$name")
                ;;
        esac
    done
fi
for variant in ${VELMORA_HOST_CHECK_LV2_VARIANTS:-}; do
    name=${variant%%=*}
    [ -f "${variant#*=}/manifest.ttl" ] || { echo "no LV2 bundle at ${variant#*=}" >&2; exit 2; }
    type[$name]=2 id[$name]=$velmoraUri active[$name]=0 settings[$name]=- bundle[$name]=${variant#*=}
    sessions+=("$name")
done
for session in "${sessions[@]}"; do
    [ -n "${type[$session]:-}" ] || { echo "unknown session $session" >&2; exit 2; }
done

# JUCE's plug-ins open the X display named by DISPLAY, or :0 without one, whoever's server that
# is. The check gives them a virtual display of its own, as a user's desktop would
# (VELMORA_HOST_CHECK_X=1, the default), or one that does not exist (0): then they run without X.
if [ "${VELMORA_HOST_CHECK_X:-1}" = 1 ]; then
    command -v Xvfb >/dev/null || { echo "Xvfb not found: apt-get install xvfb" >&2; exit 2; }
    mkdir -p "$work"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
    xvfb=$!
    trap 'kill "$xvfb" 2>/dev/null || true' EXIT
    for _ in $(seq 1 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 2; }
    export DISPLAY=":$(cat "$work/display")"
else
    export DISPLAY=:65535
fi

rm -rf "$work/home" "$work/plugins" "$work/sessions" "$work/logs"
home="$work/home"
mkdir -p "$home/.config/ardour7/export" "$work/sessions" "$work/logs"
cp "$here/float.preset" "$home/.config/ardour7/export/"

# Each session's plug-in folders hold only its own plug-in.
for session in "${sessions[@]}"; do
    mkdir -p "$work/plugins/$session/lv2" "$work/plugins/$session/vst3" "$work/plugins/$session/vst"
    case ${type[$session]} in
        2)
            cp -R "${bundle[$session]}" "$work/plugins/$session/lv2/"
            if [ -n "${preset[$session]:-}" ]; then
                python3 "$here/lv2-preset.py" "$work/plugins/$session/lv2/host-check-preset.lv2" "${id[$session]}" \
                    "${preset[$session]}" Oversampling=3 Linear-Phase-Oversampling=1
            fi
            ;;
        7) cp -R "${from[$session]:-$artefacts}/VST3/Velmora.vst3" "$work/plugins/$session/vst3/" ;;
        4) cp "${from[$session]:-$artefacts}/VST/Velmora.so" "$work/plugins/$session/vst/" ;;
    esac
done

inHost() {
    local session=$1 home=$2
    shift 2
    HOME="$home" LV2_PATH="$work/plugins/$session/lv2" VST3_PATH="$work/plugins/$session/vst3" \
        LXVST_PATH="$work/plugins/$session/vst" "$@"
}

export HOST_CHECK_LUA="$here"
# ardour7-lua reads only the scanners' caches, and only once it has made its configuration: a
# session without plug-ins, made first, makes it. Then each VST session's own copy is scanned.
create() {
    local session=$1 log="$work/logs/create-$1.log"
    if ! inHost "$session" "$home" timeout 120 ardour7-lua "$here/create.lua" "$work/sessions/$session" check \
        "${type[$session]}" "${id[$session]}" "${active[$session]}" "${settings[$session]}" "${preset[$session]:--}" >"$log" 2>&1 ||
        ! grep -q '^created' "$log"; then
        echo "could not create the $session session; see $log" >&2
        exit 1
    fi
}
type[configuration]=0 id[configuration]=- active[configuration]=1 settings[configuration]=-
mkdir -p "$work/plugins/configuration"
create configuration
ardourLib=/usr/lib/ardour7
for session in "${sessions[@]}"; do
    case ${type[$session]} in
        7) inHost "$session" "$home" env LD_LIBRARY_PATH="$ardourLib" timeout 120 "$ardourLib/ardour-vst3-scanner" -f -q \
            "$work/plugins/$session/vst3/Velmora.vst3" >/dev/null 2>&1 || true ;;
        4) inHost "$session" "$home" env LD_LIBRARY_PATH="$ardourLib" timeout 120 "$ardourLib/ardour-vst-scanner" -f -q \
            "$work/plugins/$session/vst/Velmora.so" >/dev/null 2>&1 || true ;;
    esac
    create "$session"
done

# One cycle; prints the session and its exit status: 134 glibc's abort, 139 a segfault, "hung"
# when the timeout killed it, "missing" when Ardour did not find the plug-in.
cycle() {
    local session=$1 index=$2 scratch status=0 log
    log="$work/logs/$session-$index.log"
    scratch=$(mktemp -d "$work/run.XXXXXX")
    cp -a "$work/sessions/$session" "$scratch/session"
    cp -a "$home" "$scratch/home"
    # env and ardour7-lua exec, so the process started is Ardour's luasession itself.
    env HOME="$scratch/home" LV2_PATH="$work/plugins/$session/lv2" VST3_PATH="$work/plugins/$session/vst3" \
        LXVST_PATH="$work/plugins/$session/vst" ardour7-lua "$HOST_CHECK_LUA/export.lua" \
        "$scratch/session" check "$scratch" "$exportPreset" >"$log" 2>&1 &
    local pid=$! watchdog
    # A hung cycle leaves its threads' stacks beside its log (LOG.stacks) before it is killed.
    (
        sleep "$cycleTimeout"
        if grep -q luasession "/proc/$pid/cmdline" 2>/dev/null; then
            timeout 60 gdb -p "$pid" -batch -ex "thread apply all bt" >"$log.stacks" 2>&1 || true
            kill -KILL "$pid" 2>/dev/null || true
        fi
    ) &
    watchdog=$!
    wait "$pid" || status=$?
    kill "$watchdog" 2>/dev/null || true
    wait "$watchdog" 2>/dev/null || true
    rm -rf "$scratch"
    if [ "$status" = 137 ]; then
        status=hung
    elif grep -q 'Perhaps it was removed or moved' "$log"; then
        status=missing
    elif [ "$status" = 0 ] && ! grep -q '^closed' "$log"; then
        status=unfinished
    fi
    echo "$session $status"
}
export -f cycle inHost
export work home cycleTimeout exportPreset

echo "display $DISPLAY; load before: $(cut -d' ' -f1-3 /proc/loadavg)"
statuses=$(for ((i = 1; i <= runs; ++i)); do
    for session in "${sessions[@]}"; do
        echo "$session $i"
    done
done | xargs -P "$jobs" -L 1 bash -c 'cycle "$0" "$1"' 2>/dev/null)
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"

declare -A failures=()
printf '%-12s %6s %8s %6s %6s  %s\n' session runs aborted hung failed "glibc's messages"
for session in "${sessions[@]}"; do
    mine=$(awk -v s="$session" '$1 == s { print $2 }' <<<"$statuses")
    total=$(grep -c . <<<"$mine" || true)
    aborted=$(grep -cE '^(1[3-9][0-9]|2[0-9][0-9])$' <<<"$mine" || true)
    hung=$(grep -c '^hung$' <<<"$mine" || true)
    failed=$((total - aborted - hung - $(grep -c '^0$' <<<"$mine" || true)))
    failures[$session]=$((aborted + hung))
    otherFailures=$((${otherFailures:-0} + failed))
    messages=$(for ((i = 1; i <= runs; ++i)); do cat "$work/logs/$session-$i.log" 2>/dev/null; done |
        grep -ohE 'double free[^|]*|free\(\)[^|]*|malloc\(\)[^|]*|munmap_chunk\(\)[^|]*|corrupted [^|]*|malloc_consolidate[^|]*' |
        sort | uniq -c | awk '{ n = $1; $1 = ""; sub (/^ /, ""); printf "%s%s (%d)", (NR > 1 ? "; " : ""), $0, n }' || true)
    printf '%-12s %6d %8d %6d %6d  %s\n' "$session" "$total" "$aborted" "$hung" "$failed" "${messages:-}"
done

# A cycle that failed otherwise did not check what it should (a script error, a plug-in not
# found, the X server gone): the run does not count.
if [ "${otherFailures:-0}" -gt 0 ]; then
    echo "$otherFailures cycles failed without aborting or hanging; see $work/logs" >&2
    invalidRun=1
fi

# The verdict, per build: the controls' rate of aborted and hung cycles applied to Velmora's
# cycles. The exit status is the second build's verdict when two are compared.
awk -v runs="$runs" -v list="$(for s in "${sessions[@]}"; do echo "$s=${failures[$s]}"; done | paste -sd ' ' -)" '
    BEGIN {
        n = split (list, entries, " ")
        for (i = 1; i <= n; ++i) {
            split (entries[i], pair, "=")
            if (pair[1] == "none" || pair[1] == "passthrough") { controls += pair[2]; controlRuns += runs; continue }
            build = pair[1] ~ /^new-/ ? "new" : "main"
            failed[build] += pair[2]; total[build] += runs
        }
        if (controlRuns == 0) { print "no verdict: no control session"; exit 0 }
        p = controls / controlRuns
        for (build in total) {
            expected = p * total[build]
            limit = expected + 2 * sqrt (total[build] * p * (1 - p)) + 3
            printf "%s build: Velmora %d of %d aborted or hung; the controls (%d of %d) predict %.1f, at most %.1f allowed\n", build, failed[build], total[build], controls, controlRuns, expected, limit
            over[build] = failed[build] > limit
        }
        exit ("new" in total) ? over["new"] : over["main"]
    }' || exit 1
[ -z "${invalidRun:-}" ]
