#!/ usr / bin / env python3
"""A small HTTP(S) server on 127.0.0.1 for the execution tests.

Prints "PORT <n>" once it listens. With --cert and --key it speaks TLS.
"""
import argparse
import base64
import functools
import gzip
import hashlib
import hmac
import json
import os
import ssl
import struct
import sys
import time
import urllib.parse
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

#Answers written byte for byte, as a hostile or broken server would.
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
def json_records(size, lines, pad=0, last=None):
    """An array of small records, about `size` bytes; one record a line when
    asked;
each with `pad` more characters of text; the last one named `last`."""
    items, length = [], 2
    while length < size:
        record = {"id": len(items), "name": "item %d" % len(items),
                  "tags": ["a", "b"], "nested": {"ok": True}}
        if pad:
            record["text"] = "lorem ipsum " * (pad // 12)
        item = json.dumps(record)
        items.append(item)
        length += len(item) + 1
    if last and items:
        items[-1] = items[-1].replace('"item %d"' % (len(items) - 1), json.dumps(last), 1)
    return ("[" + (",\n" if lines else ",").join(items) + "]").encode()

#Digest(RFC 7616), as servers of the field write it : MD5 or SHA - 256, with
#qop "auth" or without qop(RFC 2069), a realm with a comma inside its
#quotes, and a nonce that is declared stale once.
DIGEST_USER, DIGEST_PASSWORD = "alice", "pa:ss, word"
DIGEST_REALM = 'api, "v2"'
digest_nonces = {}  # nonce -> "fresh" | "stale" | "renewed"


def digest_hash(algorithm, text):
    name = "sha256" if algorithm == "SHA-256" else "md5"
    return hashlib.new(name, text.encode()).hexdigest()


def parse_auth_params(text):
    """The name=value pairs of an authorization header, quoted values unescaped."""
    params, i = {}, 0
    while i < len(text):
        while i < len(text) and text[i] in " ,":
            i += 1
        eq = text.find("=", i)
        if eq < 0:
            break
        name = text[i:eq].strip().lower()
        i = eq + 1
        if i < len(text) and text[i] == '"':
            i += 1
            value = ""
            while i < len(text) and text[i] != '"':
                if text[i] == "\\" and i + 1 < len(text):
                    i += 1
                value += text[i]
                i += 1
            i += 1
        else:
            end = text.find(",", i)
            end = len(text) if end < 0 else end
            value = text[i:end].strip()
            i = end
        params[name] = value
    return params


def digest_challenge(algorithm, qop, stale=False):
    nonce = base64.b64encode(os.urandom(12)).decode()
    digest_nonces[nonce] = "renewed" if stale else "fresh"
    realm = DIGEST_REALM.replace("\\", "\\\\").replace('"', '\\"')
    value = 'Digest realm="%s", nonce="%s", opaque="o, p", algorithm=%s' % (realm, nonce, algorithm)
    if qop != "none":
        value += ', qop="%s"' % qop
    if stale:
        value += ", stale=true"
    return value, nonce


def digest_verify(method, header, algorithm, qop):
    """None when the credentials are right, else why not."""
    if not header.startswith("Digest "):
        return "no digest"
    p = parse_auth_params(header[7:])
    if p.get("username") != DIGEST_USER or p.get("realm") != DIGEST_REALM:
        return "user or realm"
    if p.get("algorithm", "MD5").upper() != algorithm.upper() or p.get("opaque") != "o, p":
        return "algorithm or opaque"
    ha1 = digest_hash(algorithm, "%s:%s:%s" % (DIGEST_USER, DIGEST_REALM, DIGEST_PASSWORD))
    ha2 = digest_hash(algorithm, "%s:%s" % (method, p.get("uri", "")))
    if qop == "none":
        expected = digest_hash(algorithm, "%s:%s:%s" % (ha1, p.get("nonce"), ha2))
    else:
        expected = digest_hash(algorithm, ":".join(
            [ha1, p.get("nonce", ""), p.get("nc", ""), p.get("cnonce", ""), p.get("qop", ""), ha2]))
    return None if hmac.compare_digest(expected, p.get("response", "")) else "response"

#AWS Signature Version 4, computed here from what arrived.
def sigv4_signature(secret, date, region, service, canonical):
    def sign(key, text):
        return hmac.new(key, text.encode(), hashlib.sha256).digest()
    scope = "%s/%s/%s/aws4_request" % (date[:8], region, service)
    to_sign = "\n".join(["AWS4-HMAC-SHA256", date, scope,
                         hashlib.sha256(canonical.encode()).hexdigest()])
    key = sign(sign(sign(sign(("AWS4" + secret).encode(), date[:8]), region), service),
               "aws4_request")
    return hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()


def sigv4_canonical(method, path, query, headers, signed, payload_hash):
#As AWS reads a query : each name and value decoded, then encoded again
#outside the unreserved characters, and sorted.
    def encoded(text):
        return urllib.parse.quote(urllib.parse.unquote(text), safe="-_.~")
    pairs = sorted(tuple(encoded(part) for part in (pair.split("=", 1) + [""])[:2])
                   for pair in query.split("&") if pair)
    lines = [method, path or "/", "&".join("%s=%s" % pair for pair in pairs)]
    lines += ["%s:%s" % (name, " ".join(headers.get(name, "").split())) for name in signed]
    return "\n".join(lines + ["", ";".join(signed), payload_hash])

#The published test suite's "get-vanilla": a verifier that does not give
#its signature would check nothing.
assert sigv4_signature(
    "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20150830T123600Z", "us-east-1", "service",
    sigv4_canonical("GET", "/", "", {"host": "example.amazonaws.com",
                                     "x-amz-date": "20150830T123600Z"},
                    ["host", "x-amz-date"], hashlib.sha256(b"").hexdigest()),
) == "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"

AWS_SECRET = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"


def botocore_signature(method, url, headers, signed, body, stamp, region, service, token):
    """The signature botocore makes for the same request, as a second opinion."""
    try:
        import botocore.auth, botocore.awsrequest, botocore.credentials  # noqa: E401
    except ImportError:
#Debian's package, when this Python is another one.
        sys.path.append("/usr/lib/python3/dist-packages")
        import botocore.auth, botocore.awsrequest, botocore.credentials  # noqa: E401
    kept = {
name: headers[name] for name in signed if name in headers}
    request = botocore.awsrequest.AWSRequest(method=method, url=url, data=body, headers=kept)
    request.context["timestamp"] = stamp
    credentials = botocore.credentials.Credentials("AKIDEXAMPLE", AWS_SECRET, token)
    signer = botocore.auth.SigV4Auth(credentials, service, region)
#botocore signs every header it is given; host comes from the URL.
    canonical = signer.canonical_request(request)
    return signer.signature(signer.string_to_sign(request, canonical), request)


def sigv4_verify(method, raw_path, headers, body):
    """The signed headers when the signature is right, else why not."""
    header = headers.get("authorization", "")
    if not header.startswith("AWS4-HMAC-SHA256 "):
        return None, "no signature"
    p = {k.strip(): v for k, v in (part.split("=", 1) for part in header[17:].split(","))}
    access, date, region, service, _ = p["Credential"].split("/")
    signed = p["SignedHeaders"].split(";")
    stamp = headers.get("x-amz-date", "")
    if not stamp.startswith(date):
        return None, "date"
    path, _, query = raw_path.partition("?")
    payload = headers.get("x-amz-content-sha256") or hashlib.sha256(body).hexdigest()
    canonical = sigv4_canonical(method, path, query, headers, signed, payload)
    expected = sigv4_signature(AWS_SECRET, stamp, region, service, canonical)
    if not hmac.compare_digest(expected, p["Signature"]):
        return None, "signature, canonical request was:\n" + canonical
    second = botocore_signature(method, "http://%s%s" % (headers["host"], raw_path), headers,
                                signed, body, stamp, region, service,
                                headers.get("x-amz-security-token"))
    return {
  "access" : access,
             "region" : region,
                        "service" : service,
                                    "signed"
      : signed,
        "botocore" : "same" if second == expected else "differs"}, None

#NTLM : the three messages on one connection.The server's challenge
#carries target information, so the client answers with NTLMv2.
def ntlm_fields(message, offset):
    length, _, start = struct.unpack_from("<HHI", message, offset)
    return message[start:start + length]


def ntlm_challenge():
    target = "TESTDOM".encode("utf-16-le")
    info = struct.pack("<HH", 2, len(target)) + target + struct.pack("<HH", 0, 0)
    flags = 0x00000001 | 0x00000200 | 0x00080000 | 0x00800000 | 0x00010000 | 0x00000004
    header_size = 48
    body = b"NTLMSSP\0" + struct.pack("<I", 2)
    body += struct.pack("<HHI", len(target), len(target), header_size)
    body += struct.pack("<I", flags) + b"\x01\x23\x45\x67\x89\xab\xcd\xef" + b"\0" * 8
    body += struct.pack("<HHI", len(info), len(info), header_size + len(target))
    return base64.b64encode(body + target + info).decode()


def joined_headers(headers):
    joined = {}
    for name, value in headers.items():
        joined[name] = joined[name] + ", " + value if name in joined else value
    return joined


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
#Headers and body go out in separate writes; without this each small
#response waits for a delayed acknowledgement.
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
        query = {
k: v[0] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        parts = [p for p in url.path.split("/") if p]
        name = parts[0] if parts else ""
        received = self.body()

        if name == "raw":
            self.wfile.write(RAW[parts[1]]())
            self.wfile.flush()
            self.close_connection = True
            return None
        if name == "gzip-bomb":
#So many MiB of zeros, a thousandth of that on the wire.
            body = gzip_bomb(int(parts[1]))
            return self.reply(200, body, [("Content-Type", "application/octet-stream"),
                                          ("Content-Encoding", "gzip")])
        if name == "echo":
            document = {
  "method" : self.command, "path" : self.path,
      "headers" : joined_headers(self.headers), "body" : received.decode("utf-8", "replace"),
            }
            return self.reply(200, json.dumps(document).encode(),
                              [("Content-Type", "application/json")])
        if name == "digest":
#/ digest / ALGORITHM / QOP[/ stale]
            algorithm, qop = parts[1], parts[2]
            got = self.headers.get("Authorization", "")
            if got.startswith("Digest "):
                nonce = parse_auth_params(got[7:]).get("nonce")
                state = digest_nonces.get(nonce)
                if state == "fresh" and len(parts) > 3:
                    digest_nonces[nonce] = "stale"
                    challenge, _ = digest_challenge(algorithm, qop, stale=True)
                    return self.reply(401, b"stale", [("WWW-Authenticate", challenge)])
                if state in ("fresh", "renewed") and digest_verify(self.command, got, algorithm, qop) is None:
                    return self.reply(200, b"digest ok", [("Content-Type", "text/plain")])
            challenge, _ = digest_challenge(algorithm, qop)
            return self.reply(401, b"who are you", [("WWW-Authenticate", challenge)])
        if name == "aws":
            headers = {k.lower(): v for k, v in joined_headers(self.headers).items()}
            verified, why = sigv4_verify(self.command, self.path, headers, received)
            if verified is None:
                return self.reply(403, why.encode(), [("Content-Type", "text/plain")])
            return self.reply(200, json.dumps(verified).encode(),
                              [("Content-Type", "application/json")])
        if name == "ntlm":
            got = self.headers.get("Authorization", "")
            message = base64.b64decode(got[5:]) if got.startswith("NTLM ") else b""
            kind = struct.unpack_from("<I", message, 8)[0] if len(message) >= 12 else 0
            if kind == 1:
                return self.reply(401, b"", [("WWW-Authenticate", "NTLM " + ntlm_challenge())])
            if kind == 3:
                user = ntlm_fields(message, 36).decode("utf-16-le")
                domain = ntlm_fields(message, 28).decode("utf-16-le")
                answer = ntlm_fields(message, 20)
                body = json.dumps({"user": user, "domain": domain, "ntv2": len(answer) > 24})
                return self.reply(200, body.encode(), [("Content-Type", "application/json")])
            return self.reply(401, b"", [("WWW-Authenticate", "NTLM")])
        if name == "whoami":
            peer = self.connection.getpeercert() if hasattr(self.connection, "getpeercert") else None
            names = [value for field in (peer or {}).get("subject", ()) for key, value in field
                     if key == "commonName"]
            return self.reply(200, (names[0] if names else "nobody").encode(),
                              [("Content-Type", "text/plain")])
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
            body = json_records(int(parts[1]), bool(query.get("lines")),
                                int(query.get("pad", 0)), query.get("last"))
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
        if name == "events":
#/ events / COUNT ? ms = GAP : a Server - Sent Events stream, one event every GAP ms.
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b": stream\n\n")
            for n in range(int(parts[1])):
                time.sleep(int(query.get("ms", 0)) / 1000)
                self.wfile.write(b"id: %d\nevent: token\ndata: {\"n\": %d}\n\n" % (n, n))
                self.wfile.flush()
            self.close_connection = True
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
    parser.add_argument("--client-ca")
    options = parser.parse_args()
    ThreadingHTTPServer.request_queue_size = 256
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if options.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
        if options.client_ca:
            context.verify_mode = ssl.CERT_REQUIRED
            context.load_verify_locations(options.client_ca)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
