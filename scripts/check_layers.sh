#!/usr/bin/env bash
# Refuses an include that reaches a higher layer. The ranks below are the layers of
# docs/architecture.md, lowest first; folders of one rank may include each other. Inside the
# table engine (rank 5) its folders have ranks of their own, checked the same way.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

rank() {
    case "$1" in
        platform/rtl/*) echo 1 ;;
        platform/db/*) echo 2 ;;
        engine/foundation/core/*) echo 3 ;;
        engine/foundation/*) echo 4 ;;
        engine/storage/*) echo 5 ;;
        engine/components/*) echo 6 ;;
        engine/sql/*) echo 7 ;;
        engine/query/*) echo 8 ;;
        engine/*) echo 9 ;;
        app/net/* | app/pim/*) echo 10 ;;
        app/ui/*) echo 11 ;;
        app/*) echo 12 ;;
        *) echo 99 ;;
    esac
}

# The table engine's folders, lowest first (docs/architecture.md).
storage_rank() {
    case "$1" in
        engine/storage/file/*) echo 1 ;;
        engine/storage/space/*) echo 2 ;;
        engine/storage/catalog/*) echo 3 ;;
        engine/storage/table/*) echo 4 ;;
        engine/storage/btree/*) echo 5 ;;
        engine/storage/view/*) echo 6 ;;
        engine/storage/memory/*) echo 7 ;;
        engine/storage/temp/*) echo 8 ;;
        engine/storage/disk/*) echo 9 ;;
        engine/storage/session/*) echo 10 ;;
        engine/storage/*/*) echo 99 ;;
        *) echo 0 ;;
    esac
}

bad=0
while IFS= read -r file; do
    own=$(rank "$file")
    if ((own == 5)) && (($(storage_rank "$file") == 99)); then
        echo "layer violation: $file is in a table engine folder without a rank"
        bad=1
    fi
    while IFS= read -r inc; do
        [ -n "$inc" ] || continue
        target=$(rank "$inc")
        if ((target > own)); then
            echo "layer violation: $file includes $inc"
            bad=1
        elif ((target == 5 && own == 5)) &&
            (($(storage_rank "$inc") > $(storage_rank "$file"))); then
            echo "layer violation: $file includes $inc (table engine folders)"
            bad=1
        fi
        # The application reaches the engine only through the components and the query
        # component; its windows never include the engine at all.
        case "$file:$inc" in
            app/ui/*:engine/* | app/ui/*:platform/* | \
            app/*:engine/foundation/* | app/*:engine/storage/* | app/*:engine/sql/*)
                echo "layer violation: $file includes $inc"
                bad=1 ;;
        esac
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files --cached --others --exclude-standard -- 'platform/*' 'engine/*' 'app/*' |
         grep -E '\.(h|cpp)$')
if ((bad)); then
    echo "An include may only reach the same or a lower layer (docs/architecture.md)."
    exit 1
fi
echo "layers: every include reaches the same or a lower layer"
