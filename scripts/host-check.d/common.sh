# Sourced by the LV2 host checks (not a check itself): where the plug-in and the renderer come
# from, and a work folder of the check's own in which the host sees only a copy of the bundle.
# The plug-in and the renderer come from VELMORA_HOST_CHECK_BUILD (build/tests), built beforehand
# with `cmake --build build/tests --target Velmora_LV2 velmora-render`.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${VELMORA_HOST_CHECK_BUILD:-$root/build/tests}"
checks="$root/scripts/host-check.d"
wavtool="$checks/wavtool.py"
uri=https://velmora.audio/plugins/velmora
peer=http://gareus.org/oss/lv2/darc#stereo

# Makes $work afresh for the named check, with the bundle copied into $work/lv2, a home of its
# own and LV2_PATH on the copy and the system's bundles (for the peer). Exits with 2 when the
# bundle or the renderer has not been built.
prepareLv2Work() { # name
    work="$root/build/host-check-$1"
    local bundle="" config
    for config in Release RelWithDebInfo Debug; do
        if [ -d "$build/Velmora_artefacts/$config/LV2/Velmora.lv2" ]; then
            bundle="$build/Velmora_artefacts/$config/LV2/Velmora.lv2"
            break
        fi
    done
    [ -n "$bundle" ] || { echo "no LV2 bundle under $build/Velmora_artefacts" >&2; exit 2; }
    [ -x "$build/velmora-render" ] || { echo "no $build/velmora-render" >&2; exit 2; }

    rm -rf "$work"
    mkdir -p "$work/lv2" "$work/home"
    cp -R "$bundle" "$work/lv2/"
    export HOME="$work/home" LV2_PATH="$work/lv2:/usr/lib/lv2"
}
