#!/usr/bin/python3
"""A web server that logs every request exactly as it came, for the differential
request test.

It listens on 127.0.0.1 on four ports the system picks: plain HTTP/1.1, HTTPS with
HTTP/1.1 (ALPN http/1.1), HTTPS with HTTP/2 (ALPN h2), the TLS ones with a leaf of its
own test authority (made here with openssl; names in --names), and a forward proxy that
asks for Digest credentials (PROXY_USER, PROXY_PASSWORD) on every request it gets
without them. The proxy reaches this server's own ports on 127.0.0.1 only, for the
names of --names (so a browser may name them through it); any other target gets 403.
On stdout it prints

    ca <path of the authority's certificate>
    ports <http> <https> <h2> <proxy>
    ready

and then serves until its standard input ends. Each line "mark <text>" on stdin writes
{"mark": text} into the log and answers "marked" on stdout once the log is flushed.

The log (--log, one JSON object a line) holds per request, in arrival order (the
proxy's as it got them, listener "proxy"): the listener, the connection's number and the request's place on it, the protocol, the
method, the target, the HTTP/2 pseudo-headers apart, every other header name and value
in the order received (HTTP/2 cookie crumbs as they came) and the body.

The pages play the request kinds of a download job; --pair HOST=OTHER names the other
origin of a host (both ways), whose address the pages take from the Host they were
asked under.
"""
import argparse
import asyncio
import base64
import hashlib
import json
import os
import secrets
import ssl
import subprocess
import sys

import h2.config
import h2.connection
import h2.events
import h2.settings

USER = "diffuser"
PASSWORD = "diff-pass-7"
BASIC_REALM = "basic area"
DIGEST_REALM = "digest area"
PROXY_USER = "puser"
PROXY_PASSWORD = "proxy-pass-3"
PROXY_REALM = "diff proxy"

REASONS = {200: "OK", 302: "Found", 307: "Temporary Redirect", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found",
           407: "Proxy Authentication Required"}


class Log:
    def __init__(self, path):
        self.file = open(path, "a", encoding="utf-8")
        self.connections = 0

    def write(self, entry):
        self.file.write(json.dumps(entry, ensure_ascii=False) + "\n")
        self.file.flush()

    def next_connection(self):
        self.connections += 1
        return self.connections


def make_certs(folder, names):
    """The test authority and one leaf for every name (DNS names and IP addresses)."""
    ca_key, ca_cert = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, cert = os.path.join(folder, "leaf.key"), os.path.join(folder, "leaf.pem")
    csr, ext = os.path.join(folder, "leaf.csr"), os.path.join(folder, "leaf.ext")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run = lambda *a: subprocess.run(["/usr/bin/openssl", *a], check=True, capture_output=True)
    run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca_cert, "-days", "30",
        "-subj", "/CN=Zembo Diff Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", "-new", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=" + names[0])
    alt = ",".join(("IP:" if n.replace(".", "").isdigit() else "DNS:") + n for n in names)
    with open(ext, "w") as f:
        f.write("subjectAltName=" + alt + "\nextendedKeyUsage=serverAuth\n"
                "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n")
    run("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
        "-out", cert, "-days", "30", "-extfile", ext)
    return ca_cert, cert, key


# ---- the pages ----

def page(title, body, script=""):
    return ('<!doctype html><html><head><meta charset="utf-8"><title>%s</title></head><body>%s%s</body></html>'
            % (title, body, "<script>%s</script>" % script if script else "")).encode()


