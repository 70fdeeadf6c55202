#!/usr/bin/python3
"""The SMTP server of the mail tests: aiosmtpd on 127.0.0.1, with implicit TLS (SMTPS) or plain
TCP, AUTH required (PLAIN and LOGIN; a wrong login is answered 535), each accepted message saved
as a file and, when an LMTP port is given, delivered into Dovecot over LMTP.

Run under /usr/bin/python3 (Debian's python3-aiosmtpd). It prints "READY <port>" once it
listens and serves until its standard input closes or it is stopped by the test."""

import argparse
import asyncio
import os
import smtplib
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


def parse_args():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--user", required=True, help="login:password")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--lmtp-port", type=int)
    parser.add_argument("--save-dir", required=True)
    return parser.parse_args()


class Authenticator:
    def __init__(self, login, password):
        self.login = login.encode()
        self.password = password.encode()

    def __call__(self, server, session, envelope, mechanism, auth_data):
        if isinstance(auth_data, LoginPassword) and auth_data.login == self.login and \
                auth_data.password == self.password:
            return AuthResult(success=True)
        # Not handled: aiosmtpd answers the failed AUTH with its 535.
        return AuthResult(success=False, handled=False)


class Delivery:
    def __init__(self, save_dir, lmtp_port):
        self.save_dir = save_dir
        self.lmtp_port = lmtp_port
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        name = os.path.join(self.save_dir, "%03d.eml" % self.count)
        with open(name + ".tmp", "wb") as out:
            out.write(envelope.original_content)
        with open(name + ".rcpt", "w") as out:
            out.write("\n".join(envelope.rcpt_tos))
        os.rename(name + ".tmp", name)
        if self.lmtp_port:
            with smtplib.LMTP("127.0.0.1", self.lmtp_port) as lmtp:
                lmtp.sendmail(envelope.mail_from, envelope.rcpt_tos, envelope.original_content)
        return "250 2.0.0 Message accepted for delivery"


def main():
    args = parse_args()
    login, _, password = args.user.partition(":")
    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    controller = Controller(
        Delivery(args.save_dir, args.lmtp_port),
        hostname="127.0.0.1",
        port=args.port,
        ssl_context=context,
        authenticator=Authenticator(login, password),
        auth_required=True,
        auth_require_tls=False,
        ready_timeout=10,
    )
    controller.start()
    print("READY %d" % args.port, flush=True)
    try:
        sys.stdin.read()
    finally:
        controller.stop()


if __name__ == "__main__":
    main()
