#!/usr/bin/env bash
# Builds the Debian package and checks it the way a user meets it: lintian (pedantic) finds no
# error and no warning, the binaries are hardened (hardening-check) and carry no .comment
# section, two packages of one build are the same bytes, the desktop entry and the AppStream
# metadata validate, apt would resolve its dependencies on a fresh Debian 12, `cmake --install`
# lays out the same tree as the package, and from the package unpacked into a temporary root:
# velorin-cli --version and velorin --help run, and the window, started from the menu entry's
# Exec line out of a read-only bin/ as an unprivileged user, keeps its settings file under a
# temporary XDG_CONFIG_HOME. Last, the package's tree laid over /usr as if installed (in a
# mount namespace of its own, writable for root as /usr is): root's velorin --help and window
# keep the settings under XDG_CONFIG_HOME too, and nothing is written under /usr.
#
# Runs as root. scripts/setup.sh installs what it needs. VELORIN_BUILD picks another build
# folder than build/ (configured there if need be); the three targets it packages are built
# first.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${VELORIN_BUILD:-$here/build}")"

[ "$(id -u)" -eq 0 ] || { echo "package-check: runs as root" >&2; exit 2; }
for tool in cpack lintian desktop-file-validate appstreamcli dpkg-deb dpkg-shlibdeps file \
    rsvg-convert Xvfb xdotool setpriv hardening-check readelf unshare nsenter; do
    command -v "$tool" >/dev/null || { echo "package-check: $tool is missing" >&2; exit 2; }
done
/usr/bin/python3 -c 'import Xlib' 2>/dev/null || { echo "package-check: python3-xlib is missing" >&2; exit 2; }

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target velorin velorin-cli velorin_data >/dev/null
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
id=org.velorin.Velorin
# The one who runs the window: Debian's user that owns nothing (root may write anywhere).
user=65534

work="$(mktemp -d)"
app="" xvfb="" installed_ns=""
cleanup() {
    for pid in $app $xvfb $installed_ns; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ -n "${VELORIN_PACKAGE_KEEP:-}" ]; then echo "package-check: kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
