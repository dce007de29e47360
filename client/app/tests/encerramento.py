"""How the real program ends.

Usage: encerramento.py fechar-com-trabalho|configuracao-com-erro LUMARIS
       (inside tools/testes/com_tela.sh; the first needs the Auth Emulator)

The program runs from a copy of its own folder layout (bin/lumaris with configuracao.json and
sessao.json one level up).

fechar-com-trabalho: it resumes a session from the emulator and opens the dashboard, whose first
load goes to a backend that accepts the connection and never answers. The window is then closed:
the program must end with status 0 long before that request's 20-second time-out.

configuracao-com-erro: the settings name a plain-HTTP backend off this machine. The program must
say so on standard error and in an error box, open no main window, and end with a non-zero status
once the box is closed.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import urllib.request

sys.path.insert(0, os.path.join(os.environ["LUMARIS_FONTES"], "client", "tests", "e2e"))

from leitor_tela import esperar  # noqa: E402
from tela_x import janelas_visiveis, nome_janela, pedir_fechamento  # noqa: E402

PRAZO_DA_REQUISICAO = 20  # seconds the client waits for the backend's data


class BackendMudo:
    """Accepts connections and never answers; keeps them open until it is closed."""

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(8)
        self.porta = self.socket.getsockname()[1]
        self.conexoes = []
        threading.Thread(target=self._aceitar, daemon=True).start()

    def _aceitar(self):
        while True:
            try:
                conexao, _ = self.socket.accept()
            except OSError:
                return
            self.conexoes.append(conexao)


def criar_conta(url):
    pedido = urllib.request.Request(
        url + "/identitytoolkit.googleapis.com/v1/accounts:signUp?key=chave-de-teste",
        data=json.dumps({"email": f"fechar{os.getpid()}@escola.test", "password": "segredo123",
                         "returnSecureToken": True}).encode(),
        headers={"Content-Type": "application/json"},
    )
    with urllib.request.urlopen(pedido, timeout=15) as resposta:
        return json.load(resposta)["refreshToken"]


def copiar_programa(original, pasta):
    os.mkdir(os.path.join(pasta, "bin"))
    copia = os.path.join(pasta, "bin", "lumaris")
    shutil.copy2(original, copia)
    return copia


def fechar_com_trabalho(original):
    with open(os.environ["LUMARIS_EMULADOR_URL_ARQUIVO"]) as arquivo:
        emulador = arquivo.readline().strip()
    backend = BackendMudo()
    with tempfile.TemporaryDirectory() as pasta:
        programa_copiado = copiar_programa(original, pasta)
        with open(os.path.join(pasta, "configuracao.json"), "w") as arquivo:
            json.dump({
                "BASE_URL": f"http://127.0.0.1:{backend.porta}/orvane/api",
                "FIREBASE_API_KEY": "chave-de-teste",
                "IDENTITY_URL": emulador + "/identitytoolkit.googleapis.com/v1/accounts",
                "TOKEN_URL": emulador + "/securetoken.googleapis.com/v1/token",
            }, arquivo)
        with open(os.path.join(pasta, "sessao.json"), "w") as arquivo:
            json.dump({"refresh_token": criar_conta(emulador), "nome": "Ana"}, arquivo)

        programa = subprocess.Popen([programa_copiado])
        try:
            esperar(lambda: backend.conexoes, "the dashboard's first request to reach the backend", 60)
            janela = esperar(lambda: janelas_visiveis(programa.pid), "the main window", 60)[0]
            pedir_fechamento(janela)
            # Bounded well below the request's own time-out: a program that waited for its
            # worker would still be running here.
            try:
                codigo = programa.wait(timeout=PRAZO_DA_REQUISICAO / 2)
            except subprocess.TimeoutExpired:
                print("the program was still running with its request pending", file=sys.stderr)
                return 1
            if codigo != 0:
                print(f"the program ended with status {codigo}", file=sys.stderr)
                return 1
            print("closed with a request pending; exit status 0")
            return 0
        finally:
            if programa.poll() is None:
                programa.kill()
                programa.wait()


def configuracao_com_erro(original):
    with tempfile.TemporaryDirectory() as pasta:
        programa_copiado = copiar_programa(original, pasta)
        with open(os.path.join(pasta, "configuracao.json"), "w") as arquivo:
            json.dump({"BASE_URL": "http://exemplo.com.br/orvane/api"}, arquivo)
        programa = subprocess.Popen([programa_copiado], stderr=subprocess.PIPE, text=True)
        try:
            janelas = esperar(lambda: janelas_visiveis(programa.pid), "the error box", 60)
            nomes = [nome_janela(j) for j in janelas]
            if nomes != ["Ops"]:
                print(f"expected only the error box, saw windows {nomes}", file=sys.stderr)
                return 1
            pedir_fechamento(janelas[0])
            try:
                codigo = programa.wait(timeout=60)
            except subprocess.TimeoutExpired:
                print("the program did not end after its error box was closed", file=sys.stderr)
                return 1
            erros = programa.stderr.read()
            if codigo == 0 or "BASE_URL" not in erros:
                print(f"status {codigo}, standard error:\n{erros}", file=sys.stderr)
                return 1
            print(f"refused to start, status {codigo}: {erros.strip()}")
            return 0
        finally:
            if programa.poll() is None:
                programa.kill()
                programa.wait()


if __name__ == "__main__":
    casos = {"fechar-com-trabalho": fechar_com_trabalho, "configuracao-com-erro": configuracao_com_erro}
    sys.exit(casos[sys.argv[1]](sys.argv[2]))
