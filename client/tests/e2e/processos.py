"""The real parts the walk runs against: a lumaris-server on a free loopback port with its own
data folder, and the lumaris program installed into a folder of its own.

Each process is ended by its own PID, never by name, and always: also when the walk fails.
"""

import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
from pathlib import Path

from leitor_tela import esperar

_PR_SET_PDEATHSIG = 1


def morrer_com_o_pai():
    """Run in the child before exec: the kernel ends it if the harness itself is killed
    (a ctest time-out), so no server outlives the run even when no finally clause runs."""
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def _encerrar(processo, segundos=15):
    if processo is None or processo.poll() is not None:
        return
    processo.send_signal(signal.SIGTERM)
    try:
        processo.wait(segundos)
    except subprocess.TimeoutExpired:
        processo.kill()
        processo.wait()


def _endereco_anunciado(processo, saida, nome):
    """The address of the first line "listening on http://127.0.0.1:PORT" once it is there."""
    if processo.poll() is not None:
        raise RuntimeError(f"{nome} ended with status {processo.returncode}")
    linhas = saida.read_text(errors="replace").splitlines()
    if not linhas:
        return None
    achado = re.fullmatch(r"listening on (http://127\.0\.0\.1:\d+)", linhas[0].strip())
    if not achado:
        raise RuntimeError(f"unexpected first line from {nome}: {linhas[0]!r}")
    return achado.group(1)


class Servidor:
    """lumaris-server --listen 127.0.0.1:0 with a temporary data folder, and `argumentos` after."""

    def __init__(self, executavel, pasta, argumentos=()):
        self.executavel = executavel
        self.argumentos = list(argumentos)
        self.pasta = Path(pasta)
        (self.pasta / "dados").mkdir(parents=True)
        self.saida = self.pasta / "servidor.stdout"
        self.log = self.pasta / "servidor.log"
        self._iniciar("127.0.0.1:0")

    def _iniciar(self, endereco):
        with open(self.saida, "wb") as saida, open(self.log, "ab") as log:
            self.processo = subprocess.Popen(
                [str(self.executavel), "--listen", endereco, "--data", str(self.pasta / "dados"), *self.argumentos],
                stdin=subprocess.DEVNULL,
                stdout=saida,
                stderr=log,
                preexec_fn=morrer_com_o_pai,
            )
        self.url = esperar(
            lambda: _endereco_anunciado(self.processo, self.saida, "lumaris-server"),
            "the server's 'listening on' line",
            30,
        )

    def reiniciar(self):
        """After encerrar: the same data on the same port, which the client still points at."""
        self._iniciar(self.url.removeprefix("http://"))

    def texto_log(self):
        return self.log.read_text(errors="replace") if self.log.exists() else ""

    def encerrar(self):
        _encerrar(self.processo)


class GoogleFalso:
    """lumaris-google-falso: Google's device flow and key set on a loopback port; the student
    `aluno` (sub, email, nome) confirms in the browser at poll `confirmar_no_poll`."""

    def __init__(self, executavel, pasta, client_id, aluno, confirmar_no_poll):
        self.pasta = Path(pasta)
        self.pasta.mkdir(parents=True)
        self.saida = self.pasta / "google.stdout"
        sub, email, nome = aluno
        with open(self.saida, "wb") as saida:
            self.processo = subprocess.Popen(
                [str(executavel), "--client-id", client_id, "--confirmar-no-poll", str(confirmar_no_poll),
                 "--sub", sub, "--email", email, "--nome", nome],
                stdin=subprocess.DEVNULL,
                stdout=saida,
                preexec_fn=morrer_com_o_pai,
            )
        self.url = esperar(
            lambda: _endereco_anunciado(self.processo, self.saida, "lumaris-google-falso"),
            "the Google stand-in's 'listening on' line",
            30,
        )

    def encerrar(self):
        _encerrar(self.processo)


class Instalacao:
    """A copy of lumaris in PASTA/bin, with PASTA/configuracao.json pointing at the server.

    The program finds both of its files in the parent of its executable's folder, resolved
    through /proc/self/exe, so the executable is copied, not linked.
    """

    def __init__(self, executavel, pasta, url_servidor, mais_configuracao=None, escala_texto=1.0):
        self.pasta = Path(pasta)
        self.escala_texto = escala_texto
        (self.pasta / "bin").mkdir(parents=True)
        self.executavel = self.pasta / "bin" / "lumaris"
        shutil.copy2(executavel, self.executavel)
        configuracao = {
            "BASE_URL": f"{url_servidor}/orvane/api",
            "IDENTITY_URL": f"{url_servidor}/v1/accounts",
            "TOKEN_URL": f"{url_servidor}/v1/token",
            "FIREBASE_API_KEY": "lumaris-local",
            **(mais_configuracao or {}),
        }
        (self.pasta / "configuracao.json").write_text(json.dumps(configuracao, indent=2))
        self.sessao = self.pasta / "sessao.json"
        # The student's home: exported PDFs land here, never in the home of whoever runs the test.
        self.casa = self.pasta / "casa"
        self.casa.mkdir()
        self.execucoes = 0

    def iniciar(self):
        self.execucoes += 1
        return Programa(self.executavel, self.pasta / f"lumaris-{self.execucoes}", self.casa, self.escala_texto)


class Programa:
    """One run of the installed lumaris; its standard output and error go to files."""

    def __init__(self, executavel, prefixo, casa, escala_texto=1.0):
        self.arquivo_saida = Path(f"{prefixo}.stdout")
        self.arquivo_erros = Path(f"{prefixo}.stderr")
        ambiente = dict(os.environ)
        # The toolkit's own texts in one known language; the program's boxes are Portuguese in any.
        ambiente["LANG"] = "C.UTF-8"
        ambiente.pop("LC_ALL", None)
        ambiente.pop("LANGUAGE", None)
        # No blinking caret and no animated check marks: the screenshots wait for a still display.
        configuracao_gtk = Path(f"{prefixo}.config") / "gtk-3.0"
        configuracao_gtk.mkdir(parents=True)
        (configuracao_gtk / "settings.ini").write_text(
            "[Settings]\ngtk-cursor-blink = false\ngtk-enable-animations = false\n"
        )
        ambiente["XDG_CONFIG_HOME"] = str(configuracao_gtk.parent)
        ambiente["HOME"] = str(casa)
        # A larger default font, as a student with low vision sets it (2: text at 200 %).
        ambiente["GDK_DPI_SCALE"] = str(escala_texto)
        with open(self.arquivo_saida, "wb") as saida, open(self.arquivo_erros, "wb") as erros:
            self.processo = subprocess.Popen(
                [str(executavel)],
                stdin=subprocess.DEVNULL,
                stdout=saida,
                stderr=erros,
                env=ambiente,
                preexec_fn=morrer_com_o_pai,
            )
        self.pid = self.processo.pid

    def terminou(self):
        return self.processo.poll() is not None

    def esperar_fim(self, segundos):
        esperar(lambda: self.processo.poll() is not None, "lumaris to end", segundos)
        return self.processo.returncode

    def erros(self):
        return self.arquivo_erros.read_text(errors="replace") if self.arquivo_erros.exists() else ""

    def encerrar(self):
        _encerrar(self.processo)