# The start page: every kind one after another, each awaited, so that requests arrive
# in one order.
START_SCRIPT = r"""
const other = location.protocol + '//' + OTHER;
function frame(src) {
  return new Promise(done => {
    const f = document.createElement('iframe');
    f.onload = () => done();
    f.src = src;
    document.body.appendChild(f);
  });
}
function intoSink(act) {
  return new Promise(done => {
    const s = document.getElementById('sink');
    s.onload = () => { s.onload = null; done(); };
    act();
  });
}
function xhr(url) {
  return new Promise(done => {
    const x = new XMLHttpRequest();
    x.onloadend = () => done();
    x.open('GET', url);
    x.send();
  });
}
async function run() {
  await frame('/basic/page');
  await frame(other + '/frame');
  await fetch('/api/same?credentials=include', {credentials: 'include'});
  await fetch('/api/same?credentials=omit', {credentials: 'omit'});
  await fetch(other + '/api/cross?credentials=include', {credentials: 'include'});
  await fetch(other + '/api/cross?credentials=omit', {credentials: 'omit'});
  await xhr('/api/xhr');
  await intoSink(() => document.getElementById('post').submit());
  await intoSink(() => document.getElementById('multipart').submit());
  await intoSink(() => document.getElementById('r302').click());
  await intoSink(() => document.getElementById('r307').submit());
  await frame(other + '/basic/page');
  await frame('/noref');
  document.getElementById('status').textContent = 'kinds done';
  document.title = 'kinds done';
}
run().catch(e => { document.title = 'failed: ' + e; });
"""

START_BODY = """<iframe name="sink" id="sink"></iframe>
<form id="post" method="post" action="/form/post" target="sink"><input name="a" value="1 2"><input name="b" value="x&amp;y"></form>
<form id="multipart" method="post" action="/form/multipart" enctype="multipart/form-data" target="sink"><input name="c" value="three"></form>
<form id="r307" method="post" action="/r307" target="sink"><input name="d" value="4"></form>
<a id="r302" href="/r302" target="sink">302</a>
<a id="hop" href="//%s/landing">to the other site</a>
<p id="status">running</p>"""

# A page whose own request shows what the browser sends once its own load is done.
AFTER_SCRIPT = r"""
fetch('%s', {credentials: 'include'}).then(() => {
  document.getElementById('status').textContent = '%s';
  document.title = '%s';
}, e => { document.title = 'failed: ' + e; });
"""


def cookies(secure):
    out = [("Set-Cookie", "c_strict=s1; Path=/; SameSite=Strict"),
           ("Set-Cookie", "c_lax=l1; Path=/; SameSite=Lax")]
    if secure:
        out.append(("Set-Cookie", "c_none=n1; Path=/; SameSite=None; Secure"))
    return out


def html(body):
    return 200, [("Content-Type", "text/html; charset=utf-8")], body


