#!/usr/bin/env bash
# Builds the Debian package from a build folder, checks what it declares and holds, unpacks it
# into a scratch root and runs the installed programs from there.
#   check_package.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" > cpack.log) \
    || { cat "$scratch/cpack.log"; fail "cpack did not build the package"; }
package=$(ls "$scratch"/out/velloquin2d_*.deb)

info=$(dpkg-deb -I "$package")
echo "$info" | grep -E '^ (Package|Version|Depends|Recommends):'
depends=$(echo "$info" | sed -n 's/^ Depends: //p')
for needed in libqt6core6 libqt6gui6 libqt6widgets6 libqt6openglwidgets6 libqt6multimedia6 \
    libzip4 qt6-qpa-plugins; do
    [[ "$depends" == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
echo "$info" | grep -q '^ Recommends: ffmpeg' || fail "ffmpeg is not recommended"

root="$scratch/root"
dpkg-deb -x "$package" "$root"
share="$root/usr/share"
for file in usr/bin/velloquin2d usr/bin/velloquin2d-cli usr/share/applications/velloquin2d.desktop \
    usr/share/mime/packages/velloquin2d.xml usr/share/metainfo/org.velloquin.Velloquin2D.metainfo.xml \
    usr/share/icons/hicolor/16x16/apps/velloquin2d.png usr/share/icons/hicolor/256x256/apps/velloquin2d.png \
    usr/lib/velloquin2d/assets/icons/velloquin_logo.png usr/lib/velloquin2d/assets/brushes/dry_brush_alpha_64.png; do
    [ -e "$root/$file" ] || fail "the package lacks /$file"
done

desktop-file-validate "$share/applications/velloquin2d.desktop"
grep -q '^Exec=velloquin2d %f$' "$share/applications/velloquin2d.desktop" || fail "Exec does not take a file"
appstreamcli validate --no-net --explain "$share/metainfo/org.velloquin.Velloquin2D.metainfo.xml"
update-mime-database "$share/mime" > /dev/null
for type in x-velloquin2d x-velloquin2dlite; do
    [ -f "$share/mime/application/$type.xml" ] || fail "the file type application/$type is not registered"
done
grep -q 'project.json' "$share/mime/magic" || fail "no magic rule for project.json"

# The installed programs run from the scratch root: the self-test before any window, and the
# companion reading a small project.
"$root/usr/bin/velloquin2d" --runtime-self-test || fail "the installed program's self-test failed"
python3 - "$scratch/tiny.velloquin2d" <<'PY'
import json, sys, zipfile
project = {"width": 64, "height": 48, "fps": 12, "frameStart": 1, "frameEnd": 6,
           "layers": [{"id": "ink", "name": "Ink"}]}
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as archive:
    archive.writestr("project.json", json.dumps(project))
PY
summary=$("$root/usr/bin/velloquin2d-cli" info "$scratch/tiny.velloquin2d") \
    || fail "the installed velloquin2d-cli could not read a project"
echo "$summary"
[[ "$summary" == *'"width":64'* && "$summary" == *'"frameEnd":6'* ]] || fail "unexpected info: $summary"
echo "package check passed"
