#!/usr/bin/env python3
"""A real SMTP server on a free loopback port for the tests (aiosmtpd).

    servidor_smtp.py --pasta DIR [--modo starttls|tls] [--conta U S]...
                     [--recusar ENDERECO] [--autoassinado]

Creates in DIR a test CA (ca.pem) and a certificate for 127.0.0.1 signed by it (with
--autoassinado, a self-signed one instead, which no CA file vouches for). Prints "porta N" once
it listens. Every accepted message is parsed with Python's own e-mail parser and written to
DIR/recebidas/N.json: the envelope, the decoded From/To/Subject, the body's bytes (Base64), the
header names and the longest line of the raw message. RCPT for ENDERECO is refused with 550;
AUTH accepts only the accounts given. Ends on SIGTERM.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import json
import logging
import os
import signal
import ssl
import subprocess
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


# EC keys: generated in milliseconds, where RSA takes a noticeable part of a second.
CHAVE = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1")


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, capture_output=True)


def criar_certificados(pasta, autoassinado):
    ca_key, ca_pem = os.path.join(pasta, "ca.key"), os.path.join(pasta, "ca.pem")
    key, csr, pem = (os.path.join(pasta, n) for n in ("servidor.key", "servidor.csr", "servidor.pem"))
    ext = os.path.join(pasta, "ext.cnf")
    if os.path.exists(pem):
        return pem, key
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    if autoassinado:
        openssl("req", "-x509", *CHAVE, "-nodes", "-keyout", key, "-out", pem, "-days", "2",
                "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost")
        return pem, key
    openssl("req", "-x509", *CHAVE, "-nodes", "-keyout", ca_key, "-out", ca_pem, "-days", "2",
            "-subj", "/CN=Lumaris Test CA")
    openssl("req", *CHAVE, "-nodes", "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out", pem,
            "-days", "2", "-extfile", ext)
    return pem, key


class Caixa:
    def __init__(self, pasta, recusar):
        self.pasta = os.path.join(pasta, "recebidas")
        os.makedirs(self.pasta, exist_ok=True)
        self.recusar = {r.lower() for r in recusar}
        self.contador = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.recusar:
            return "550 5.1.1 The email account that you tried to reach does not exist"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        bruto = envelope.original_content or envelope.content
        msg = email.message_from_bytes(bruto, policy=email.policy.default)
        de = msg["From"].addresses if msg["From"] else ()
        para = msg["To"].addresses if msg["To"] else ()
        registro = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "autenticado": bool(session.authenticated),
            "tls": session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None,
            "de_nome": de[0].display_name if de else None,
            "de_endereco": de[0].addr_spec if de else None,
            "para": [a.addr_spec for a in para],
            "assunto": str(msg["Subject"]) if msg["Subject"] is not None else None,
            "cabecalhos": [k for k in msg.keys()],
            "defeitos": [str(d) for d in msg.defects] + [str(d) for k in msg.keys() for d in msg[k].defects],
            "data": str(msg["Date"]) if msg["Date"] else None,
            "data_valida": bool(msg["Date"]) and msg["Date"].datetime is not None,
            "message_id": str(msg["Message-ID"]) if msg["Message-ID"] else None,
            "mime_version": str(msg["MIME-Version"]) if msg["MIME-Version"] else None,
            "tipo": msg.get_content_type(),
            "charset": msg.get_content_charset(),
            "codificacao": str(msg["Content-Transfer-Encoding"] or ""),
            "corpo_base64": base64.b64encode(msg.get_payload(decode=True) or b"").decode(),
            "maior_linha": max((len(l) for l in bruto.split(b"\r\n")), default=0),
        }
        self.contador += 1
        destino = os.path.join(self.pasta, "%d.json" % self.contador)
        with open(destino + ".tmp", "w", encoding="utf-8") as f:
            json.dump(registro, f, ensure_ascii=False)
        os.rename(destino + ".tmp", destino)
        return "250 OK"


async def principal(args):
    # aiosmtpd warns about its own use of a deprecated attribute on every AUTH.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    warnings.simplefilter("ignore")  # AUTH without STARTTLS is intended under implicit TLS
    pem, key = criar_certificados(args.pasta, args.autoassinado)
    contexto = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    contexto.load_cert_chain(pem, key)
    caixa = Caixa(args.pasta, args.recusar)

    def autenticar(server, session, envelope, mechanism, auth_data):
        contas = {tuple(c) for c in args.conta or [("aluno@gmail.test", "abcdefghijklmnop")]}
        ok = isinstance(auth_data, LoginPassword) and (auth_data.login.decode(), auth_data.password.decode()) in contas
        return AuthResult(success=ok, handled=False)

    implicito = args.modo == "tls"

    def fabrica():
        return SMTP(caixa, hostname="smtp.teste", authenticator=autenticar, auth_required=True,
                    tls_context=None if implicito else contexto, require_starttls=not implicito,
                    auth_require_tls=not implicito)

    laco = asyncio.get_running_loop()
    servidor = await laco.create_server(fabrica, host="127.0.0.1", port=0, ssl=contexto if implicito else None)
    print("porta %d" % servidor.sockets[0].getsockname()[1], flush=True)
    fim = asyncio.Event()
    laco.add_signal_handler(signal.SIGTERM, fim.set)
    await fim.wait()
    servidor.close()


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--pasta", required=True)
    p.add_argument("--modo", choices=["starttls", "tls"], default="starttls")
    p.add_argument("--conta", nargs=2, action="append")
    p.add_argument("--recusar", action="append", default=[])
    p.add_argument("--autoassinado", action="store_true")
    try:
        asyncio.run(principal(p.parse_args()))
    except KeyboardInterrupt:
        sys.exit(0)
