#!/usr/bin/env python3
"""Local stand-in for the key service, for tests and the demo run.

HTTPS on 127.0.0.1 with a port chosen by the system. On start it makes a
throw-away CA and a server certificate for 127.0.0.1 / localhost in the work
folder (with the openssl command line), then listens and writes the port into
<dir>/port (written last, so its presence means "ready").

Answers are scripted in <dir>/script (re-read whenever it changes, replaced
atomically by the writer). Each entry names a path, optional match pairs
(name=value items that must all appear in the request's query or form body)
and a sequence of answers; the first entry whose path and pairs match a
request serves it, moving along its sequence and repeating the last answer.
Unscripted requests get a 404 with an empty body.

Script format, one item per line, fields separated by one blank, texts hex
("-" for an empty text):
    entry <generation> <path-hex> <match-hex>
    answer <status> <delay-ms> <close:0|1> <content-type-hex> <body-hex>
An entry whose generation changes restarts its sequence. close=1 reads the
request and drops the connection without answering. A delay of -1 holds the
answer until the number in <dir>/release (replaced atomically) changes from
what it was when the request came in.

Every request is appended to <dir>/record before it is answered:
    <method>\t<path>\t<query-hex>\t<body-hex>\n
A request whose client closes the connection while its answer is held is
appended to <dir>/abandoned the same way, and its answer is dropped.

--demo TOOL CODE writes a demo scenario (three keys made with TOOL) instead
of waiting for a script; see make_demo_script().
"""

import argparse
import http.server
import os
import select
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import base64
import urllib.parse