fail() { echo "package-check: $*" >&2; exit 1; }
# Waits (at most $1 tenths of a second) until the command that follows succeeds.
within() {
    local tenths=$1
    shift
    for _ in $(seq "$tenths"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
    return 1
}

echo "-- the package"
cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    fail "cpack failed: $(cat "$work/cpack.log")"
deb="$work/package/velorin_${version}_amd64.deb"
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$work/package")"
echo "$(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
echo "Recommends: $(dpkg-deb -f "$deb" Recommends); Suggests: $(dpkg-deb -f "$deb" Suggests)"
lintian_rc=0
lintian --pedantic --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || lintian_rc=$?
grep -v '^running with root privileges' "$work/lintian.log" || true
[ "$lintian_rc" -eq 0 ] || fail "lintian reports an error or a warning"

echo "-- the same build packaged again gives the same bytes"
# A second later, so that a time stamp taken from the clock would differ.
sleep 1
cpack --config "$build/CPackConfig.cmake" -B "$work/again" >"$work/cpack-again.log" 2>&1 ||
    fail "cpack failed the second time: $(cat "$work/cpack-again.log")"
cmp "$deb" "$work/again/$(basename "$deb")" || fail "two packages of one build differ"
echo "the same $(sha256sum "$deb" | cut -c1-16)…"

echo "-- apt resolves its dependencies on a system with nothing installed"
if compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
    : >"$work/no-packages"
    apt-get install --simulate -o Dir::State::status="$work/no-packages" "$deb" >"$work/apt.log" 2>&1 ||
        fail "apt-get cannot install the package: $(tail -n 20 "$work/apt.log")"
    grep -q "^Inst velorin " "$work/apt.log" || fail "apt-get would not install velorin: $(tail -n 20 "$work/apt.log")"
    echo "it would install $(grep -c '^Inst ' "$work/apt.log") packages"
else
    # Nothing to resolve against: say so rather than pass in silence.
    echo "NOT CHECKED: no apt package lists (apt-get update has not run)"
fi

root="$work/root"
dpkg -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"

echo "-- the programs are hardened and stripped"
for program in velorin velorin-cli; do
    binary="$root/usr/bin/$program"
    # Control flow protection is not among what Debian 12's dpkg-buildflags gives, so it is
    # not asked for (nor is stack clash protection, which hardening-check tells but does not
    # require).
    hardening-check --nocfprotection "$binary" >"$work/hardening.log" 2>&1 ||
        fail "hardening-check: $(cat "$work/hardening.log")"
    echo "$program:"
    sed -n '2,$p' "$work/hardening.log"
    # hardening-check passes a binary with no function FORTIFY could protect; these have some.
    grep -q 'Fortify Source functions: yes' "$work/hardening.log" || fail "$program is not built with FORTIFY"
    sections="$(readelf -S -W "$binary")"
    if grep -qE '\] \.(comment|debug_[a-z]+|symtab) ' <<<"$sections"; then
        fail "$program keeps a .comment, debug or symbol section: $(grep -E '\.(comment|debug|symtab)' <<<"$sections")"
    fi
done

echo "-- cmake --install gives the package's tree"
expected="bin/velorin
bin/velorin-cli
share/applications/$id.desktop
share/doc/velorin/changelog.gz
share/doc/velorin/copyright
share/icons/hicolor/128x128/apps/$id.png
share/icons/hicolor/256x256/apps/$id.png
share/icons/hicolor/48x48/apps/$id.png
share/icons/hicolor/scalable/apps/$id.svg
share/man/man1/velorin-cli.1.gz
share/man/man1/velorin.1.gz
share/metainfo/$id.metainfo.xml"
cmake --install "$build" --prefix "$work/install" >/dev/null
installed="$(cd "$work/install" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"
packaged="$(cd "$root/usr" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"
[ "$installed" = "$expected" ] || fail "cmake --install laid out:
$installed
instead of:
$expected"
[ "$packaged" = "$expected" ] || fail "the package holds:
$packaged
instead of:
$expected"
for size in 48 128 256; do
    file "$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" | grep -q "PNG image data, $size x $size," ||
        fail "the ${size}px icon is not a ${size}x${size} PNG"
done

echo "-- the unpacked programs run"
bin="$root/usr/bin"
chmod -R a-w "$bin"
# The unprivileged user must reach the unpacked tree (mktemp made the folder private) and
# owns the configuration, home and runtime folders it is given.
chmod 755 "$work"
for folder in config home runtime; do
    install -d -m 700 -o "$user" -g "$user" "$work/$folder"
done
as_user() {
    setpriv --reuid="$user" --regid="$user" --clear-groups \
        env -i PATH="$bin:/usr/bin:/bin" HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
        XDG_RUNTIME_DIR="$work/runtime" JACK_NO_START_SERVER=1 \
        JACK_DEFAULT_SERVER="velorin-package-check-$$" "$@"
}
out="$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/velorin-cli" --version)" || fail "velorin-cli --version failed"
grep -qF "$version" <<<"$out" || fail "velorin-cli --version says '$out'"
echo "velorin-cli --version: $out"
settings="$work/config/velorin/velorin.INI"
out="$(as_user "$bin/velorin" --help)" || fail "velorin --help failed"
grep -qxF "Settings file: $settings" <<<"$out" || fail "velorin --help names another settings file:
$out"
echo "velorin --help: Settings file: $settings"
[ "$(as_user "$bin/velorin" --version)" = "velorin $version" ] || fail "velorin --version"

echo "-- the window, from the menu entry, as an unprivileged user"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
within 100 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n1 "$work/display")"

