#!/usr/bin/python3
"""The packaged programs, unpacked into a root folder, used as an ordinary user would.

    instalado.py --raiz DIR --pasta DIR

Runs as a user who cannot write DIR/usr, with a display, D-Bus and the AT-SPI bus
(tools/testes/com_tela.sh --atspi). The packaged lumaris-server runs on a free loopback port;
the packaged lumaris signs in against it with the keyboard, must keep its session in
~/.config/lumaris/sessao.json (mode 0600), and must resume it on the next start.
"""

import argparse
import json
import os
import stat
import subprocess
import sys
import urllib.request
from pathlib import Path

E2E = Path(__file__).resolve().parents[2] / "client" / "tests" / "e2e"
sys.path.insert(0, str(E2E))

from aluno import Aluno  # noqa: E402
from leitor_tela import FalhaPercurso, esperar  # noqa: E402
from processos import Programa, Servidor  # noqa: E402


class ProgramaInstalado(Programa):
    """One run of the unpacked lumaris in the user's own environment: no XDG_CONFIG_HOME, so
    the program's files go where a student's would, under ~/.config."""

    def __init__(self, executavel, prefixo):
        self.arquivo_saida = Path(f"{prefixo}.stdout")
        self.arquivo_erros = Path(f"{prefixo}.stderr")
        ambiente = {k: v for k, v in os.environ.items() if k != "XDG_CONFIG_HOME"}
        ambiente["LANG"] = "C.UTF-8"
        with open(self.arquivo_saida, "wb") as saida, open(self.arquivo_erros, "wb") as erros:
            self.processo = subprocess.Popen(
                [str(executavel)], stdin=subprocess.DEVNULL, stdout=saida, stderr=erros, env=ambiente
            )
        self.pid = self.processo.pid

EMAIL = "tecnico.escola@example.org"
SENHA = "instalado123"


# Signing in costs a memory-hard password check; on a loaded test machine it takes a while.
ESPERA_ENTRADA = 90


def painel(aluno, descricao):
    return esperar(lambda: aluno.leitor.achar("push button", "+ Novo caderno"), descricao, ESPERA_ENTRADA)


def criar_conta(url):
    pedido = urllib.request.Request(
        f"{url}/v1/accounts:signUp?key=lumaris-local",
        data=json.dumps({"email": EMAIL, "password": SENHA, "returnSecureToken": True}).encode(),
        headers={"Content-Type": "application/json"},
    )
    with urllib.request.urlopen(pedido, timeout=30) as resposta:
        json.load(resposta)


def iniciar(executavel, pasta, execucao):
    return ProgramaInstalado(executavel, pasta / f"lumaris-{execucao}")


def main():
    argumentos = argparse.ArgumentParser()
    argumentos.add_argument("--raiz", required=True)
    argumentos.add_argument("--pasta", required=True)
    opcoes = argumentos.parse_args()
    raiz, pasta = Path(opcoes.raiz), Path(opcoes.pasta)
    executavel = raiz / "usr" / "bin" / "lumaris"
    if os.access(executavel.parent.parent, os.W_OK):
        raise SystemExit(f"{executavel.parent.parent} must not be writable by this user")

    casa = Path(os.environ["HOME"])
    configuracao = casa / ".config" / "lumaris"
    servidor = Servidor(raiz / "usr" / "bin" / "lumaris-server", pasta / "servidor")
    programa = None
    try:
        criar_conta(servidor.url)
        configuracao.mkdir(parents=True, mode=0o700)
        (configuracao / "configuracao.json").write_text(
            json.dumps(
                {
                    "BASE_URL": f"{servidor.url}/orvane/api",
                    "IDENTITY_URL": f"{servidor.url}/v1/accounts",
                    "TOKEN_URL": f"{servidor.url}/v1/token",
                }
            )
        )

        programa = iniciar(executavel, pasta, 1)
        aluno = Aluno(programa, pasta / "capturas")
        aluno.preencher("text", "Email", EMAIL)
        aluno.preencher("password text", "Senha (mínimo 6 caracteres)", SENHA)
        aluno.enter()
        painel(aluno, "the dashboard after signing in")
        if "lumaris-senhas was not found" in servidor.texto_log():
            raise FalhaPercurso("the packaged lumaris-server did not find its password helper")
        sessao = configuracao / "sessao.json"
        modo = stat.S_IMODE(sessao.stat().st_mode)
        if modo != 0o600:
            raise FalhaPercurso(f"{sessao} has mode {modo:o}, expected 600")
        if json.loads(sessao.read_text()).get("refresh_token") in (None, ""):
            raise FalhaPercurso(f"{sessao} holds no refresh token")
        print(f"session kept in {sessao}, mode 600")
        aluno.fechar_janela()
        programa.esperar_fim(30)

        programa = iniciar(executavel, pasta, 2)
        aluno = Aluno(programa, pasta / "capturas")
        painel(aluno, "the dashboard, resumed at the second start")
        print("the second start resumed the session")
        aluno.fechar_janela()
        programa.esperar_fim(30)
        programa = None
        return 0
    except Exception as falha:  # noqa: BLE001 - every failure ends in the same report
        print(f"FAILED: {falha}", file=sys.stderr)
        if programa is not None:
            print("--- lumaris stderr\n" + programa.erros(), file=sys.stderr)
        print("--- lumaris-server log\n" + servidor.texto_log(), file=sys.stderr)
        return 1
    finally:
        if programa is not None:
            programa.encerrar()
        servidor.encerrar()


if __name__ == "__main__":
    sys.exit(main())
