#!/usr/bin/env python3
"""Sends 48 large bodies without the token to a program in browser mode,
then one call with it: every body is refused with 403, and the program
still answers. Run against a program whose memory is capped.

    large_bodies_check.py ORIGIN TOKEN
"""
import json
import socket
import sys
import threading
import urllib.request

origin, token = sys.argv[1], sys.argv[2]
host, port = origin.removeprefix("http://").split(":")
size = 60 << 20
statuses = []


def attack():
    with socket.create_connection((host, int(port)), timeout=20) as connection:
        head = (f"POST /bridge/call HTTP/1.1\r\nHost: {host}:{port}\r\n"
                f"Content-Length: {size}\r\n\r\n").encode()
        connection.sendall(head)
        block = b"x" * (1 << 20)
        try:
            for _ in range(size >> 20):
                connection.sendall(block)
        except OSError:
            pass  # refused before the body was read
        answer = connection.recv(64).decode(errors="replace")
        statuses.append(answer.split(" ")[1] if answer.startswith("HTTP/1.1 ") else answer)


threads = [threading.Thread(target=attack) for _ in range(48)]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
request = urllib.request.Request(f"{origin}/bridge/call", method="POST",
                                 data=json.dumps({"method": "Spaces", "args": []}).encode(),
                                 headers={"X-Vantrel-Token": token})
answer = urllib.request.urlopen(request, timeout=20).read().decode()
refused = statuses.count("403")
print(f"{refused} of 48 refused; the program answered {answer}")
sys.exit(0 if refused == 48 and answer == '{"value":{"":"Personal"}}' else 1)
