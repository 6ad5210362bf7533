#!/usr/bin/env python3
# Writes the attributes a run stores, for COUNT fresh files in FOLDER, each
# with its own long URL and otherwise identical headers, and prints how long
# the last attribute write (the one that completes the attribute block) takes.
# Point it at a fresh ext4 mount, with and without the nombcache option.
# Usage: attribute_blocks.py FOLDER [COUNT]
import os
import sys
import time

folder = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
headers = [
    (b"user.HTTP.LMODIFIED", b"Mon, 01 Jan 2024 00:00:00 GMT"),
    (b"user.HTTP.EXPIRES", b"Tue, 02 Jan 2024 00:00:00 GMT"),
    (b"user.HTTP.CTYPE", b"text/html"),
    (b"user.HTTP.DATE", b"Mon, 01 Jan 2024 00:00:00 GMT"),
]
started = time.time()
last = []
for i in range(count):
    url = ("http://127.0.0.1:8080/some/rather/long/folder/for/pages/p%d.html" % i).encode()
    path = os.path.join(folder, "f%d" % i)
    with open(path, "wb") as body:
        body.write(b"x" * 500)
    # Type word, length word, then the URL, as the run stores it.
    os.setxattr(path, "user..SUBJECT", b"\xfd\xff" + len(url).to_bytes(2, "little") + url)
    for name, value in headers:
        os.setxattr(path, name, value)
    before = time.perf_counter()
    os.setxattr(path, "user.xdg.origin.url", url)
    last.append(time.perf_counter() - before)
    if (i + 1) % 5000 == 0:
        latest = sorted(last[-1000:])
        print("%d files: last write %d us (median of the latest 1,000), %.1f s"
              % (i + 1, latest[len(latest) // 2] * 1e6, time.time() - started), flush=True)
