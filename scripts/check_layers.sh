#!/usr/bin/env bash
# Refuses an include that reaches a higher layer. The ranks below are the layers of
# docs/architecture.md, lowest first; folders of one rank may include each other.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

rank() {
    case "$1" in
        platform/rtl/*) echo 1 ;;
        platform/db/*) echo 2 ;;
        engine/foundation/core/*) echo 3 ;;
        engine/foundation/*) echo 4 ;;
        engine/storage/*) echo 5 ;;
        engine/sql/*) echo 6 ;;
        engine/components/*) echo 7 ;;
        engine/*) echo 8 ;;
        app/net/* | app/pim/*) echo 9 ;;
        app/ui/*) echo 10 ;;
        app/*) echo 11 ;;
        *) echo 99 ;;
    esac
}

bad=0
while IFS= read -r file; do
    own=$(rank "$file")
    while IFS= read -r inc; do
        [ -n "$inc" ] || continue
        target=$(rank "$inc")
        if ((target > own)); then
            echo "layer violation: $file includes $inc"
            bad=1
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files --cached --others --exclude-standard -- 'platform/*' 'engine/*' 'app/*' |
         grep -E '\.(h|cpp)$')
if ((bad)); then
    echo "An include may only reach the same or a lower layer (docs/architecture.md)."
    exit 1
fi
echo "layers: every include reaches the same or a lower layer"
