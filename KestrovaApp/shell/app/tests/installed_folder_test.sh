#!/usr/bin/env bash
# Installs the build into a fresh prefix and starts the installed program there,
# on the offscreen platform with an empty home, until its first window shows.
# Usage: installed_folder_test.sh <build-dir>
set -uo pipefail

build=${1:?usage: installed_folder_test.sh <build-dir>}
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrova-installed.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install did not finish"; }

for f in bin/kestrova bin/kestrova-relay lib/libreelcore.so share/applications/kestrova.desktop \
         share/icons/hicolor/scalable/apps/kestrova.svg share/metainfo/app.kestrova.Kestrova.metainfo.xml \
         share/kestrova/assets/icon/icon-1024.png; do
  [ -e "$prefix/$f" ] || fail "the installed folder lacks $f"
done

command -v desktop-file-validate >/dev/null || fail "desktop-file-validate is missing (run tools/install-deps.sh)"
command -v appstreamcli >/dev/null || fail "appstreamcli is missing (run tools/install-deps.sh)"
desktop-file-validate "$prefix/share/applications/kestrova.desktop" || fail "the desktop entry does not validate"
grep -qx 'Categories=AudioVideo;Video;AudioVideoEditing;' "$prefix/share/applications/kestrova.desktop" ||
  fail "the desktop entry's categories are wrong"
appstreamcli validate --no-net "$prefix/share/metainfo/app.kestrova.Kestrova.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  { cat "$work/appstream.log" >&2; fail "the AppStream file does not validate"; }

# The release entry names the build's own version.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "the build folder's cache has no project version"
grep -qF "<release version=\"$version\"" "$prefix/share/metainfo/app.kestrova.Kestrova.metainfo.xml" ||
  fail "the AppStream release is not the project version $version"

# The program and the relay find every library, the engine in the folder's own lib/,
# and the build tree is not on their search path.
for program in kestrova kestrova-relay; do
  ldd "$prefix/bin/$program" >"$work/ldd-$program" 2>&1 || fail "ldd cannot read bin/$program"
  if grep -q 'not found' "$work/ldd-$program"; then
    cat "$work/ldd-$program" >&2
    fail "bin/$program misses libraries"
  fi
  if readelf -d "$prefix/bin/$program" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "bin/$program still searches the build folder"
  fi
done
engine=$(awk '$1 == "libreelcore.so" { print $3 }' "$work/ldd-kestrova")
[ "$engine" = "$prefix/bin/../lib/libreelcore.so" ] || [ "$(realpath -m "$engine")" = "$prefix/lib/libreelcore.so" ] ||
  fail "bin/kestrova loads libreelcore.so from '$engine', not from the folder's lib/"
readelf -d "$prefix/bin/kestrova" | grep -E 'R(UN)?PATH' | grep -qF '$ORIGIN/../lib' ||
  fail "bin/kestrova's search path is not \$ORIGIN/../lib"

# An empty home, nothing inherited but the search path for tools (and, in a
# sanitizer build, the sanitizer's own settings, which are the test run's).
home=$work/home
mkdir -p "$home"
sanitizer_env=()
for v in ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS; do
  if [ -n "${!v:-}" ]; then sanitizer_env+=("$v=${!v}"); fi
done
env -i PATH=/usr/bin:/bin HOME="$home" LANG=C.UTF-8 \
  QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software KESTROVA_AUDIO_OUTPUT=none \
  QTWEBENGINE_DISABLE_SANDBOX=1 "${sanitizer_env[@]}" \
  "$prefix/bin/kestrova" >"$work/program.log" 2>&1 &
pid=$!
shown=
for _ in $(seq 1 1200); do
  if grep -q 'first window shown' "$work/program.log"; then shown=1; break; fi
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$shown" ]; then
  cat "$work/program.log" >&2
  fail "the installed program did not show its window"
fi
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
if [ "$status" -ne 0 ]; then
  cat "$work/program.log" >&2
  fail "the installed program ended with status $status after being asked to quit"
fi
# A module, plugin or library the loader could not find shows up here even when the
# window came up without it.
if grep -E -i 'is not installed|cannot load library|failed to load|error while loading shared libraries|module .* not found|QQmlApplicationEngine failed|could not be built|plugin .* not found|ReferenceError|TypeError' \
     "$work/program.log" >"$work/errors.log"; then
  cat "$work/program.log" >&2
  fail "the loader reported errors: $(head -3 "$work/errors.log")"
fi
echo "installed folder ok: $(du -sh "$prefix" | cut -f1) in $prefix"
