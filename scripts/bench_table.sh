#!/usr/bin/env bash
# The SQL and table engine benchmarks beside SQLite gathered into one table, from one Release
# run: each benchmark program once (SQLite with its rollback journal), then SQLite's side again
# with its write-ahead log. Prints a Markdown table: statement kind and size, this engine,
# SQLite, the ratio, SQLite (WAL), the ratio. Times are wall-clock per run of the statement.
#   scripts/bench_table.sh [BUILD_DIR]     (default build-rel; built here when missing)
#   scripts/bench_table.sh PROGRAM_DIR     (a folder of built benchmark programs, run as they are)
# BENCH_TABLE_OUT=<folder> keeps the programs' JSON output there; BENCH_TABLE_ONLY=<regex> runs
# only the programs whose names match; the programs' own size variables (VEXOR_BENCH_ROWS,
# VEXOR_BENCH_BIG) pass through.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
BUILD=${1:-$ROOT/build-rel}
PROGRAMS=(query_bench sql_dml_bench sql_join_bench sql_group_bench sql_subquery_bench
          aggregate_bench sql_bench engine_bench)
# In memory on both sides: no journal to change.
NO_WAL="aggregate_bench sql_bench"
ONLY=${BENCH_TABLE_ONLY:-.}

BIN=$BUILD/bench
if [ -d "$BUILD" ] && [ ! -e "$BUILD/CMakeCache.txt" ]; then
    BIN=$BUILD
else
    if [ ! -d "$BUILD" ]; then
        install_missing
        cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEXOR_TESTS=OFF \
            -DCMAKE_CXX_FLAGS="-fno-omit-frame-pointer" >/dev/null
    fi
    cmake --build "$BUILD" -j "$JOBS" --target "${PROGRAMS[@]}" >/dev/null
fi

OUT=${BENCH_TABLE_OUT:-$(mktemp -d /tmp/bench_table_XXXXXX)}
mkdir -p "$OUT"
# The engine's phases at 10,000 and 100,000 rows; a million takes minutes per form.
engine_filter='rows:(10000|100000)/'
for p in "${PROGRAMS[@]}"; do
    [[ $p =~ $ONLY ]] || continue
    filter=.
    [ "$p" = engine_bench ] && filter=$engine_filter
    echo "running $p" >&2
    "$BIN/$p" --benchmark_filter="$filter" --benchmark_format=json \
        >"$OUT/$p.json" 2>"$OUT/$p.log"
    [[ " $NO_WAL " == *" $p "* ]] && continue
    echo "running $p (SQLite, WAL)" >&2
    lite='_SQLite|^Sqlite'
    [ "$p" = engine_bench ] && lite="^Sqlite.(excl|readtxn|default)/$engine_filter"
    VEXOR_BENCH_SQLITE_WAL=1 "$BIN/$p" --benchmark_filter="$lite" \
        --benchmark_format=json >"$OUT/$p.wal.json" 2>"$OUT/$p.wal.log"
done

python3 - "$OUT" "${PROGRAMS[@]}" <<'EOF'
import json, os, re, sys

out, programs = sys.argv[1], sys.argv[2:]

def load(name):
    path = os.path.join(out, name)
    if not os.path.exists(path) or os.path.getsize(path) == 0:
        return []
    with open(path) as f:
        return json.load(f).get("benchmarks", [])

def ns(b, key="real_time"):
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
    return b[key] * scale

# (program, kind) -> {"vexor": ns, "sqlite": ns, "wal": ns}; kind keeps the order met.
rows, order = {}, []

def put(program, kind, side, value):
    key = (program, kind)
    if key not in rows:
        rows[key] = {}
        order.append(key)
    old = rows[key].get(side)
    rows[key][side] = value if old is None else min(old, value)

# SQLite's side of single-user is the better of its two forms there (exclusive locking, one
# read transaction), as a user who tuned it would choose.
ENGINE_FORMS = {"Vexor.single": ("single-user", "vexor"), "Sqlite.excl": ("single-user", "sqlite"),
                "Sqlite.readtxn": ("single-user", "sqlite"),
                "Vexor.multi": ("multi-user", "vexor"), "Sqlite.default": ("multi-user", "sqlite")}
for program in programs:
    for wal, name in ((False, program + ".json"), (True, program + ".wal.json")):
        for b in load(name):
            if b.get("run_type") == "aggregate":
                continue
            n = b["name"]
            if program == "engine_bench":
                form, _, rest = n.partition("/")
                if form not in ENGINE_FORMS:
                    continue
                mode, side = ENGINE_FORMS[form]
                m = re.match(r"rows:(\d+)/indexes:(\d+)", rest)
                for phase in ("insert", "commit", "lookup", "scan", "update", "delete", "flush"):
                    if phase in b:
                        unit = "per commit" if phase in ("commit", "flush") else "per row"
                        kind = f"engine {phase} {unit}, {mode}, {m.group(2)} index(es) | {int(m.group(1)):,}"
                        put(program, kind, "wal" if wal else side, b[phase])
                continue
            m = re.match(r"BM_(\w+?)_(Vexor|SQLite)(?:/(.*))?$", n) or \
                re.match(r"BM_(Sqlite|Sql)(\w+?)(?:/(.*))?$", n)
            if not m:
                continue
            if m.group(2) in ("Vexor", "SQLite"):
                base, side, arg = m.group(1), "vexor" if m.group(2) == "Vexor" else "sqlite", m.group(3)
            else:
                base, side, arg = m.group(2), "vexor" if m.group(1) == "Sql" else "sqlite", m.group(3)
            if b.get("label"):
                base += " " + b["label"]
            # Arguments that are sizes; the iteration counts fixed in the programs are not.
            parts = [a for a in (arg or "").split("/") if a and not a.startswith("iterations:")]
            size = "/".join(f"{int(a):,}" if a.isdigit() else a for a in parts)
            put(program, f"{base} | {size}", "wal" if wal else side, ns(b))

def fmt(v):
    if v is None:
        return "-"
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("µs", 1e3)):
        if v >= scale:
            return f"{v / scale:.3g} {unit}"
    return f"{v:.3g} ns"

def ratio(a, b):
    return f"{a / b:.2f}x" if a is not None and b else "-"

print("| program | statement | size | this engine | SQLite | ratio | SQLite WAL | ratio |")
print("|---|---|---|---:|---:|---:|---:|---:|")
for key in order:
    r = rows[key]
    v, s, w = r.get("vexor"), r.get("sqlite"), r.get("wal")
    print(f"| {key[0]} | {key[1]} | {fmt(v)} | {fmt(s)} | {ratio(v, s)} | {fmt(w)} | {ratio(v, w)} |")
EOF
echo "JSON: $OUT" >&2
