#!/usr/bin/env bash
# Opt-in check in Audacity 3.2 (package audacity) under a virtual display, driven through its
# mod-script-pipe: each session imports a test signal, sets the project's rate to the file's,
# applies an effect to the whole track and exports 32-bit float WAV, which is compared with
# velmora-render's output for the same samples and settings.
# - VST 2.4 at 48 and 96 kHz with a compressing curve: Audacity sets 44.1 kHz, switches the
#   plug-in on and only then sets the track's rate, so a plug-in that keeps the first rate
#   differs from the render. The settings reach the plug-in as its chunk in Audacity's
#   pluginsettings.cfg (Audacity's last-used settings; its script commands set no VST
#   parameters of a plug-in that is not loaded yet).
# - LV2 at 48 kHz: it must instantiate with the options Audacity passes. Audacity sets no
#   LV2 property, so the plug-in runs at its defaults.
# - The control: LSP Compressor Stereo (package lsp-plugins), as VST 2.4 and as LV2, at its
#   defaults, must run in the same sessions and change the signal.
# Each session has its own HOME, plug-in folders, Audacity temporary folder and a private /tmp
# (a mount namespace: the script pipe's names are fixed per user), and runs twice: once to let
# Audacity scan its plug-ins, once to do the work. Prints one line per case with the largest
# difference; fails if a case fails. Needs root for the mount namespace (unshare -m).
# The plug-ins and the renderer: see common.sh.
set -euo pipefail

source "$(dirname "$0")/common.sh"
work="$root/build/host-check-audacity"
pipe="$checks/audacity-pipe.py"
module=/usr/lib/audacity/modules/mod-script-pipe.so

for tool in audacity Xvfb xdotool unshare python3; do
    command -v "$tool" >/dev/null || { echo "$tool not found" >&2; exit 2; }
done
[ -f "$module" ] || { echo "no $module" >&2; exit 2; }
findArtefacts

rm -rf "$work"
mkdir -p "$work"

# A hard knee at -30 dB, 2:1 above it.
compressing=(--set enabled_k1=1 --set X_k1_ch0=-30 --set Y_k1_ch0=-30 --set enabled_k2=1 --set X_k2_ch0=0
    --set Y_k2_ch0=-15 --set Tangent_k2_ch0=0.5 --set Smoothness_k1_ch0=0 --set Smoothness_k2_ch0=0)
for rate in 48000 96000; do
    python3 "$wavtool" signal "$work/in-$rate.wav" "$rate" 3
    "$build/velmora-render" "$work/in-$rate.wav" "$work/render-compressing-$rate.wav" "${compressing[@]}" \
        --save-state "$work/compressing.state" >"$work/render-compressing-$rate.log" 2>&1
done
"$build/velmora-render" "$work/in-48000.wav" "$work/render-defaults-48000.wav" >"$work/render-defaults-48000.log" 2>&1

# A private HOME: preferences with the script module on, no splash, float WAV export, and the
# plug-in's compressing chunk as its last-used VST settings.
makeHome() { # folder
    local home=$1/home
    mkdir -p "$home/.config/audacity" "$1/audacity-tmp"
    cat >"$home/.config/audacity/audacity.cfg" <<EOF
PrefsVersion=1.1.1r1
[Version]
Major=3
Minor=2
Micro=4
[Module]
mod-script-pipe=1
[ModulePath]
mod-script-pipe=$module
[ModuleDateTime]
mod-script-pipe=$(date -r "$module" +%Y-%m-%dT%H:%M:%S)
[GUI]
ShowSplashScreen=0
[Directories]
TempDir=$1/audacity-tmp
[FileFormats]
ExportFormat_SF1=65536
[FileFormats/ExportFormat_SF1_Type]
WAV_10000=6
EOF
    # Audacity takes the chunk only with the plug-in's parameter count.
    python3 - "$work/compressing.state" "$home/.config/audacity/pluginsettings.cfg" "$("$build/velmora-render" --list | wc -l)" <<'EOF'
import base64, sys
chunk = base64.b64encode(open(sys.argv[1], "rb").read()).decode()
section = "pluginsettings/base64\\:" + base64.b64encode(b"Effect_VST_Velmora Audio_Velmora").decode().replace("=", "\\=")
lines = ["pluginsettingsversion=1.0", "[pluginsettings]", f"[{section}]", f"[{section}/private]"]
for name in ("FactoryDefaults", "CurrentSettings"):
    lines += [f"[{section}/private/{name}]", "UniqueID=1449946482", "Version=65797", "Elements=" + sys.argv[3].strip(), "Chunk=" + chunk]
    if name == "FactoryDefaults":
        lines.append("Initialized=1")
open(sys.argv[2], "w").write("\n".join(lines) + "\n")
EOF
}

