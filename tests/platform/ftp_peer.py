"""A real FTP server for the tests (pyftpdlib): one user with a home folder, on
127.0.0.1 at a port the system picks, written to --port-file once it listens. With
--cert and --key the control and data connections require TLS (AUTH TLS)."""
import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    args = p.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    if args.cert:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        class EagerTlsData(TLS_DTPHandler):
            # pyftpdlib reads a data connection only once the transfer command came,
            # so a client that starts its TLS handshake at once (as libcurl does) waits
            # in vain and is reset; real servers answer the handshake straight away.
            def __init__(self, sock, cmd_channel):
                super().__init__(sock, cmd_channel)
                if self._ssl_requested:
                    self._ssl_want_read = True
                    self.modify_ioloop_events(self._wanted_io_events | self.ioloop.READ)

        handler = TLS_FTPHandler
        handler.dtp_handler = EagerTlsData
        handler.certfile = args.cert
        handler.keyfile = args.key
        handler.tls_control_required = True
        handler.tls_data_required = True
    else:
        handler = FTPHandler
    handler.authorizer = authorizer
    handler.passive_ports = None
    server = FTPServer(("127.0.0.1", 0), handler)
    port = server.socket.getsockname()[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, args.port_file)
    sys.stdout.flush()
    server.serve_forever()


if __name__ == "__main__":
    main()
