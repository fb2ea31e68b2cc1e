#!/usr/bin/env python3
"""Loopback HTTPS peers for the Windows build's HTTP client test under Wine.

The Windows test programs have no TLS server of their own, so this one runs beside them as a
Linux process: one server with the build's development certificate (its CA is the client's extra
CA), one with a self-signed certificate the client must refuse and, when the development CA's key
is given, three whose certificates the CA issues: one for the name tembry-peer.test, which does
not resolve (a client reaches it only through a proxy that knows where it is, the test proxy),
and two for 127.0.0.1 that name a revocation list: one whose list server cannot be reached, and
one that the list, served here over plain HTTP, names as revoked. Once all listen, their
addresses are written to the ready file as shell assignments; the servers run until killed. Each
is also an https:// proxy: a CONNECT opens a tunnel to the port it names on loopback. With
--files, the trusted one is also a service for each folder {space} that a test makes there: it
serves the files in it at /{space}/v1/files/{name}, as the service serves release archives, and
its file developer-manifest as the update index.

    https_peer.py --certificate server.pem --key server.key [--ca-certificate ca.pem
                  --ca-key ca.key] --scratch DIR --ready-file FILE [--files DIR]
"""

import argparse
import http.server
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time

LARGE_SIZE = 4 * 1024 * 1024
STALL_AFTER = 64 * 1024
PEER_NAME = "tembry-peer.test"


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

    def serve_file(self, path):
        if os.path.isfile(path):
            with open(path, "rb") as served:
                self.answer(200, served.read(), [("Content-Type", "application/octet-stream")])
        else:
            self.answer(404, b"no such file")

    def serve_release_file(self):
        """The service's index and archives: /{space}/v1/developer/manifest and
        /{space}/v1/files/{name} from the folder {space} of the files, so that tests running at
        once each have a service of their own. False when the path is none of these."""
        parts = self.path.split("/")
        if len(parts) < 4 or parts[0] != "" or not parts[1].isalnum() or parts[2] != "v1":
            return False
        folder = os.path.join(self.files, parts[1])
        if parts[3:] == ["developer", "manifest"]:
            self.serve_file(os.path.join(folder, "developer-manifest"))
        elif len(parts) == 5 and parts[3] == "files" and parts[4].isalnum():
            self.serve_file(os.path.join(folder, parts[4]))
        else:
            self.answer(404, b"no such file")
        return True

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
        elif self.path == "/stall":
            # The head and 64 KiB of a longer body, then nothing on a connection left open.
            self.send_response(200)
            self.send_header("Content-Length", str(4 * STALL_AFTER))
            self.end_headers()
            self.wfile.write(self.large[:STALL_AFTER])
            self.wfile.flush()
            time.sleep(3600)
        elif self.files is None or not self.serve_release_file():
            self.answer(404, b"not here")

    def do_CONNECT(self):  # noqa: N802 - the base class's name
        """An https:// proxy's tunnel to the port on loopback, whatever host it names."""
        port = self.path.rpartition(":")[2]
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=IDLE_LIMIT)
        except (OSError, ValueError):
            self.answer(502, b"")
            return
        self.send_response(200, "Connection established")
        self.end_headers()
        self.wfile.flush()
        self.close_connection = True
        client = self.connection
        with upstream:
            while True:
                # TLS may hold a record already read off the socket, which select does not see.
                ready = [client] if client.pending() else \
                    select.select([client, upstream], [], [], IDLE_LIMIT)[0]
                if not ready:
                    return
                for source in ready:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is client else client).sendall(data)

    def do_POST(self):  # noqa: N802 - the base class's name
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.answer(200 if self.path == "/echo" else 404, body)


# How long a connection may keep the peer waiting for its handshake or its next request. A client
# that is killed can leave its connection open without a word: Wine keeps a program's sockets after
# TerminateProcess has ended it.
IDLE_LIMIT = 20


class TlsServer(http.server.ThreadingHTTPServer):
    """Accepts plain connections and makes the TLS handshake in each connection's own thread, so
    that a client that never sends its hello holds up only its own connection, not the accepting."""

    daemon_threads = True
    request_queue_size = 64

    def __init__(self, address, handler, context):
        super().__init__(address, handler)
        self.context = context

    def finish_request(self, request, client_address):
        request.settimeout(IDLE_LIMIT)
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError):
            return  # a refused certificate, a timeout or a client gone: nothing to answer
        # The plain socket now belongs to the TLS one, which the base class does not know of.
        with request:
            super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        # A client that goes away in the middle of an answer is what the tests do on purpose
        # (a stalled download given up, a killed update); nothing to report.
        if not isinstance(sys.exc_info()[1], (OSError, ssl.SSLError)):
            super().handle_error(request, client_address)


