"""A real SMTP peer for the mail tests, on aiosmtpd (run with /usr/bin/python3).

Listens on 127.0.0.1 at a port the system picks and writes that port to <out>/port.
Modes: plain, starttls (STARTTLS offered and required before mail) and smtps (TLS
from the first byte). With --user/--password, AUTH PLAIN and LOGIN are offered (also
without TLS, so plain sessions can be tested) and checked. Every accepted message is
written to <out>/msg-<n>.json: envelope, whether the session was encrypted, the user
that authenticated, and the message as Python's email package reads it (subject and
the decoded text and HTML parts). Every AUTH attempt appends a line to
<out>/auth-attempts. RCPT to an address listed with --refuse is answered 550.
"""
import argparse
import asyncio
import email
import email.policy
import json
import os
import ssl

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--mode", choices=["plain", "starttls", "smtps"], default="plain")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--refuse", action="append", default=[])
    args = parser.parse_args()

    count = 0

    def authenticator(server, session, envelope, mechanism, auth_data):
        with open(os.path.join(args.out, "auth-attempts"), "a") as f:
            f.write(mechanism + "\n")
        ok = (isinstance(auth_data, LoginPassword) and args.user is not None
              and auth_data.login.decode() == args.user
              and auth_data.password.decode() == args.password)
        return AuthResult(success=ok, handled=False, auth_data=auth_data.login.decode() if ok else None)

    class Handler:
        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address in args.refuse:
                return "550 No such user here"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            nonlocal count
            count += 1
            raw = envelope.original_content or envelope.content
            if isinstance(raw, str):
                raw = raw.encode("utf-8", "surrogateescape")
            message = email.message_from_bytes(raw, policy=email.policy.default)
            text = message.get_body(preferencelist=("plain",))
            html = message.get_body(preferencelist=("html",))
            record = {
                "from": envelope.mail_from,
                "to": envelope.rcpt_tos,
                "tls": server.transport.get_extra_info("ssl_object") is not None,
                "auth": session.auth_data if session.authenticated else None,
                "subject": str(message["subject"]),
                "content_type": message.get_content_type(),
                "text": text.get_content() if text is not None else None,
                "html": html.get_content() if html is not None and message.is_multipart() else None,
                "raw": raw.decode("utf-8", "replace"),
            }
            path = os.path.join(args.out, "msg-%d.json" % count)
            with open(path + ".tmp", "w") as f:
                json.dump(record, f)
            os.rename(path + ".tmp", path)
            return "250 Message accepted for delivery"

    context = None
    if args.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)

    def factory():
        return SMTP(Handler(), hostname="peer.test", ident="test peer",
                    tls_context=context if args.mode == "starttls" else None,
                    require_starttls=args.mode == "starttls",
                    authenticator=authenticator if args.user is not None else None,
                    auth_require_tls=False)

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        factory, host="127.0.0.1", port=0, ssl=context if args.mode == "smtps" else None))
    port = server.sockets[0].getsockname()[1]
    with open(os.path.join(args.out, "port.tmp"), "w") as f:
        f.write(str(port))
    os.rename(os.path.join(args.out, "port.tmp"), os.path.join(args.out, "port"))
    loop.run_forever()


if __name__ == "__main__":
    main()
