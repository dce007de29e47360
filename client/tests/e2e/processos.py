"""The real parts the walk runs against: a lumaris-server on a free loopback port with its own
data folder, and the lumaris program installed into a folder of its own.

Each process is ended by its own PID, never by name, and always: also when the walk fails.
"""

import ctypes
import http.client
import http.server
import json
import os
import re
import shutil
import signal
import subprocess
import threading
import urllib.parse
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


# Headers that belong to one connection, not to the request the relay passes on.
_CABECALHOS_DA_CONEXAO = {
    "connection", "keep-alive", "proxy-connection", "transfer-encoding", "te", "trailer", "upgrade",
    "expect", "content-length", "host",
}


class Retransmissor:
    """A loopback relay in front of the server at `url_servidor`: passes every request on as it
    came, counts the requests by route and holds those to `rota_retida` (a path's end, e.g.
    "ocr/extrair.php") until soltar(). A walk acts while such a request is known to be under
    way, with no race against how fast the server answers."""

    def __init__(self, url_servidor, rota_retida):
        destino = urllib.parse.urlsplit(url_servidor)
        self.rota_retida = rota_retida
        self._pedidos = []
        self._trava = threading.Lock()
        self._solto = threading.Event()
        self.resposta_retida = None
        rele = self

        class Repasse(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def _repassar(self):
                tamanho = int(self.headers.get("Content-Length") or 0)
                corpo = self.rfile.read(tamanho) if tamanho else None
                rota = urllib.parse.urlsplit(self.path).path
                with rele._trava:
                    rele._pedidos.append((self.command, rota))
                retido = rota.endswith(rele.rota_retida)
                if retido:
                    rele._solto.wait(120)
                cabecalhos = {k: v for k, v in self.headers.items() if k.lower() not in _CABECALHOS_DA_CONEXAO}
                conexao = http.client.HTTPConnection(destino.hostname, destino.port, timeout=120)
                try:
                    conexao.request(self.command, self.path, corpo, cabecalhos)
                    resposta = conexao.getresponse()
                    dados = resposta.read()
                finally:
                    conexao.close()
                if retido:
                    rele.resposta_retida = dados
                self.send_response(resposta.status, resposta.reason)
                for nome, valor in resposta.getheaders():
                    if nome.lower() not in _CABECALHOS_DA_CONEXAO:
                        self.send_header(nome, valor)
                self.send_header("Content-Length", str(len(dados)))
                self.end_headers()
                self.wfile.write(dados)

            do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = _repassar

            def log_message(self, *argumentos):
                pass

        self._servidor = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Repasse)
        self._servidor.daemon_threads = True
        self.url = f"http://127.0.0.1:{self._servidor.server_address[1]}"
        threading.Thread(target=self._servidor.serve_forever, daemon=True).start()

    def pedidos(self, metodo, rota):
        """How many `metodo` requests whose path ends with `rota` came in so far."""
        with self._trava:
            return sum(1 for m, r in self._pedidos if m == metodo and r.endswith(rota))

    def esperar_retido(self, descricao):
        """Waits until a request to the held route has come in (and is held)."""
        esperar(lambda: self.pedidos("POST", self.rota_retida) > 0, descricao, 30)

    def soltar(self):
        self._solto.set()

    def encerrar(self):
        self.soltar()
        self._servidor.shutdown()
        self._servidor.server_close()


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
