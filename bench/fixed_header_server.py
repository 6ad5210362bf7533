#!/usr/bin/env python3
"""Serves the generated site of bench/scaling.sh from memory with the same
Date, Last-Modified and Content-Type on every reply, as a site generated in
one go and served by a server with a frozen clock would. nginx cannot do
that: it stamps each reply with the current second.

Usage: fixed_header_server.py PORT COUNT
Page i (/pages/p<i>.html) links to pages 10i+1 .. 10i+10 below COUNT, with the
bytes that scaling.sh's generator writes. One request per connection.
"""
import socket
import sys

STAMP = "Mon, 06 Jan 2025 10:00:00 GMT"


def page(i, count):
    lines = ["<html><head><title>Page %d</title></head><body>\n<h1>Page %d</h1>\n" % (i, i)]
    for k in range(1, 11):
        child = 10 * i + k
        if child < count:
            lines.append('<p><a href="p%d.html">page %d</a> some text to make the page look real</p>\n'
                         % (child, child))
    lines.append("</body></html>\n")
    return "".join(lines).encode()


def reply(path, count):
    if path.startswith("/pages/p") and path.endswith(".html"):
        number = path[len("/pages/p"):-len(".html")]
        if number.isdigit() and int(number) < count:
            body = page(int(number), count)
            head = ("HTTP/1.0 200 OK\r\nServer: bench\r\nDate: %s\r\n"
                    "Content-Type: text/html\r\nContent-Length: %d\r\n"
                    "Last-Modified: %s\r\n\r\n" % (STAMP, len(body), STAMP))
            return head.encode() + body
    return ("HTTP/1.0 404 Not Found\r\nDate: %s\r\nContent-Length: 0\r\n\r\n" % STAMP).encode()


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(128)
    while True:
        connection, _ = listener.accept()
        with connection:
            request = b""
            while b"\r\n\r\n" not in request and len(request) < 65536:
                got = connection.recv(4096)
                if not got:
                    break
                request += got
            parts = request.split(b" ", 2)
            if len(parts) < 3:
                continue
            try:
                connection.sendall(reply(parts[1].decode("latin-1"), count))
            except OSError:
                pass


if __name__ == "__main__":
    main()