def serve(certificate, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server = TlsServer(("127.0.0.1", 0), Handler, context)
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


QUIET = {"check": True, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}


def issue(folder, name, ca, names, extra=""):
    """A server certificate from the development CA: (certificate, key) files."""
    os.makedirs(folder, exist_ok=True)
    certificate = os.path.join(folder, f"{name}.pem")
    key = os.path.join(folder, f"{name}.key")
    request = os.path.join(folder, f"{name}.csr")
    extensions = os.path.join(folder, f"{name}.ext")
    with open(extensions, "w") as ext:
        ext.write(f"subjectAltName={names}\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
                  + extra)
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", request, "-subj", f"/CN={name}"], **QUIET)
    subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", ca[0], "-CAkey", ca[1],
                    "-set_serial", str(time.time_ns() // 1000), "-days", "1", "-out", certificate,
                    "-extfile", extensions], **QUIET)
    return certificate, key


def revocation_list(folder, ca, revoked_certificate):
    """The CA's revocation list (DER) naming the certificate as revoked."""
    database = os.path.join(folder, "crl-db")
    os.makedirs(database, exist_ok=True)
    config = os.path.join(database, "ca.cnf")
    open(os.path.join(database, "index.txt"), "w").close()
    with open(os.path.join(database, "crlnumber"), "w") as number:
        number.write("01\n")
    with open(config, "w") as cnf:
        cnf.write(f"[ca]\ndefault_ca=dev\n[dev]\ndatabase={database}/index.txt\n"
                  f"crlnumber={database}/crlnumber\ndefault_md=sha256\ndefault_crl_days=1\n")
    signing = ["-config", config, "-keyfile", ca[1], "-cert", ca[0]]
    subprocess.run(["openssl", "ca", *signing, "-revoke", revoked_certificate], **QUIET)
    pem = os.path.join(database, "dev.crl.pem")
    subprocess.run(["openssl", "ca", *signing, "-gencrl", "-out", pem], **QUIET)
    der = subprocess.run(["openssl", "crl", "-in", pem, "-outform", "DER"], check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    return der


def unused_port():
    """A loopback port that nothing listens on."""
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    return port


def serve_list(body, port):
    """The revocation list over plain HTTP on the loopback port."""
    class ListHandler(http.server.BaseHTTPRequestHandler):
        def log_message(self, format, *args):  # noqa: A002 - the base class's name
            pass

        def do_GET(self):  # noqa: N802 - the base class's name
            self.send_response(200)
            self.send_header("Content-Type", "application/pkix-crl")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), ListHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--certificate", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--ca-certificate")
    parser.add_argument("--ca-key")
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--ready-file", required=True)
    parser.add_argument("--files")
    args = parser.parse_args()
    if args.files:
        os.makedirs(args.files, exist_ok=True)
        Handler.files = args.files

    trusted = serve(args.certificate, args.key)
    untrusted = serve(*self_signed(args.scratch))
    named = None
    if args.ca_certificate and args.ca_key:
        ca = (args.ca_certificate, args.ca_key)
        named = serve(*issue(args.scratch, PEER_NAME, ca, f"DNS:{PEER_NAME}"))
        loopback = "IP:127.0.0.1,DNS:127.0.0.1"
        offline = serve(*issue(args.scratch, "offline-list", ca, loopback,
                               f"crlDistributionPoints=URI:http://127.0.0.1:{unused_port()}"
                               "/dev.crl\n"))
        list_port = unused_port()
        revoked_files = issue(args.scratch, "revoked", ca, loopback,
                              f"crlDistributionPoints=URI:http://127.0.0.1:{list_port}/dev.crl\n")
        revoked = serve(*revoked_files)
        serve_list(revocation_list(args.scratch, ca, revoked_files[0]), list_port)
    staged = args.ready_file + ".part"
    with open(staged, "w") as ready:
        ready.write(f"TEMBRY_TEST_PEER_URL=https://127.0.0.1:{trusted}\n")
        ready.write(f"TEMBRY_TEST_UNTRUSTED_PEER_URL=https://127.0.0.1:{untrusted}\n")
        if named is not None:
            ready.write(f"TEMBRY_TEST_NAMED_PEER_URL=https://{PEER_NAME}:{named}\n")
            ready.write(f"TEMBRY_TEST_NAMED_PEER_PORT={named}\n")
            ready.write(f"TEMBRY_TEST_OFFLINE_LIST_PEER_URL=https://127.0.0.1:{offline}\n")
            ready.write(f"TEMBRY_TEST_REVOKED_PEER_URL=https://127.0.0.1:{revoked}\n")
    os.replace(staged, args.ready_file)
    threading.Event().wait()


if __name__ == "__main__":
    sys.exit(main())
