# Sourced by the host checks (not a check itself): where the plug-ins and the renderer come
# from, and for the LV2 checks a work folder in which the host sees only a copy of the bundle.
# They come from VELMORA_HOST_CHECK_BUILD (build/tests), built beforehand with
# `cmake --build build/tests --target Velmora_LV2 velmora-render` (and Velmora_VST for Audacity).

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${VELMORA_HOST_CHECK_BUILD:-$root/build/tests}"
checks="$root/scripts/host-check.d"
wavtool="$checks/wavtool.py"
uri=https://velmora.audio/plugins/velmora

# Sets artefacts to the artefact folder of the first configuration built (the one with an LV2
# bundle); exits with 2 when none has been built, or the renderer has not.
findArtefacts() {
    artefacts=""
    local config
    for config in Release RelWithDebInfo Debug; do
        if [ -d "$build/Velmora_artefacts/$config/LV2/Velmora.lv2" ]; then
            artefacts="$build/Velmora_artefacts/$config"
            break
        fi
    done
    [ -n "$artefacts" ] || { echo "no plug-ins under $build/Velmora_artefacts" >&2; exit 2; }
    [ -x "$build/velmora-render" ] || { echo "no $build/velmora-render" >&2; exit 2; }
}

# Makes $work afresh for the named check, with the LV2 bundle copied into $work/lv2, a home of
# its own and LV2_PATH on the copy and the system's bundles (for the peer).
prepareLv2Work() { # name
    findArtefacts
    work="$root/build/host-check-$1"
    rm -rf "$work"
    mkdir -p "$work/lv2" "$work/home"
    cp -R "$artefacts/LV2/Velmora.lv2" "$work/lv2/"
    export HOME="$work/home" LV2_PATH="$work/lv2:/usr/lib/lv2"
}