def make_certificates(folder):
    """Test CA and a server certificate for 127.0.0.1 and localhost."""
    ca_key = os.path.join(folder, "ca.key")
    ca_pem = os.path.join(folder, "ca.pem")
    srv_key = os.path.join(folder, "server.key")
    srv_csr = os.path.join(folder, "server.csr")
    srv_pem = os.path.join(folder, "server.pem")
    ext = os.path.join(folder, "server.ext")
    if os.path.exists(ca_pem) and os.path.exists(srv_pem):
        return ca_pem, srv_pem, srv_key
    with open(ext, "w") as f:
        f.write("basicConstraints=critical,CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda args: subprocess.run(["openssl"] + args, check=True,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    run(["req", "-x509"] + ec + ["-keyout", ca_key, "-out", ca_pem, "-days", "3",
         "-subj", "/CN=keyfetch test CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["req"] + ec + ["-keyout", srv_key, "-out", srv_csr, "-subj", "/CN=127.0.0.1"])
    run(["x509", "-req", "-in", srv_csr, "-CA", ca_pem, "-CAkey", ca_key,
         "-CAcreateserial", "-out", srv_pem, "-days", "3", "-extfile", ext])
    return ca_pem, srv_pem, srv_key


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def tohex(data):
    return data.hex() or "-"


class Script:
    """The scripted answers, reloaded when the script file changes."""

    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        self.text = None        # the script last read
        self.entries = []       # [(generation, path, {name: value}, [answers])]
        self.positions = {}     # (generation, path, match) -> next index

    def _reload(self):
        # Compared by content: a replaced script can come back with the
        # inode, time stamp and size of one read before it.
        try:
            with open(self.path, "rb") as f:
                text = f.read()
        except FileNotFoundError:
            self.entries, self.text = [], None
            return
        if text == self.text:
            return
        entries = []
        for line in text.decode("ascii").splitlines():
            parts = line.split()
            if not parts:
                continue
            if parts[0] == "entry":
                gen, path_hex, match_hex = parts[1], parts[2], parts[3]
                match = dict(urllib.parse.parse_qsl(unhex(match_hex).decode(),
                                                    keep_blank_values=True))
                entries.append((gen, unhex(path_hex).decode(), match, match_hex, []))
            elif parts[0] == "answer" and entries:
                status, delay, close = int(parts[1]), int(parts[2]), parts[3] == "1"
                ctype, body = unhex(parts[4]).decode(), unhex(parts[5])
                entries[-1][4].append((status, delay, close, ctype, body))
        self.entries, self.text = entries, text

    def answer_for(self, path, fields):
        with self.lock:
            self._reload()
            for gen, epath, match, match_hex, answers in self.entries:
                if epath != path or not answers:
                    continue
                if any(fields.get(k) != v for k, v in match.items()):
                    continue
                key = (gen, epath, match_hex)
                i = self.positions.get(key, 0)
                self.positions[key] = i + 1
                return answers[min(i, len(answers) - 1)]
        return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fakekeyservice/1"
    # Connections are kept alive between requests, and each answer leaves at
    # once: with Nagle's algorithm on, a request on a kept-alive connection
    # would wait for the client's delayed acknowledgement.
    disable_nagle_algorithm = True
    # Like a real server, it closes a connection left idle this long after an
    # answer (FAKE_KEY_SERVICE_IDLE_SECONDS lets a test make it short); the
    # handshake and the first request of a connection always get 30 s.
    timeout = 30
    idle = float(os.environ.get("FAKE_KEY_SERVICE_IDLE_SECONDS", "30"))

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("fake service: " + (fmt % args) + "\n")

    def _handle(self):
        released = self.server.releases()
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        url = urllib.parse.urlsplit(self.path)
        fields = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        ctype = self.headers.get("Content-Type", "")
        if body and ctype.startswith("application/x-www-form-urlencoded"):
            fields.update(urllib.parse.parse_qsl(body.decode("utf-8", "replace"),
                                                 keep_blank_values=True))
        self.server.record(self.command, url.path, url.query.encode(), body)
        answer = self.server.script.answer_for(url.path, fields)
        if answer is None:
            answer = (404, 0, False, "text/plain", b"")
        status, delay, close, atype, abody = answer
        if delay > 0:
            time.sleep(delay / 1000.0)
        while delay < 0 and self.server.releases() == released:
            # The client does not send more while it waits for its answer:
            # a readable socket means it has closed the connection.
            if select.select([self.connection], [], [], 0.005)[0]:
                self.server.record(self.command, url.path, url.query.encode(), body, abandoned=True)
                self.close_connection = True
                return
        if close:
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            return
        self.send_response(status)
        self.send_header("Content-Type", atype or "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(abody)))
        self.end_headers()
        self.wfile.write(abody)
        self.connection.settimeout(self.idle)

    do_GET = _handle
    do_POST = _handle


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, folder, context, verbose):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = context
        self.verbose = verbose
        self.script = Script(os.path.join(folder, "script"))
        self.record_path = os.path.join(folder, "record")
        self.abandoned_path = os.path.join(folder, "abandoned")
        self.release_path = os.path.join(folder, "release")
        self.record_lock = threading.Lock()
        open(self.record_path, "ab").close()
        open(self.abandoned_path, "ab").close()

    def get_request(self):
        sock, addr = self.socket.accept()
        # The handshake happens in the handler's thread, on its first read.
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), addr

    def releases(self):
        try:
            with open(self.release_path, encoding="ascii") as f:
                return int(f.read() or 0)
        except (OSError, ValueError):
            return 0

    def record(self, method, path, query, body, abandoned=False):
        line = "%s\t%s\t%s\t%s\n" % (method, path, query.hex(), body.hex())
        target = self.abandoned_path if abandoned else self.record_path
        with self.record_lock, open(target, "a", encoding="ascii") as f:
            f.write(line)
            f.flush()

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


def write_script(path, entries):
    """entries: [(path, match, [(status, delay_ms, close, ctype, body_bytes)])]"""
    lines = []
    for n, (p, match, answers) in enumerate(entries):
        lines.append("entry g%d %s %s" % (n, tohex(p.encode()), tohex(match.encode())))
        for status, delay, close, ctype, body in answers:
            lines.append("answer %d %d %d %s %s" % (status, delay, 1 if close else 0,
                                                   tohex(ctype.encode()), tohex(body)))
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, path)


def xml_answer(**items):
    return "".join("<%s>%s</%s>" % (k, v, k) for k, v in items.items())


def b64(data):
    return base64.b64encode(data if isinstance(data, bytes) else data.encode()).decode()


