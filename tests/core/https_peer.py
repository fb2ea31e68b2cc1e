#!/usr/bin/env python3
"""Loopback HTTPS peers for the Windows build's HTTP client test under Wine.

The Windows test programs have no TLS server of their own, so this one runs beside them as a
Linux process: one server with the build's development certificate (its CA is the client's extra
CA) and one with a self-signed certificate the client must refuse. Once both listen, their
addresses are written to the ready file as shell assignments; the servers run until killed. With
--files, the trusted one also serves the files that the tests put into that folder at
/v1/files/{name}, as the service serves release archives.

    https_peer.py --certificate server.pem --key server.key --scratch DIR --ready-file FILE
                  [--files DIR]
"""

import argparse
import http.server
import os
import ssl
import subprocess
import sys
import threading

LARGE_SIZE = 4 * 1024 * 1024


def large_body():
    pattern = bytes(i % 251 for i in range(251))
    whole, rest = divmod(LARGE_SIZE, len(pattern))
    return pattern * whole + pattern[:rest]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    large = large_body()
    files = None  # the folder served at /v1/files/, if any

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def answer(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):  # noqa: N802 - the base class's name
        if self.path == "/hello":
            seen = [
                ("X-Seen-Authorization", self.headers.get("Authorization", "none")),
                ("X-Seen-User-Agent", self.headers.get("User-Agent", "none")),
            ]
            self.answer(200, b"hello from the loopback peer", seen)
        elif self.path == "/large":
            self.answer(200, self.large, [("Content-Type", "application/octet-stream")])
        elif self.path == "/redirect":
            self.answer(302, b"", [("Location", "/hello")])
        elif self.path.startswith("/v1/files/") and self.files is not None:
            name = self.path[len("/v1/files/"):]
            path = os.path.join(self.files, name)
            if name.isalnum() and os.path.isfile(path):
                with open(path, "rb") as served:
                    self.answer(200, served.read(), [("Content-Type", "application/octet-stream")])
            else:
                self.answer(404, b"no such file")
        else:
            self.answer(404, b"not here")

    def do_POST(self):  # noqa: N802 - the base class's name
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.answer(200 if self.path == "/echo" else 404, body)


def serve(certificate, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def self_signed(folder):
    os.makedirs(folder, exist_ok=True)
    certificate = os.path.join(folder, "untrusted.pem")
    key = os.path.join(folder, "untrusted.key")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
         "-keyout", key, "-out", certificate, "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1"],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return certificate, key


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certificate", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--ready-file", required=True)
    parser.add_argument("--files")
    args = parser.parse_args()
    if args.files:
        os.makedirs(args.files, exist_ok=True)
        Handler.files = args.files

    trusted = serve(args.certificate, args.key)
    untrusted = serve(*self_signed(args.scratch))
    staged = args.ready_file + ".part"
    with open(staged, "w") as ready:
        ready.write(f"TEMBRY_TEST_PEER_URL=https://127.0.0.1:{trusted}\n")
        ready.write(f"TEMBRY_TEST_UNTRUSTED_PEER_URL=https://127.0.0.1:{untrusted}\n")
    os.replace(staged, args.ready_file)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