class Server:
    def __init__(self, log, pairs, hosts):
        self.log = log
        self.pairs = pairs
        self.hosts = hosts  # the hosts the proxy serves
        self.ports = set()  # ... on these ports of 127.0.0.1
        self.nonces = set()

    def other_host(self, authority):
        host, sep, port = authority.rpartition(":")
        if not sep:
            host, port = authority, ""
        other = self.pairs.get(host, host)
        return other + (":" + port if port else "")

    def authorized(self, scheme, method, target, headers):
        value = next((v for n, v in headers if n.lower() == "authorization"), "")
        if scheme == "basic":
            want = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
            return value == want
        return self.digest_valid(value, method, target, USER, PASSWORD, DIGEST_REALM)

    def digest_valid(self, value, method, target, user, password, realm):
        if not value.startswith("Digest "):
            return False
        fields = {}
        for part in split_params(value[7:]):
            k, _, v = part.partition("=")
            fields[k.strip()] = v.strip().strip('"')
        if fields.get("nonce") not in self.nonces or fields.get("username") != user:
            return False
        ha1 = md5("%s:%s:%s" % (user, realm, password))
        ha2 = md5("%s:%s" % (method, fields.get("uri", "")))
        want = md5(":".join([ha1, fields["nonce"], fields.get("nc", ""), fields.get("cnonce", ""),
                             fields.get("qop", ""), ha2]))
        # A proxied plain request names its path, not the absolute address it came with.
        uri = fields.get("uri", "")
        return (target == uri or target.endswith(uri)) and fields.get("response") == want

    def digest_challenge(self, realm):
        nonce = secrets.token_hex(16)
        self.nonces.add(nonce)
        return 'Digest realm="%s", qop="auth", algorithm=MD5, nonce="%s", opaque="0pa9"' % (realm, nonce)

    def challenge(self, scheme):
        value = 'Basic realm="%s"' % BASIC_REALM if scheme == "basic" else self.digest_challenge(DIGEST_REALM)
        return 401, [("WWW-Authenticate", value), ("Content-Type", "text/html; charset=utf-8")], page("refused", "<p>login refused</p>")

    def answer(self, secure, method, target, authority, headers):
        """(status, headers, body) of a request."""
        path = target.split("?", 1)[0]
        other = self.other_host(authority)
        for area in ("basic", "digest"):
            if path.startswith("/%s/" % area) and not self.authorized(area, method, target, headers):
                return self.challenge(area)
        if path == "/setup":
            status, h, b = html(page("setup", "<p>cookies set</p>"))
            return status, h + cookies(secure), b
        if path == "/start":
            body = START_BODY % other
            status, h, b = html(page("start", body, START_SCRIPT.replace("OTHER", json.dumps(other))))
            return status, h + cookies(secure), b
        if path == "/frame":
            return html(page("frame", "<p>a frame of another origin</p><script src=\"/frame/script.js\"></script>"))
        if path.endswith(".js"):
            return 200, [("Content-Type", "text/javascript")], b"void 0;\n"
        if path.startswith("/api/"):
            h = [("Content-Type", "application/json")]
            origin = next((v for n, v in headers if n.lower() == "origin"), "")
            if origin:
                h += [("Access-Control-Allow-Origin", origin), ("Access-Control-Allow-Credentials", "true"),
                      ("Vary", "Origin")]
            return 200, h, b'{"ok":true}'
        if path in ("/form/post", "/form/multipart", "/landed"):
            return html(page("posted", "<p>%s</p>" % path))
        if path == "/r302":
            return 302, [("Location", "/landed?via=302")], b""
        if path == "/r307":
            return 307, [("Location", "/landed?via=307")], b""
        if path in ("/basic/page", "/digest/page"):
            area = path.split("/")[1]
            if area == "digest":
                script = AFTER_SCRIPT % ("/digest/data", "digest done", "digest done")
                return html(page("digest", '<p id="status">digest</p><script src="/digest/script.js"></script>', script))
            return html(page("basic", '<p>basic</p><script src="/basic/script.js"></script>'))
        if path == "/digest/data":
            return 200, [("Content-Type", "application/json")], b'{"ok":true}'
        if path == "/noref":
            status, h, b = html(page("noref", '<p>no referrer</p><script src="/noref/script.js"></script>'))
            return status, h + [("Referrer-Policy", "no-referrer")], b
        if path == "/landing":
            script = AFTER_SCRIPT % ("/api/after", "landing done", "landing done")
            return html(page("landing", '<p id="status">landing</p>', script))
        if path == "/plain":
            script = AFTER_SCRIPT % ("/api/plain", "plain done", "plain done")
            return html(page("plain", '<p id="status">plain</p>', script))
        if path == "/report.csv":
            return 200, [("Content-Type", "text/csv")], b"Date,Raw clicks\n2024-01-15,115\n2024-01-16,116\n"
        return 404, [("Content-Type", "text/plain")], b"not found\n"

    def record(self, listener, conn, place, proto, method, target, pseudo, headers, body):
        self.log.write({"listener": listener, "conn": conn, "place": place, "protocol": proto,
                        "method": method, "target": target, "pseudo": pseudo,
                        "headers": [[n, v] for n, v in headers],
                        "body": body.decode("latin-1")})

    # ---- HTTP/1.1 ----
    async def serve_requests(self, reader, writer, listener, respond):
        """Reads the connection's requests one after another, logs each and has
        `respond` answer it; respond returns False once it has taken the connection
        over (a tunnel)."""
        conn = self.log.next_connection()
        place = 0
        try:
            while True:
                request = await read_http1(reader)
                if not request:
                    return
                method, target, proto, headers, body = request
                place += 1
                self.record(listener, conn, place, proto, method, target, [], headers, body)
                if not await respond(reader, writer, method, target, proto, headers, body):
                    return
        except (ConnectionError, ssl.SSLError, asyncio.IncompleteReadError):
            return
        finally:
            writer.close()

    async def serve_http1(self, reader, writer, listener, secure):
        async def respond(reader, writer, method, target, proto, headers, body):
            authority = next((v for n, v in headers if n.lower() == "host"), "")
            status, h, b = self.answer(secure, method, target, authority, headers)
            writer.write(http1_response(status, h + [("Cache-Control", "no-store")], b, method))
            await writer.drain()
            return True
        await self.serve_requests(reader, writer, listener, respond)

    # ---- the proxy ----
    async def serve_proxy(self, reader, writer):
        await self.serve_requests(reader, writer, "proxy", self.proxy_request)

    async def proxy_request(self, reader, writer, method, target, proto, headers, body):
        authority = target.split("://", 1)[1].split("/", 1)[0] if "://" in target else target
        host, _, port = authority.rpartition(":")
        if host not in self.hosts or not port.isdigit() or int(port) not in self.ports:
            # Never anywhere else: the browser's own background requests end here.
            writer.write(http1_response(403, [], b"", method))
            await writer.drain()
            return True
        credentials = next((v for n, v in headers if n.lower() == "proxy-authorization"), "")
        if not self.digest_valid(credentials, method, target, PROXY_USER, PROXY_PASSWORD, PROXY_REALM):
            writer.write(http1_response(407, [("Proxy-Authenticate", self.digest_challenge(PROXY_REALM))], b"", method))
            await writer.drain()
            return True
        if method == "CONNECT":
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", int(port))
            writer.write(b"HTTP/1.1 200 Connection established\r\n\r\n")
            await asyncio.gather(pump(reader, up_writer), pump(up_reader, writer))
            return False
        # An absolute address: sent on in origin form without the proxy's headers, the
        # answer (always with its length here) back.
        path = target.split("://", 1)[1].partition("/")[2]
        up_reader, up_writer = await asyncio.open_connection("127.0.0.1", int(port))
        out = "%s /%s %s\r\n" % (method, path, proto)
        for n, v in headers:
            if n.lower() not in ("proxy-authorization", "proxy-connection"):
                out += "%s: %s\r\n" % (n, v)
        up_writer.write(out.encode("latin-1") + b"\r\n" + body)
        head = await up_reader.readuntil(b"\r\n\r\n")
        length = 0
        for line in head.decode("latin-1").split("\r\n"):
            if line.lower().startswith("content-length:"):
                length = int(line.split(":", 1)[1])
        answer = head + (await up_reader.readexactly(length) if length else b"")
        up_writer.close()
        writer.write(answer)
        await writer.drain()
        return True

    # ---- HTTP/2 ----
    async def serve_h2(self, reader, writer, listener):
        conn = self.log.next_connection()
        place = 0
        # Headers as they came: no joining of cookie crumbs, names as sent.
        config = h2.config.H2Configuration(client_side=False, header_encoding="utf-8",
                                           normalize_inbound_headers=False)
        h2c = h2.connection.H2Connection(config=config)
        h2c.initiate_connection()
        writer.write(h2c.data_to_send())
        streams = {}
        try:
            while True:
                data = await reader.read(65536)
                if not data:
                    return
                for event in h2c.receive_data(data):
                    if isinstance(event, h2.events.RequestReceived):
                        streams[event.stream_id] = [event.headers, bytearray()]
                    elif isinstance(event, h2.events.DataReceived):
                        streams[event.stream_id][1] += event.data
                        h2c.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
                    elif isinstance(event, h2.events.StreamEnded):
                        all_headers, body = streams.pop(event.stream_id)
                        pseudo = [(n, v) for n, v in all_headers if n.startswith(":")]
                        headers = [(n, v) for n, v in all_headers if not n.startswith(":")]
                        p = dict(pseudo)
                        place += 1
                        self.record(listener, conn, place, "HTTP/2", p.get(":method", ""), p.get(":path", ""),
                                    [[n, v] for n, v in pseudo], headers, bytes(body))
                        status, h, b = self.answer(True, p.get(":method", ""), p.get(":path", ""),
                                                   p.get(":authority", ""), headers)
                        out = [(":status", str(status))] + [(n.lower(), v) for n, v in h]
                        out += [("cache-control", "no-store"), ("content-length", str(len(b)))]
                        h2c.send_headers(event.stream_id, out, end_stream=not b)
                        for i in range(0, len(b), 16384):
                            h2c.send_data(event.stream_id, b[i:i + 16384], end_stream=i + 16384 >= len(b))
                    elif isinstance(event, h2.events.ConnectionTerminated):
                        writer.write(h2c.data_to_send())
                        return
                writer.write(h2c.data_to_send())
                await writer.drain()
        except (ConnectionError, ssl.SSLError, h2.exceptions.ProtocolError):
            return
        finally:
            writer.close()


