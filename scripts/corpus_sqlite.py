#!/usr/bin/env python3
"""Runs the records of the statement corpus (tests/sql/*.test) that are marked portable
through SQLite, formatted as the corpus runner formats them, and reports every difference.

Usage: corpus_sqlite.py [folder or .test files...]   (default: tests/sql beside this script)
Exit status: 0 when SQLite agrees with every portable record, 1 otherwise, 77 when python's
sqlite3 module is missing. The places where the two differ on purpose are listed in
tests/sql/README.md; the records that show them are not marked portable.
"""
import os
import sys

try:
    import sqlite3
except ImportError:  # pragma: no cover
    print("python3 has no sqlite3 module: skipped")
    sys.exit(77)


def read_records(path):
    """Yields (line, header words, sql, expected rows, portable) per record."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    portable_all = False
    portable_next = False
    skip_next = False
    only_if = None
    i = 0
    while i < len(lines):
        words = lines[i].split()
        i += 1
        if not words or words[0].startswith("#"):
            continue
        if words[0] == "portable":
            if len(words) == 1:
                portable_next = True
            else:
                portable_all = words[1] == "on"
            continue
        if words[0] == "skip":
            skip_next = True
            continue
        if words[0] == "onlyif":
            only_if = words[1]
            continue
        line_no = i
        sql = []
        while i < len(lines) and lines[i].strip() and lines[i].strip() != "----":
            sql.append(lines[i])
            i += 1
        rows = []
        if words[0] == "query":
            i += 1  # ----
            while i < len(lines) and lines[i].strip():
                rows.append(lines[i].strip())
                i += 1
        portable = (portable_all or portable_next) and not skip_next and only_if is None
        yield line_no, words, "\n".join(sql), rows, portable
        portable_next = skip_next = False
        only_if = None


def fmt(value, kind):
    if value is None:
        return "NULL"
    if kind == "I":
        return str(int(value))
    if kind == "R":
        return "%.10g" % float(value)
    text = str(value)
    return text if text else "(empty)"


def has_several_commands(sql):
    return sqlite3.complete_statement(sql) and sql.strip().rstrip(";").count(";") > 0


def run_file(path):
    """Returns (records checked, list of differences)."""
    conn = sqlite3.connect(":memory:", isolation_level=None)
    checked, diffs = 0, []
    name = os.path.basename(path)
    for line, words, sql, rows, portable in read_records(path):
        if not portable:
            continue
        checked += 1
        where = "%s:%d" % (name, line)
        try:
            if words[0] == "statement":
                if has_several_commands(sql):
                    conn.executescript(sql)
                    count = None
                else:
                    count = conn.execute(sql).rowcount
                if words[1] == "error":
                    diffs.append("%s: SQLite passed, the record expects error %s\n  %s"
                                 % (where, words[2], sql))
                elif words[1] == "count" and count is not None and count != int(words[2]):
                    diffs.append("%s: SQLite changed %d rows, the record %s\n  %s"
                                 % (where, count, words[2], sql))
                continue
            kinds = words[1]
            got = []
            for row in conn.execute(sql).fetchall():
                if len(row) != len(kinds):
                    raise ValueError("%d columns, the record has %d" % (len(row), len(kinds)))
                got.append("|".join(fmt(v, k) for v, k in zip(row, kinds)))
            want = list(rows)
            if len(words) > 2 and words[2] == "rowsort":
                got.sort()
                want.sort()
            if got != want:
                diffs.append("%s: rows differ\n  %s\n  SQLite: %s\n  record: %s"
                             % (where, sql, got, want))
        except (sqlite3.Error, ValueError) as e:
            if words[0] == "statement" and words[1] == "error":
                continue
            diffs.append("%s: SQLite raised %s\n  %s" % (where, e, sql))
    conn.close()
    return checked, diffs


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    targets = argv or [os.path.join(here, "..", "tests", "sql")]
    files = []
    for t in targets:
        if os.path.isdir(t):
            files += sorted(os.path.join(t, f) for f in os.listdir(t) if f.endswith(".test"))
        else:
            files.append(t)
    total, failed = 0, 0
    for path in files:
        checked, diffs = run_file(path)
        total += checked
        failed += len(diffs)
        print("%s: %d portable records, %d differences" % (os.path.basename(path), checked,
                                                          len(diffs)))
        for d in diffs:
            print("  " + d.replace("\n", "\n  "))
    print("SQLite %s: %d portable records, %d differences" % (sqlite3.sqlite_version, total,
                                                             failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