# No window manager runs: the close request one would send.
close_window() {
    /usr/bin/python3 - "$1" <<'EOF'
import sys
from Xlib import X, display, protocol
d = display.Display()
window = d.create_resource_object("window", int(sys.argv[1]))
event = protocol.event.ClientMessage(window=window, client_type=d.intern_atom("WM_PROTOCOLS"),
                                     data=(32, [d.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
window.send_event(event, event_mask=X.NoEventMask)
d.flush()
EOF
}
# Waits up to 10 s for a visible window of that title; prints its id.
window_named() {
    local wid=""
    for _ in $(seq 100); do
        wid="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1)" || true
        [ -n "$wid" ] && { echo "$wid"; return 0; }
        kill -0 "$app" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

exec_line="$(sed -n 's/^Exec=//p' "$root/usr/share/applications/$id.desktop")"
[ -n "$exec_line" ] || fail "the desktop entry has no Exec line"
# The Exec line's words, with no field codes (%U and the like) to fill.
read -r -a command <<<"$exec_line"

# Starts the window with the runner and the command that follow, answers the first start's
# device warning, waits for the settings file $1 (owned by uid $2), closes the window and
# checks that the program ended well.
run_window() {
    local settings=$1 owner=$2
    shift 2
    "$@" >"$work/velorin.log" 2>&1 &
    app=$!
    # A first start has no device saved: the window asks for one before it shows itself.
    warning="$(window_named Warning)" || fail "no device warning appeared: $(cat "$work/velorin.log")"
    close_window "$warning"
    within 100 test -f "$settings" || fail "no settings file appeared at $settings: $(cat "$work/velorin.log")"
    [ "$(stat -c %u "$settings")" = "$owner" ] || fail "the settings file is not uid $owner's"
    grep -qx 'MidiType=5' "$settings" || fail "the settings file does not hold the message type: $(cat "$settings")"
    echo "settings file: $settings"
    main="$(window_named 'Velorin - Midi Transmit Utility')" || fail "the window did not appear: $(cat "$work/velorin.log")"
    close_window "$main"
    for _ in $(seq 100); do
        kill -0 "$app" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$app" 2>/dev/null; then fail "the window did not close"; fi
    local rc=0
    wait "$app" || rc=$?
    app=""
    [ "$rc" -eq 0 ] || fail "velorin exited with $rc: $(cat "$work/velorin.log")"
}

run_window "$settings" "$user" as_user DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb "${command[@]}"
[ -z "$(find "$bin" -name '*.INI')" ] || fail "a settings file appeared in bin/"
echo "package-check: the package installs, runs and keeps its settings in the user's folder"

echo "-- installed: the package's tree over /usr, run by root"
# /usr of a mount namespace of its own is the package's files over the system's, and writable
# (an overlay's upper folder holds whatever is written there), as an installed system's /usr
# is for root.
mkdir -p "$work/upper" "$work/overlay-work"
for folder in root-config root-home; do install -d -m 700 "$work/$folder"; done
unshare --mount --propagation private -- sh -c '
    mount -t overlay velorin-package-check \
        -o "lowerdir=$1/usr:/usr,upperdir=$2,workdir=$3" /usr || exit 1
    exec sleep 600' sh "$root" "$work/upper" "$work/overlay-work" &
installed_ns=$!
within 100 nsenter --target "$installed_ns" --mount -- test -x /usr/bin/velorin ||
    fail "the package's tree could not be laid over /usr"
as_root_installed() {
    nsenter --target "$installed_ns" --mount -- \
        env -i PATH=/usr/bin:/bin HOME="$work/root-home" XDG_CONFIG_HOME="$work/root-config" \
        XDG_RUNTIME_DIR="$work/runtime-root" JACK_NO_START_SERVER=1 \
        JACK_DEFAULT_SERVER="velorin-package-check-$$" "$@"
}
install -d -m 700 "$work/runtime-root"
root_settings="$work/root-config/velorin/velorin.INI"
out="$(as_root_installed /usr/bin/velorin --help)" || fail "velorin --help failed as root"
grep -qxF "Settings file: $root_settings" <<<"$out" || fail "root's velorin --help names another settings file:
$out"
echo "root's velorin --help: Settings file: $root_settings"
run_window "$root_settings" 0 as_root_installed DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb "${command[@]}"
written="$(cd "$work/upper" && find . -mindepth 1 | sed 's|^\./|/usr/|')"
[ -z "$written" ] || fail "root's velorin wrote under /usr:
$written"
kill "$installed_ns" 2>/dev/null || true
wait "$installed_ns" 2>/dev/null || true
installed_ns=""
echo "package-check: installed and run by root, it writes nothing under /usr"