def make_demo_script(folder, port, tool, code, mediaid):
    """Three demo keys: a V1 key (ENCTYPE 0), a V2 key (ENCTYPE 1) and a
    certificate, each over-encrypted with TOOL under CODE as the service does
    (AES + Camellia outer layer; ENCTYPE 1 adds an inner AES-only layer)."""
    base = "https://127.0.0.1:%d" % port
    keys = [
        ("demo-v1", 1, "demo.126", 0, b"Demo V1 key file\n" * 40),
        ("demo-v2", 2, "demo.226", 1, b"Demo V2 key file\n" * 60),
        ("demo-cert", 3, "demo.d.226.pem", 0,
         b"-----BEGIN CERTIFICATE-----\nZGVtbw==\n-----END CERTIFICATE-----\n"),
    ]
    work = tempfile.mkdtemp(prefix="demo-keys-", dir=folder)

    def over_encrypt(data, camellia):
        src, dst = os.path.join(work, "in"), os.path.join(work, "out")
        with open(src, "wb") as f:
            f.write(data)
        args = [tool, "-s", src, "-d", dst, "-a", "e", "-k", code] + (["-c"] if camellia else [])
        subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
        with open(dst, "rb") as f:
            return f.read()

    files, entries = "", []
    for keyid, ktype, name, enctype, plain in keys:
        payload = plain if enctype == 0 else over_encrypt(plain, False)
        payload = over_encrypt(payload, True)
        frag = 256
        parts = [payload[i:i + frag] for i in range(0, len(payload), frag)]
        files += "<FILE>" + xml_answer(KEYID=keyid, TYPE=ktype, FILENAME=name,
                                       FRAGQTE=len(parts), ENCTYPE=enctype) + "</FILE>"
        for n, part in enumerate(parts, 1):
            entries.append(("/keys/getSliceMAD.php", "keyid=%s&fragnum=%d" % (keyid, n),
                            [(200, 0, False, "", xml_answer(ERR=0, PAYLOAD=b64(part)).encode())]))
    html = lambda s: (200, 0, False, "text/html; charset=utf-8", s.encode())
    entries += [
        ("/sorvantisgetservice/getsorvantis2service.php", "", [html(
            "<madservice><url>%s/mad/</url></madservice><dematserveurs><nbkeyserveurs>1"
            "</nbkeyserveurs><keyserveur><url>%s/keys/</url></keyserveur></dematserveurs>"
            % (base, base))]),
        ("/mad/mediamadotp/getMadFromOTP.php", "", [html(
            "<ERR>0</ERR><ERRHUMAIN></ERRHUMAIN><ACKDEMATOTP>1</ACKDEMATOTP>"
            "<NBKEYS>%d</NBKEYS><SLEEPBETWEENFRAG>0</SLEEPBETWEENFRAG>"
            "<URLPOSTINSTALL>%s</URLPOSTINSTALL><FILES>%s</FILES>"
            % (len(keys), b64(base + "/questionnaire?corvane=1"), files))]),
        ("/sendShortCode.php", "", [html(xml_answer(
            errno=0, stringToDisplay=b64(
            "SMS de démonstration : tapez quatre caractères comme code d'installation")))]),
        ("/getLongCode.php", "", [html(xml_answer(errno=0, stringToDisplay=b64(code)))]),
        ("/keys/ackMAD.php", "", [html("<ERR>0</ERR>")]),
        ("/questionnaire", "", [html(
            "<html><body><h1>Questionnaire</h1><p>Installation de démonstration "
            "terminée (media %s).</p><a href='/merci'>Terminer</a></body></html>" % mediaid)]),
        ("/merci", "", [html("<html><body>Merci !</body></html>")]),
    ]
    write_script(os.path.join(folder, "script"), entries)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--dir", required=True, help="work folder (certificates, script, record)")
    ap.add_argument("--parent", type=int, default=0, help="exit when this process is gone")
    ap.add_argument("--demo", nargs=2, metavar=("TOOL", "CODE"))
    ap.add_argument("--mediaid", default="123456")
    ap.add_argument("--verbose", action="store_true")
    opts = ap.parse_args()

    os.makedirs(opts.dir, mode=0o700, exist_ok=True)
    ca_pem, srv_pem, srv_key = make_certificates(opts.dir)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(srv_pem, srv_key)
    server = Server(opts.dir, context, opts.verbose)
    port = server.server_address[1]
    if opts.demo:
        make_demo_script(opts.dir, port, opts.demo[0], opts.demo[1], opts.mediaid)

    if opts.parent:
        def watch():
            while True:
                time.sleep(0.5)
                if os.getppid() != opts.parent:
                    os._exit(0)
        threading.Thread(target=watch, daemon=True).start()

    port_file = os.path.join(opts.dir, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.replace(port_file + ".tmp", port_file)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