# Runs Audacity in its own mount namespace with the session's folders; with commands, sends
# them once the pipe is up, else only waits for the pipe (the scan). Audacity is then stopped.
runAudacity() { # folder vst-path lv2-path [command...]
    local folder=$1 vst=$2 lv2=$3
    shift 3
    # Audacity is stopped, not quit: without this its next start offers to recover the project.
    rm -rf "$folder/audacity-tmp" && mkdir -p "$folder/audacity-tmp"
    sed -i '/^\[ActiveProjects\]/,/^\[/{/^\[ActiveProjects\]/d;/^[^[]/d}' "$folder/home/.config/audacity/audacity.cfg"
    : >"$folder/commands"
    if [ $# -gt 0 ]; then
        printf '%s\n' "$@" >"$folder/commands"
    fi
    timeout 600 unshare -m --propagation private bash -c '
        set -u
        folder=$1 vst=$2 lv2=$3 pipe=$4
        mount -t tmpfs tmpfs /tmp
        export HOME="$folder/home" VST_PATH="$vst" LV2_PATH="$lv2" AUDACITY_PIPE_WAIT=300
        exec 3>/tmp/display
        Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$folder/xvfb.log" 2>&1 &
        xvfb=$!
        for _ in $(seq 1 50); do [ -s /tmp/display ] && break; sleep 0.1; done
        DISPLAY=":$(cat /tmp/display)" audacity >>"$folder/audacity.log" 2>&1 &
        audacity=$!
        status=0
        if [ -s "$folder/commands" ]; then
            # A command sent before the project window is up gets no answer.
            for _ in $(seq 1 300); do
                DISPLAY=":$(cat /tmp/display)" xdotool search --onlyvisible --name "^Audacity\$" >/dev/null 2>&1 && break
                sleep 1
            done
            sleep 5
            mapfile -t commands <"$folder/commands"
            python3 "$pipe" "${commands[@]}" >>"$folder/pipe.log" 2>&1 || status=$?
        else
            # The scan: done when Audacity shows its new plug-ins (a modal dialog that holds
            # the script pipe) or has its pipe up with the plug-in registered.
            status=2
            for _ in $(seq 1 300); do
                sleep 1
                if DISPLAY=":$(cat /tmp/display)" xdotool search --name "New Plugins" >/dev/null 2>&1 ||
                    { [ -p "/tmp/audacity_script_pipe.to.$(id -u)" ] && grep -q Velmora "$HOME/.config/audacity/pluginregistry.cfg" 2>/dev/null; }; then
                    sleep 2
                    status=0
                    break
                fi
            done
        fi
        kill "$audacity" 2>/dev/null; wait "$audacity" 2>/dev/null
        kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null
        exit $status
    ' session "$folder" "$vst" "$lv2" "$pipe"
}

# The ID under which Audacity's scripting knows the first effect whose name matches.
effectId() { # folder pattern
    { grep -i -m1 "$2" "$1/pipe.log" || true; } | sed -E 's/^ *"([^"]*)".*/\1/'
}

failed=0
printf '%-40s %s\n' case "largest difference"
report() { printf '%-40s %s%s\n' "$1" "$2" "${3:+  ($3)}"; }
compare() { # name reference output tolerance-kind
    local name=$1 reference=$2 output=$3 kind=$4 difference verdict=""
    if [ ! -f "$output" ]; then
        report "$name" "-" "no output; see the session's pipe.log"
        failed=1
        return
    fi
    difference=$(python3 "$wavtool" difference "$reference" "$output" 2)
    if [ "$kind" = equal ] && [ "$difference" != 0 ]; then
        verdict="differs from velmora-render"
        failed=1
    elif [ "$kind" = changed ] && ! python3 -c "import sys; sys.exit(0 if float(sys.argv[1]) > 0.01 else 1)" "$difference"; then
        verdict="does not change the signal"
        failed=1
    fi
    report "$name" "$difference against $([ "$kind" = equal ] && echo velmora-render || echo its input)" "$verdict"
}

# One session per format, so that the plug-in's name means one effect.
for format in vst2 lv2; do
    folder="$work/$format"
    mkdir -p "$folder/vst" "$folder/lv2"
    makeHome "$folder"
    if [ "$format" = vst2 ]; then
        cp "$artefacts/VST/Velmora.so" "$folder/vst/"
        ln -s /usr/lib/vst/lsp-plugins/compressor-stereo.so "$folder/vst/lsp-compressor-stereo.so"
        lv2="$folder/lv2"
    else
        cp -R "$artefacts/LV2/Velmora.lv2" "$folder/lv2/"
        lv2="$folder/lv2:/usr/lib/lv2"
    fi

    if ! runAudacity "$folder" "$folder/vst" "$lv2" || ! runAudacity "$folder" "$folder/vst" "$lv2" "GetInfo: Type=Commands Format=Brief"; then
        report "Audacity, $format session" "-" "no script pipe; see $folder"
        failed=1
        continue
    fi
    velmora=$(effectId "$folder" '"Velmora"')
    peer=$(effectId "$folder" 'Compressor Stereo')
    if [ -z "$velmora" ] || [ -z "$peer" ]; then
        report "Audacity, $format session" "-" "Velmora (${velmora:-missing}) or the peer (${peer:-missing}) not listed"
        failed=1
        continue
    fi

    commands=()
    apply() { # effect input output rate
        commands+=("Import2: Filename=$2" "SetProject: Rate=$4" "SelectAll:" "$1:" "Export2: Filename=$3 NumChannels=2" "SelectAll:" "RemoveTracks:")
    }
    if [ "$format" = vst2 ]; then
        for rate in 48000 96000; do
            apply "$velmora" "$work/in-$rate.wav" "$folder/velmora-$rate.wav" "$rate"
        done
    else
        apply "$velmora" "$work/in-48000.wav" "$folder/velmora-48000.wav" 48000
    fi
    apply "$peer" "$work/in-48000.wav" "$folder/peer-48000.wav" 48000
    runAudacity "$folder" "$folder/vst" "$lv2" "${commands[@]}" || true

    if [ "$format" = vst2 ]; then
        for rate in 48000 96000; do
            compare "VST 2.4, compressing, $rate Hz" "$work/render-compressing-$rate.wav" "$folder/velmora-$rate.wav" equal
        done
        compare "LSP Compressor Stereo VST 2.4, 48000 Hz" "$work/in-48000.wav" "$folder/peer-48000.wav" changed
    else
        compare "LV2, defaults, 48000 Hz" "$work/render-defaults-48000.wav" "$folder/velmora-48000.wav" equal
        compare "LSP Compressor Stereo LV2, 48000 Hz" "$work/in-48000.wav" "$folder/peer-48000.wav" changed
    fi
done

exit "$failed"
