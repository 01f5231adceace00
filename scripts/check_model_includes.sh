#!/usr/bin/env bash
# Fails when a file of the model (src/core outside the widget units) includes a header of
# QtWidgets, QtOpenGLWidgets or QtMultimedia, or a header of a widget unit. The widget units are
# named as src/CMakeLists.txt names them.
set -euo pipefail
src=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../src" && pwd)}
headers=$(qtpaths6 --query QT_INSTALL_HEADERS)
widget_unit='^core/canvas/|_dialog\.(h|cpp)$|^core/export/export_controller\.(h|cpp)$|^core/tablet/tablet_ui_bridge\.(h|cpp)$|^core/playback/audio_player\.(h|cpp)$'

declare -A forbidden
for module in QtWidgets QtOpenGLWidgets QtMultimedia; do
    forbidden[$module]=1
    for file in "$headers/$module"/*; do
        forbidden[$(basename "$file")]=1
    done
done
# A few headers (qaction.h, qshortcut.h, ...) exist in QtGui as well; those are the model's.
for module in QtCore QtGui QtConcurrent; do
    for file in "$headers/$module"/*; do
        unset "forbidden[$(basename "$file")]"
    done
done

status=0
cd "$src"
while IFS= read -r file; do
    [[ $file =~ $widget_unit ]] && continue
    while IFS= read -r line; do
        name=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<< "$line")
        base=${name##*/}
        module=${name%%/*}
        if [[ -n ${forbidden[$base]:-} && ($name == "$base" || -n ${forbidden[$module]:-}) ]] ||
            [[ $name =~ $widget_unit ]]; then
            echo "src/$file: the model includes the widget header $name"
            status=1
        fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find core -name '*.h' -o -name '*.cpp' | sort)
exit $status
