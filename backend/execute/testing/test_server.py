#!/usr/bin/env python3
"""A small HTTP(S) server on 127.0.0.1 for the execution tests.

Prints "PORT <n>" once it listens. With --cert and --key it speaks TLS.
"""
import argparse
import functools
import gzip
import json
import ssl
import struct
import sys
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


def png_header(width, height):
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    chunk = struct.pack(">I", len(ihdr)) + b"IHDR" + ihdr
    chunk += struct.pack(">I", zlib.crc32(b"IHDR" + ihdr) & 0xFFFFFFFF)
    return b"\x89PNG\r\n\x1a\n" + chunk + b"\x00" * 64


def deep_html(depth):
    return b"<!doctype html><body>" + b"<div>" * depth + b"deep"


# Answers written byte for byte, as a hostile or broken server would.
RAW = {
    "deep-html": lambda: b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
    + deep_html(15000),
    "unclosed-html": lambda: b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n"
    + b"".join(b"<b id=%d>" % i for i in range(20000)) + b"x",
    "huge-disposition": lambda: b"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n"
    b"Content-Disposition: attachment; filename*99999999999=a\r\n\r\nx",
    "data-location": lambda: b"HTTP/1.1 302 Found\r\nLocation: data:text/plain,hi\r\n"
    b"Content-Length: 0\r\n\r\n",
    "javascript-location": lambda: b"HTTP/1.1 302 Found\r\nLocation: javascript:alert(1)\r\n"
    b"Content-Length: 0\r\n\r\n",
    "bad-location": lambda: b"HTTP/1.1 301 Moved\r\nLocation: http://[::1\r\n"
    b"Content-Length: 0\r\n\r\n",
    "long-header": lambda: b"HTTP/1.1 200 OK\r\nX-Long: " + b"a" * 120000 + b"\r\nContent-Length: 0\r\n\r\n",
    "control-reason": lambda: b"HTTP/1.1 200 O\x1bK\x07\x7f\r\nContent-Length: 2\r\n\r\nok",
    "cut-headers": lambda: b"HTTP/1.1 200 OK\r\nContent-Type: text/pl",
    "cookie-dates": lambda: b"HTTP/1.1 200 OK\r\n"
    b"Set-Cookie: far=1; Expires=Fri, 31 Dec 9999 23:59:59 GMT\r\n"
    b"Set-Cookie: late=1; Expires=Wed, 01 Jan 2263 00:00:00 GMT\r\n"
    b"Set-Cookie: long=1; Max-Age=9223372036854775807\r\n"
    b"Set-Cookie: longer=1; Max-Age=99999999999999999999999\r\n"
    b"Content-Length: 0\r\n\r\n",
}


@functools.lru_cache(maxsize=4)
def gzip_bomb(mebibytes):
    """A gzip stream of that many MiB of zeros, about a thousandth of it in size.

    After a full flush every MiB of zeros compresses to the same bytes, so the
    stream is one compressed MiB repeated, closed with an empty final block.
    """
    block = b"\0" * (1 << 20)
    compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
    first = compressor.compress(block) + compressor.flush(zlib.Z_FULL_FLUSH)
    repeated = compressor.compress(block) + compressor.flush(zlib.Z_FULL_FLUSH)
    crc = 0
    for _ in range(mebibytes):
        crc = zlib.crc32(block, crc)
    trailer = b"\x03\x00" + struct.pack("<II", crc, (mebibytes << 20) & 0xFFFFFFFF)
    return first + repeated * (mebibytes - 1) + trailer


@functools.lru_cache(maxsize=4)
def json_records(size, lines):
    """An array of small records, about `size` bytes; one record a line when asked."""
    items, length = [], 2
    while length < size:
        item = json.dumps({"id": len(items), "name": "item %d" % len(items),
                           "tags": ["a", "b"], "nested": {"ok": True}})
        items.append(item)
        length += len(item) + 1
    return ("[" + (",\n" if lines else ",").join(items) + "]").encode()


