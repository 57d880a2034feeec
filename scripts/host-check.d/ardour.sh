#!/usr/bin/env bash
# Opt-in check in Ardour 7 (package ardour), headless through ardour7-lua, "None (Dummy)" backend
# at 48 kHz and 1024 frames. One stereo track with a recorded region and the plug-in is saved per
# format (LV2, VST3, Linux VST2) and once without any plug-in, the control. Then each session is
# loaded, exported in-process as WAV, the exporter released after 0.5 s and the session closed,
# VELMORA_HOST_CHECK_RUNS (64) times per session with VELMORA_HOST_CHECK_JOBS (8) processes side
# by side. Prints the aborted runs and glibc's messages per session; fails if a run with Velmora
# aborted.
# The plug-ins come from VELMORA_HOST_CHECK_BUILD (build/tests), built beforehand with
# `cmake --build build/tests --target Velmora_LV2 Velmora_VST3 Velmora_VST`. Ardour sees only
# them: copies under build/host-check/plugins are its LV2, VST3 and VST paths, its HOME is a
# private one there, and each run gets its own copy of that HOME and of the session. A run that
# does not find the plug-in fails: Ardour then keeps a stub, which is not what is checked.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
runs="${VELMORA_HOST_CHECK_RUNS:-64}"
jobs="${VELMORA_HOST_CHECK_JOBS:-8}"
build="${VELMORA_HOST_CHECK_BUILD:-$root/build/tests}"
work="$root/build/host-check"


command -v ardour7-lua >/dev/null || { echo "ardour7-lua not found: apt-get install ardour" >&2; exit 2; }

artefacts=""
for config in Release RelWithDebInfo Debug; do
    if [ -d "$build/Velmora_artefacts/$config/VST3/Velmora.vst3" ]; then
        artefacts="$build/Velmora_artefacts/$config"
        break
    fi
done
[ -n "$artefacts" ] || { echo "no plug-ins under $build/Velmora_artefacts" >&2; exit 2; }

# The IDs Ardour knows the plug-in by: the LV2 URI, the VST3 class ID, the VST2 unique ID.
formats=(none lv2 vst3 vst2)
declare -A pluginType=([none]=0 [lv2]=2 [vst2]=4 [vst3]=7)
declare -A pluginId=([none]=- [lv2]=https://velmora.audio/plugins/velmora
    [vst3]=ABCDEF019182FAEB566C6D61566C6D72 [vst2]=1449946482)

rm -rf "$work"
home="$work/home"
plugins="$work/plugins"
mkdir -p "$home" "$plugins/lv2" "$plugins/vst3" "$plugins/vst" "$work/sessions" "$work/logs"
cp -R "$artefacts/LV2/Velmora.lv2" "$plugins/lv2/"
cp -R "$artefacts/VST3/Velmora.vst3" "$plugins/vst3/"
cp "$artefacts/VST/Velmora.so" "$plugins/vst/"

export HOST_CHECK_LUA="$root/scripts/host-check.d"
for format in "${formats[@]}"; do
    # ardour7-lua reads only the scanners' caches, and only once it has made its configuration:
    # the control session, made first, makes it; then the scanners run, once.
    if [ "$format" = lv2 ]; then
        ardourLib=/usr/lib/ardour7
        HOME="$home" LD_LIBRARY_PATH="$ardourLib" timeout 120 "$ardourLib/ardour-vst-scanner" -f -q "$plugins/vst/Velmora.so" || true
        HOME="$home" LD_LIBRARY_PATH="$ardourLib" timeout 120 "$ardourLib/ardour-vst3-scanner" -f -q "$plugins/vst3/Velmora.vst3" || true
    fi
    if ! HOME="$home" LV2_PATH="$plugins/lv2" VST3_PATH="$plugins/vst3" LXVST_PATH="$plugins/vst" timeout 120 ardour7-lua "$HOST_CHECK_LUA/create.lua" \
        "$work/sessions/$format" check "${pluginType[$format]}" "${pluginId[$format]}" >"$work/logs/create-$format.log" 2>&1 ||
        ! grep -q '^created' "$work/logs/create-$format.log"; then
        echo "could not create the $format session; see $work/logs/create-$format.log" >&2
        exit 1
    fi
done

# One export-and-close run; prints its exit status (134 is glibc's abort, 139 a segfault).
runOnce() {
    local format=$1 index=$2 scratch
    scratch=$(mktemp -d "$work/run.XXXXXX")
    cp -a "$work/sessions/$format" "$scratch/session"
    cp -a "$home" "$scratch/home"
    local status=0
    HOME="$scratch/home" LV2_PATH="$plugins/lv2" VST3_PATH="$plugins/vst3" LXVST_PATH="$plugins/vst" timeout 300 ardour7-lua "$HOST_CHECK_LUA/export.lua" \
        "$scratch/session" check "$scratch" >"$work/logs/$format-$index.log" 2>&1 || status=$?
    rm -rf "$scratch"
    if grep -q 'Perhaps it was removed or moved' "$work/logs/$format-$index.log"; then
        status=missing
    fi
    echo "$status"
}
export -f runOnce
export work home plugins

failed=0
printf '%-6s %8s %8s  %s\n' session runs failed "glibc's messages"
for format in "${formats[@]}"; do
    statuses=$(seq 1 "$runs" | xargs -P "$jobs" -I{} bash -c "runOnce $format {}" 2>/dev/null)
    aborted=$(grep -cv '^0$' <<<"$statuses" || true)
    messages=$(cat "$work"/logs/"$format"-*.log | grep -ohE 'double free[^|]*|free\(\)[^|]*|munmap_chunk\(\)[^|]*|corrupted [^|]*' |
        sort | uniq -c | awk '{$1=$1; print}' | paste -sd ';' - || true)
    printf '%-6s %8d %8d  %s\n' "$format" "$runs" "$aborted" "${messages:-}"
    if [ "$format" != none ] && [ "$aborted" -gt 0 ]; then
        failed=1
    fi
done

exit "$failed"
