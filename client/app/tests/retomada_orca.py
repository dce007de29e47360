"""The start with a saved login, as a student with a screen reader meets it.

Usage: retomada_orca.py LUMARIS CAPTURAS   (inside tools/testes/com_tela.sh --atspi)

A scripted identity service stands in for the real one and holds back its answer to the token
refresh until the test lets it go; the backend calls of the dashboard are held until the end.

- slow service: the window is on screen and Orca says the waiting text while the answer is
  held back; once it comes, the dashboard takes the focus;
- refused refresh: the login screen, and Orca says why the saved login was not resumed;
- closing the window while the refresh is out: the program ends at once with status 0, long
  before the identity call's own time-out.
"""

import json
import os
import shutil
import sys
import tempfile
import threading
import time
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

sys.path.insert(0, os.path.join(os.environ["LUMARIS_FONTES"], "client", "tests", "e2e"))

from aluno import Aluno  # noqa: E402
from leitor_orca import Orca  # noqa: E402
from leitor_tela import FalhaPercurso, esperar  # noqa: E402
from processos import Instalacao  # noqa: E402

BOTAO = "push button"
TEXTO = "text"
ESPERA = "Entrando na sua conta..."
PRAZO_IDENTIDADE = 15  # seconds the client waits for the identity service
SEGURA_NO_MAXIMO = 30  # a held answer goes anyway after this, so that no run can hang


class IdentidadeLenta:
    """The token refresh answered by `resposta` (status, body) once `liberar` is called, or at
    once when it is not held; every other request waits until the fixture ends."""

    def __init__(self):
        self.resposta = (200, {})
        self.segurar = True
        self.pedidos = 0
        self.respondidos = 0
        self._liberada = threading.Event()
        self._fim = threading.Event()
        fixture = self

        class Atender(BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length", 0)))
                if self.path.split("?")[0] != "/v1/token":
                    fixture._fim.wait(SEGURA_NO_MAXIMO)
                    return
                fixture.pedidos += 1
                if fixture.segurar:
                    fixture._liberada.wait(SEGURA_NO_MAXIMO)
                status, corpo = fixture.resposta
                dados = json.dumps(corpo).encode()
                try:
                    self.send_response(status)
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(dados)))
                    self.end_headers()
                    self.wfile.write(dados)
                except OSError:
                    return  # the program ended first
                fixture.respondidos += 1

            do_GET = do_POST

            def log_message(self, *argumentos):
                pass

        self.servidor = ThreadingHTTPServer(("127.0.0.1", 0), Atender)
        self.servidor.daemon_threads = True
        self.url = f"http://127.0.0.1:{self.servidor.server_address[1]}"
        threading.Thread(target=self.servidor.serve_forever, daemon=True).start()

    def preparar(self, status, corpo, segurar):
        self.resposta = (status, corpo)
        self.segurar = segurar
        self.pedidos = 0
        self.respondidos = 0
        self._liberada.clear()

    def liberar(self):
        self._liberada.set()

    def encerrar(self):
        self._fim.set()
        self._liberada.set()
        self.servidor.shutdown()


def iniciar(instalacao, capturas, orca, estado):
    instalacao.sessao.write_text(json.dumps({"refresh_token": "r-1", "nome": "Ana"}))
    programa = estado["programa"] = instalacao.iniciar()
    return programa, Aluno(programa, capturas, orca)


def fechar(aluno, programa, segundos):
    aluno.fechar_janela()
    try:
        codigo = programa.esperar_fim(segundos)
    except FalhaPercurso:
        raise FalhaPercurso(f"lumaris still runs {segundos} s after its window was closed") from None
    if codigo != 0:
        raise FalhaPercurso(f"lumaris ended with status {codigo}:\n{programa.erros()}")


def servico_lento(instalacao, identidade, capturas, orca, estado):
    print("A slow identity service: the window says it is signing in, then the dashboard")
    identidade.preparar(
        200, {"id_token": "t-2", "refresh_token": "r-2", "user_id": "u1", "expires_in": "3600"}, segurar=True
    )
    programa, aluno = iniciar(instalacao, capturas, orca, estado)
    aluno.esperar_foco(TEXTO, ESPERA, "the waiting text while the refresh is out")
    aluno.informativo(ESPERA)
    aluno.ouvir_dito(ESPERA)
    aluno.capturar("retomada-espera")
    esperar(lambda: identidade.pedidos == 1, "the refresh to reach the identity service")
    if identidade.respondidos:
        raise FalhaPercurso("the refresh was answered before the test let it go")
    marca = orca.marcar()
    identidade.liberar()
    aluno.esperar_foco(BOTAO, "Resumo do dia", "the dashboard after the answer")
    orca.esperar_fala("Resumo do dia", marca)
    aluno.ausente(TEXTO, ESPERA)
    sessao = json.loads(instalacao.sessao.read_text())
    if sessao.get("refresh_token") != "r-2":
        raise FalhaPercurso(f"sessao.json holds {sessao}, expected the refreshed token")
    fechar(aluno, programa, 60)


def recusada(instalacao, identidade, capturas, orca, estado):
    print("A refused refresh: the login screen says why")
    identidade.preparar(400, {"error": {"code": 400, "message": "TOKEN_EXPIRED"}}, segurar=False)
    programa, aluno = iniciar(instalacao, capturas, orca, estado)
    aluno.esperar_foco(BOTAO, "Entrar com Google", "the login screen")
    aluno.ouvir_dito("Não foi possível retomar seu último login. Sessão expirada. Entre novamente.")
    aluno.ausente(TEXTO, ESPERA)
    fechar(aluno, programa, 60)


def fechar_na_espera(instalacao, identidade, capturas, orca, estado):
    print("The window closed while the refresh is out: the program ends at once")
    identidade.preparar(200, {}, segurar=True)
    programa, aluno = iniciar(instalacao, capturas, orca, estado)
    aluno.esperar_foco(TEXTO, ESPERA, "the waiting text")
    esperar(lambda: identidade.pedidos == 1, "the refresh to reach the identity service")
    inicio = time.monotonic()
    # Bounded well below the identity call's time-out: a program that waited for its worker
    # would still be running here.
    fechar(aluno, programa, PRAZO_IDENTIDADE / 2)
    print(f"  ended {time.monotonic() - inicio:.1f} s after the close, the refresh still held")
    if identidade.respondidos:
        raise FalhaPercurso("the refresh was answered before the program ended")


def main():
    lumaris, capturas = sys.argv[1], Path(sys.argv[2])
    capturas.mkdir(parents=True, exist_ok=True)
    pasta = Path(tempfile.mkdtemp(prefix="lumaris-retomada-"))
    identidade = IdentidadeLenta()
    orca = None
    estado = {}
    try:
        orca = Orca(pasta / "orca")
        instalacao = Instalacao(lumaris, pasta / "cliente", identidade.url)
        for caso in (servico_lento, recusada, fechar_na_espera):
            caso(instalacao, identidade, capturas, orca, estado)
        print("The start with a saved login went through.")
        return 0
    except (Exception, SystemExit):  # noqa: BLE001 - every failure ends in the same report
        traceback.print_exc()
        if orca is not None:
            print("\n--- what Orca said last\n    " + "\n    ".join(orca.ouvidas(max(0, orca.marcar() - 30))))
        return 1
    finally:
        if estado.get("programa") is not None:
            estado["programa"].encerrar()
        identidade.encerrar()
        if orca is not None:
            orca.encerrar()
        shutil.rmtree(pasta, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