def joined_headers(headers):
    joined = {}
    for name, value in headers.items():
        joined[name] = joined[name] + ", " + value if name in joined else value
    return joined


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes; without this each small
    # response waits for a delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def handle_any(self):
        url = urlsplit(self.path)
        query = {k: v[0] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        parts = [p for p in url.path.split("/") if p]
        name = parts[0] if parts else ""
        received = self.body()

        if name == "raw":
            self.wfile.write(RAW[parts[1]]())
            self.wfile.flush()
            self.close_connection = True
            return None
        if name == "gzip-bomb":
            # So many MiB of zeros, a thousandth of that on the wire.
            body = gzip_bomb(int(parts[1]))
            return self.reply(200, body, [("Content-Type", "application/octet-stream"),
                                          ("Content-Encoding", "gzip")])
        if name == "echo":
            document = {
                "method": self.command,
                "path": self.path,
                "headers": joined_headers(self.headers),
                "body": received.decode("utf-8", "replace"),
            }
            return self.reply(200, json.dumps(document).encode(),
                              [("Content-Type", "application/json")])
        if name == "status":
            headers = [("Location", query["location"])] if "location" in query else []
            return self.reply(int(parts[1]), b"status " + parts[1].encode(), headers)
        if name == "chain":
            left = int(parts[1])
            if left > 0:
                return self.reply(302, b"", [("Location", "/chain/%d" % (left - 1))])
            return self.reply(200, b"end", [("Content-Type", "text/plain")])
        if name == "bytes":
            size = int(parts[1])
            self.send_response(200)
            self.send_header("Content-Type", query.get("type", "application/octet-stream"))
            self.send_header("Content-Length", str(size))
            self.end_headers()
            block = bytes(i % 251 for i in range(65536))
            sent = 0
            while sent < size:
                piece = block[: min(len(block), size - sent)]
                self.wfile.write(piece)
                sent += len(piece)
            return None
        if name == "text":
            size = int(parts[1])
            return self.reply(200, b"a" * size, [("Content-Type", "text/plain")])
        if name == "json":
            body = json_records(int(parts[1]), bool(query.get("lines")))
            return self.reply(200, body, [("Content-Type", "application/json")])
        if name == "utf8cut":
            body = b"a" * 2097151 + "\u00e9".encode() + b"tail"
            return self.reply(200, body, [("Content-Type", "text/plain; charset=utf-8")])
        if name == "gzip":
            body = gzip.compress(json.dumps({"compressed": True}).encode())
            return self.reply(200, body, [("Content-Type", "application/json"),
                                          ("Content-Encoding", "gzip")])
        if name == "sleep":
            time.sleep(int(parts[1]) / 1000)
            return self.reply(200, b"slept", [("Content-Type", "text/plain")])
        if name == "hang":
            time.sleep(60)
            return None
        if name == "set-cookie":
            cookies = [("Set-Cookie", "%s=%s; Path=/" % (k, v)) for k, v in query.items()]
            return self.reply(200, b"set", cookies)
        if name == "cookie-redirect":
            return self.reply(302, b"", [("Set-Cookie", "hop=1; Path=/"), ("Location", "/echo")])
        if name == "graphql":
            member = query.get("member", "errors")
            body = json.dumps({"data": None, member: [{}, {}, {}]}).encode()
            return self.reply(200, body, [("Content-Type", "application/json")])
        if name == "html":
            body = (b"<!doctype html><html><head><title>T</title></head><body>"
                    b"<script>alert(1)</script><p>Hi <a href=\"/next\" class=x>next</a> "
                    b"<span>plain & 'text'</span></p><br><img src=x></body></html>")
            return self.reply(200, body, [("Content-Type", "text/html; charset=utf-8")])
        if name == "json-links":
            body = json.dumps({"self": "/root/path", "next": "https://example.com/abs",
                               "word": "plain", "n": 1}).encode()
            return self.reply(200, body, [("Content-Type", "application/json")])
        if name == "location-and-body":
            body = json.dumps({"see": "/same"}).encode()
            return self.reply(200, body, [("Content-Type", "application/json"),
                                          ("Location", "/same"),
                                          ("Link", "</linked>; rel=next, <https://e.example/x>")])
        if name == "png":
            return self.reply(200, png_header(int(parts[1]), int(parts[2])),
                              [("Content-Type", "application/octet-stream")])
        if name == "download":
            return self.reply(200, b"file body", [
                ("Content-Type", "text/plain"),
                ("Content-Disposition", "attachment; filename=\"%s\"" % query["name"])])
        return self.reply(404, b"not found")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = handle_any

    def __getattr__(self, attribute):
        if attribute.startswith("do_"):
            return self.handle_any
        raise AttributeError(attribute)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    options = parser.parse_args()
    ThreadingHTTPServer.request_queue_size = 256
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
