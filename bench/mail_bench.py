#!/usr/bin/env python3
"""Reads the count and every header of a mailbox with Python's poplib or imaplib and takes the
same fields the C++ client takes (Message-ID, sender name and address, date, subject).
Prints the seconds of each run on a line of its own. Started by mail_bench."""
import argparse
import email.header
import email.parser
import email.policy
import email.utils
import imaplib
import poplib
import ssl
import time

PARSER = email.parser.BytesHeaderParser(policy=email.policy.compat32)


def decoded(value):
    if value is None:
        return ""
    try:
        return str(email.header.make_header(email.header.decode_header(value)))
    except Exception:
        return ""


def fields(raw):
    m = PARSER.parsebytes(raw)
    name, address = email.utils.parseaddr(m.get("From", ""))
    try:
        date = email.utils.parsedate_to_datetime(m.get("Date"))
    except Exception:
        date = None
    return (m.get("Message-ID", "").strip().strip("<>"), decoded(name), address, date,
            decoded(m.get("Subject")))


def pop3(a, ctx):
    c = poplib.POP3_SSL(a.host, a.port, context=ctx, timeout=30)
    c.user(a.user)
    c.pass_(a.password)
    n = c.stat()[0]
    out = [fields(b"\r\n".join(c.top(i, 0)[1])) for i in range(1, n + 1)]
    c.quit()
    return out


def imap(a, ctx, by_range):
    c = imaplib.IMAP4_SSL(a.host, a.port, ssl_context=ctx, timeout=30)
    c.login(a.user, a.password)
    n = int(c.select("INBOX", readonly=True)[1][0])
    out = []
    if by_range and n:
        for item in c.fetch("1:%d" % n, "(BODY.PEEK[HEADER])")[1]:
            if isinstance(item, tuple):
                out.append(fields(item[1]))
    else:
        for i in range(1, n + 1):
            out.append(fields(c.fetch(str(i), "(BODY.PEEK[HEADER])")[1][0][1]))
    c.logout()
    return out


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["pop3", "imap", "imap-range"])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--cafile", required=True)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--expect", type=int, default=-1)
    a = p.parse_args()
    ctx = ssl.create_default_context(cafile=a.cafile)
    for _ in range(a.runs):
        start = time.perf_counter()
        if a.mode == "pop3":
            got = pop3(a, ctx)
        else:
            got = imap(a, ctx, a.mode == "imap-range")
        elapsed = time.perf_counter() - start
        if a.expect >= 0 and len(got) != a.expect:
            raise SystemExit("read %d headers, expected %d" % (len(got), a.expect))
        print("%.9f" % elapsed, flush=True)


if __name__ == "__main__":
    main()