async def read_http1(reader):
    """(method, target, protocol, headers, body) of the next request; None at the end."""
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except (asyncio.IncompleteReadError, ConnectionError):
        return None
    lines = head.decode("latin-1").split("\r\n")
    method, target, proto = lines[0].split(" ", 2)
    headers = []
    for line in lines[1:]:
        if line:
            n, _, v = line.partition(":")
            headers.append((n, v.strip()))
    body = b""
    length = next((v for n, v in headers if n.lower() == "content-length"), None)
    if length:
        body = await reader.readexactly(int(length))
    elif any(n.lower() == "transfer-encoding" for n, _ in headers):
        while True:
            size = int((await reader.readuntil(b"\r\n")).split(b";")[0], 16)
            chunk = await reader.readexactly(size + 2)
            body += chunk[:-2]
            if size == 0:
                await reader.readuntil(b"\r\n")
                break
    return method, target, proto, headers, body


def http1_response(status, headers, body, method):
    out = "HTTP/1.1 %d %s\r\n" % (status, REASONS.get(status, "OK"))
    for n, v in headers + [("Content-Length", str(len(body)))]:
        out += "%s: %s\r\n" % (n, v)
    return out.encode("latin-1") + b"\r\n" + (b"" if method == "HEAD" else body)


async def pump(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, ssl.SSLError):
        pass
    finally:
        writer.close()


