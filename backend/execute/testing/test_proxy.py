#!/usr/bin/env python3
"""A forward proxy on 127.0.0.1 for the execution tests.

Speaks HTTP (absolute URLs and CONNECT) and SOCKS5 (with remote names) on
one port, told apart by the first byte. With --cert and --key it is an HTTPS proxy (HTTP
only, inside TLS). With --user NAME:PASSWORD it asks
for those credentials (Proxy-Authorization Basic, or the SOCKS5
user/password method). GET /log on the proxy itself lists the targets it
has carried, so a test can tell whether a request went through it.

Prints "PORT <n>" once it listens.
"""
import argparse
import base64
import json
import select
import socket
import socketserver
import ssl
import struct
import sys
import threading

carried = []
lock = threading.Lock()


def note(target):
    with lock:
        carried.append(target)


def pipe(a, b):
    sockets = [a, b]
    while True:
        ready, _, _ = select.select(sockets, [], [], 30)
        if not ready:
            return
        for source in ready:
            data = source.recv(65536)
            if not data:
                return
            (b if source is a else a).sendall(data)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        if self.server.tls:
            # An HTTPS proxy: TLS to the proxy, then HTTP inside it.
            self.request = self.server.tls.wrap_socket(self.request, server_side=True)
            self.http()
            return
        first = self.request.recv(1, socket.MSG_PEEK)
        if first == b"\x05":
            self.socks()
        elif first:
            self.http()

    def read_exact(self, size):
        data = b""
        while len(data) < size:
            piece = self.request.recv(size - len(data))
            if not piece:
                raise ConnectionError("closed")
            data += piece
        return data

    def socks(self):
        _, count = self.read_exact(2)
        methods = self.read_exact(count)
        wanted = 2 if self.server.user else 0
        if wanted not in methods:
            self.request.sendall(b"\x05\xff")
            return
        self.request.sendall(bytes([5, wanted]))
        if wanted == 2:
            _, length = self.read_exact(2)
            name = self.read_exact(length)
            (length,) = self.read_exact(1)
            password = self.read_exact(length)
            if (name + b":" + password).decode() != self.server.user:
                self.request.sendall(b"\x01\x01")
                return
            self.request.sendall(b"\x01\x00")
        _, command, _, kind = self.read_exact(4)
        if kind == 3:
            (length,) = self.read_exact(1)
            host = self.read_exact(length).decode()
        elif kind == 1:
            host = socket.inet_ntoa(self.read_exact(4))
        else:
            self.request.sendall(b"\x05\x08\x00\x01" + b"\0" * 6)
            return
        (port,) = struct.unpack(">H", self.read_exact(2))
        # Only names sent to the proxy are carried: the client must not look them up.
        note("socks5 %s:%d%s" % (host, port, "" if kind == 3 else " by address"))
        target = socket.create_connection(("127.0.0.1" if host == "localhost" else host, port))
        self.request.sendall(b"\x05\x00\x00\x01" + b"\0" * 6)
        pipe(self.request, target)

    def http(self):
        reader = self.request.makefile("rb")
        line = reader.readline().decode("latin-1")
        headers = {}
        while True:
            header = reader.readline().decode("latin-1")
            if header in ("\r\n", "\n", ""):
                break
            name, _, value = header.partition(":")
            headers[name.strip().lower()] = value.strip()
        method, target, _ = line.split(" ", 2)
        if target == "/log":
            body = json.dumps(carried).encode()
            self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n"
                                 b"Connection: close\r\n\r\n" % len(body) + body)
            return
        if self.server.user:
            expected = "Basic " + base64.b64encode(self.server.user.encode()).decode()
            if headers.get("proxy-authorization") != expected:
                self.request.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                     b"Proxy-Authenticate: Basic realm=\"test\"\r\n"
                                     b"Content-Length: 0\r\nConnection: close\r\n\r\n")
                return
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            note("connect %s" % target)
            upstream = socket.create_connection((host, int(port)))
            self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            pipe(self.request, upstream)
            return
        # An absolute URL: sent on with its path, and the answer read to its end.
        rest = target.split("://", 1)[1]
        authority, _, path = rest.partition("/")
        host, _, port = authority.partition(":")
        note("http %s" % target)
        upstream = socket.create_connection((host, int(port or 80)))
        length = int(headers.get("content-length", "0"))
        body = reader.read(length) if length else b""
        kept = "".join("%s: %s\r\n" % (k, v) for k, v in headers.items()
                       if k not in ("proxy-authorization", "proxy-connection", "connection"))
        upstream.sendall(("%s /%s HTTP/1.1\r\n%sConnection: close\r\n\r\n"
                          % (method, path, kept)).encode("latin-1") + body)
        while True:
            data = upstream.recv(65536)
            if not data:
                break
            self.request.sendall(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--user")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    options = parser.parse_args()
    socketserver.ThreadingTCPServer.allow_reuse_address = True
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.user = options.user
    server.tls = None
    if options.cert:
        server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls.load_cert_chain(options.cert, options.key)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
