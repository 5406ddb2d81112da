#!/usr/bin/env python3
"""WebSocket servers on 127.0.0.1 for the tests.

The first port is Python's `websockets` (which refuses unmasked client
frames): /echo echoes, /headers first sends the upgrade's headers as JSON,
/greet sends "hello" and "world" and closes with 1000 "bye", /count/N sends
N messages and closes, /chatty sends "tick" every 100 ms until closed, /whoami sends the client certificate's common name,
/reject answers 403.

The second port writes frames byte for byte, as a broken or hostile server
would: /fragmented splits "abcd" in two with a ping between the fragments and
then answers the pong, /oversized announces a 17 MiB frame, /nocode closes
without a code, /cut ends the connection mid-frame, /never never answers
the upgrade, /badaccept answers with a wrong Sec-WebSocket-Accept.

With --cert and --key both speak TLS; with --client-ca the first demands a
client certificate. Prints "PORT <first> <second>" once both listen.
"""
import argparse
import asyncio
import base64
import hashlib
import http
import json
import ssl
import struct
import sys

try:
    import websockets
except ImportError:
    # Debian's package, when this Python is another one.
    sys.path.append("/usr/lib/python3/dist-packages")
    import websockets

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


async def handler(socket, path=None):
    path = socket.path.split("?")[0]
    if path == "/headers":
        await socket.send(json.dumps(dict(socket.request_headers.raw_items())))
    elif path == "/greet":
        await socket.send("hello")
        await socket.send("world")
        await socket.close(1000, "bye")
        return
    elif path.startswith("/count/"):
        for n in range(int(path.split("/")[2])):
            await socket.send(str(n))
        await socket.close(1000)
        return
    elif path == "/chatty":
        while True:
            await socket.send("tick")
            await asyncio.sleep(0.1)
    elif path == "/whoami":
        certificate = socket.transport.get_extra_info("peercert") or {}
        names = [value for part in certificate.get("subject", ()) for key, value in part if key == "commonName"]
        await socket.send(names[0] if names else "")
    async for message in socket:
        await socket.send(message)


async def refuse(path, headers):
    if path == "/reject":
        return http.HTTPStatus.FORBIDDEN, [("Content-Type", "text/plain")], b"no\n"
    return None


def frame(opcode, payload, fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    if len(payload) < 126:
        head += bytes([len(payload)])
    elif len(payload) < 65536:
        head += bytes([126]) + struct.pack(">H", len(payload))
    else:
        head += bytes([127]) + struct.pack(">Q", len(payload))
    return head + payload


async def read_frame(reader):
    first, second = await reader.readexactly(2)
    length = second & 0x7F
    if length == 126:
        (length,) = struct.unpack(">H", await reader.readexactly(2))
    elif length == 127:
        (length,) = struct.unpack(">Q", await reader.readexactly(8))
    if not second & 0x80:
        raise ValueError("unmasked client frame")
    mask = await reader.readexactly(4)
    payload = bytes(b ^ mask[i % 4] for i, b in enumerate(await reader.readexactly(length)))
    return first & 0x0F, payload


async def raw(reader, writer):
    try:
        head = (await reader.readuntil(b"\r\n\r\n")).decode("latin-1")
        path = head.split(" ")[1]
        key = next(line.split(":", 1)[1].strip() for line in head.split("\r\n") if line.lower().startswith("sec-websocket-key:"))
        if path == "/never":
            await asyncio.sleep(3600)
        accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
        if path == "/badaccept":
            accept = base64.b64encode(b"0" * 20).decode()
        writer.write(
            b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            + f"Sec-WebSocket-Accept: {accept}\r\n\r\n".encode()
        )
        if path == "/fragmented":
            writer.write(frame(0x1, b"ab", fin=False) + frame(0x9, b"p") + frame(0x0, b"cd"))
            while True:
                opcode, payload = await read_frame(reader)
                if opcode == 0xA:
                    writer.write(frame(0x1, b"pong " + payload) + frame(0x8, struct.pack(">H", 1000)))
                    break
        elif path == "/oversized":
            writer.write(b"\x81\x7f" + struct.pack(">Q", 17 << 20) + b"x" * 1024)
        elif path == "/nocode":
            writer.write(frame(0x1, b"last") + frame(0x8, b""))
        elif path == "/cut":
            writer.write(frame(0x1, b"whole") + b"\x81\x7e\x01\x00partial")
            await writer.drain()
            writer.close()
            return
        await writer.drain()
        # Whatever comes next, a close is answered with one.
        while True:
            opcode, payload = await read_frame(reader)
            if opcode == 0x8:
                writer.write(frame(0x8, payload[:2]))
                await writer.drain()
                break
    except (asyncio.IncompleteReadError, ConnectionError, ValueError):
        pass
    writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--client-ca")
    options = parser.parse_args()
    tls = None
    if options.cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(options.cert, options.key)
        if options.client_ca:
            tls.verify_mode = ssl.CERT_REQUIRED
            tls.load_verify_locations(options.client_ca)
    first = await websockets.serve(handler, "127.0.0.1", 0, ssl=tls, process_request=refuse, max_size=None)
    second = await asyncio.start_server(raw, "127.0.0.1", 0, ssl=tls if not options.client_ca else None)
    ports = [s.sockets[0].getsockname()[1] for s in (first, second)]
    print(f"PORT {ports[0]} {ports[1]}", flush=True)
    await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