def split_params(text):
    """The comma-separated fields of an authentication header (commas in quotes kept)."""
    parts, cur, quoted = [], "", False
    for ch in text:
        if ch == '"':
            quoted = not quoted
        if ch == "," and not quoted:
            parts.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        parts.append(cur.strip())
    return parts


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--names", required=True, help="comma-separated names of the TLS leaf")
    parser.add_argument("--pair", action="append", default=[])
    args = parser.parse_args()

    ca, cert, key = make_certs(args.dir, args.names.split(","))
    pairs = {}
    for p in args.pair:
        a, _, b = p.partition("=")
        pairs[a], pairs[b] = b, a
    names = args.names.split(",")
    server = Server(Log(args.log), pairs, set(names))

    def tls(alpn):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        ctx.set_alpn_protocols([alpn])
        return ctx

    plain = await asyncio.start_server(lambda r, w: server.serve_http1(r, w, "http", False), "127.0.0.1", 0)
    https = await asyncio.start_server(lambda r, w: server.serve_http1(r, w, "https", True), "127.0.0.1", 0,
                                       ssl=tls("http/1.1"))
    h2s = await asyncio.start_server(lambda r, w: server.serve_h2(r, w, "h2"), "127.0.0.1", 0, ssl=tls("h2"))
    proxy = await asyncio.start_server(server.serve_proxy, "127.0.0.1", 0)
    port = lambda s: s.sockets[0].getsockname()[1]
    server.ports = {port(plain), port(https), port(h2s)}
    print("ca", ca)
    print("ports", port(plain), port(https), port(h2s), port(proxy))
    print("ready", flush=True)

    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            return
        if line.startswith("mark "):
            server.log.write({"mark": line[5:].rstrip("\n")})
            print("marked", flush=True)


if __name__ == "__main__":
    asyncio.run(main())
