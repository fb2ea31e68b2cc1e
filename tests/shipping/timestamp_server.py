#!/usr/bin/env python3
"""A time-stamp authority on the loopback address for the signing test (RFC 3161 over HTTP).

    timestamp_server.py --folder DIR --ready-file FILE

DIR holds tsa.pem, tsa.key and chain.pem (the authority's certificate, key and chain); each request
is answered by `openssl ts -reply`. The address is written into FILE once the server listens.
"""
import argparse
import http.server
import os
import subprocess
import tempfile

CONFIG = """
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {folder}/serial
crypto_device = builtin
signer_digest = sha256
default_policy = 1.3.6.1.4.1.55555.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--ready-file", required=True)
    args = parser.parse_args()
    folder = os.path.abspath(args.folder)
    with open(os.path.join(folder, "tsa.cnf"), "w") as f:
        f.write(CONFIG.format(folder=folder))
    with open(os.path.join(folder, "serial"), "w") as f:
        f.write("01\n")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self) -> None:
            query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            with tempfile.TemporaryDirectory() as scratch:
                query_file = os.path.join(scratch, "query")
                reply_file = os.path.join(scratch, "reply")
                with open(query_file, "wb") as f:
                    f.write(query)
                done = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", os.path.join(folder, "tsa.cnf"),
                     "-queryfile", query_file, "-signer", os.path.join(folder, "tsa.pem"),
                     "-inkey", os.path.join(folder, "tsa.key"),
                     "-chain", os.path.join(folder, "chain.pem"), "-out", reply_file],
                    capture_output=True)
                if done.returncode != 0:
                    self.send_error(500, done.stderr.decode(errors="replace")[:200])
                    return
                with open(reply_file, "rb") as f:
                    reply = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)

        def log_message(self, *_args) -> None:
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    ready = args.ready_file
    with open(ready + ".partial", "w") as f:
        f.write(f"http://127.0.0.1:{server.server_address[1]}/\n")
    os.rename(ready + ".partial", ready)
    server.serve_forever()


if __name__ == "__main__":
    main()
