"""What the Orca screen reader speaks for the kit's announcements and message boxes.

Usage: anuncios_orca.py PROGRAM   (run inside tools/testes/com_tela.sh --atspi)

PROGRAM is tela_anuncios: "Anunciar" announces "Caderno criado!"; "Excluir" asks the delete
question and announces the answer; "Falhar" shows an error box; "Salvar" starts a request that
"Responder" ends.
"""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, os.path.join(os.environ["LUMARIS_FONTES"], "client", "tests", "e2e"))

import tela_x  # noqa: E402
from leitor_orca import Orca  # noqa: E402
from leitor_tela import FalhaPercurso, LeitorTela, esperar  # noqa: E402
from processos import morrer_com_o_pai  # noqa: E402


class Teste:
    def __init__(self, orca, programa):
        self.orca = orca
        self.programa = programa
        self.janela = tela_x.esperar_janela_nova(programa.pid, [], "the window", 60)
        # The AT-SPI view must know the program before Orca can follow its focus.
        LeitorTela(programa.pid)
        tela_x.focar(self.janela)
        self.marca = 0

    def teclar(self, tecla):
        self.marca = self.orca.marcar()
        tela_x.teclar(tecla)

    def ouvir(self, *textos):
        """Each text spoken, in this order, since the last key press."""
        marca = self.marca
        for texto in textos:
            marca = self.orca.esperar_fala(texto, marca)
            print(f"  [orca] ...{texto}", flush=True)

    def caixa(self):
        """Gives the box that just opened the focus, as a window manager would."""
        caixa = tela_x.esperar_janela_nova(self.programa.pid, [self.janela], "a message box")
        self.marca = self.orca.marcar()
        tela_x.focar(caixa)
        return caixa

    def fechada(self, caixa):
        esperar(lambda: caixa not in tela_x.janelas_visiveis(self.programa.pid), "the box to close")
        tela_x.focar(self.janela)


def perguntar(teste):
    teste.teclar("space")
    caixa = teste.caixa()
    # The caption, the question, then the safe answer with the focus.
    teste.ouvir("Excluir página", 'Excluir "Frações"?', "Não push button")
    teste.orca.nao_disse("Question", teste.marca)
    return caixa


def main():
    pasta = Path(tempfile.mkdtemp(prefix="lumaris-orca-"))
    orca = Orca(pasta)
    ambiente = dict(os.environ, LANG="C.UTF-8")
    programa = subprocess.Popen([sys.argv[1]], env=ambiente, preexec_fn=morrer_com_o_pai)
    try:
        teste = Teste(orca, programa)
        teste.ouvir("Anunciar push button")

        print("An announcement is spoken where the focus is, also the same text twice")
        for _ in range(2):
            teste.teclar("space")
            teste.ouvir("Caderno criado!")

        print("The delete question: caption, Portuguese answers, No focused, Tab in visual order")
        teste.teclar("Tab")
        teste.ouvir("Excluir push button")
        caixa = perguntar(teste)
        teste.teclar("Tab")
        teste.ouvir("Sim push button")
        teste.teclar("shift+Tab")
        teste.ouvir("Não push button")
        teste.teclar("Escape")
        teste.fechada(caixa)
        teste.ouvir("Resposta: não")

        for teclas, resposta in ((["Return"], "não"), (["Tab", "space"], "sim")):
            caixa = perguntar(teste)
            for tecla in teclas:
                teste.teclar(tecla)
            teste.fechada(caixa)
            teste.ouvir(f"Resposta: {resposta}")

        print("The error box: caption Ops, the message, OK focused")
        teste.teclar("Tab")
        teste.ouvir("Falhar push button")
        teste.teclar("space")
        caixa = teste.caixa()
        teste.ouvir("Ops", "Sem conexão com o servidor.", "OK push button")
        teste.teclar("Return")
        teste.fechada(caixa)
        teste.ouvir("Caixa fechada")

        print("A second press while the first request runs: the busy text, then the outcome")
        teste.teclar("Tab")
        teste.ouvir("Salvar push button")
        teste.teclar("space")
        teste.teclar("space")
        teste.ouvir("Salvando página...")
        teste.teclar("Tab")
        teste.ouvir("Responder push button")
        teste.teclar("space")
        teste.ouvir("Página salva!")

        print("A busy text replaced at once by the outcome: both heard, in order")
        teste.teclar("Tab")
        teste.ouvir("Enviar push button")
        for _ in range(2):
            teste.teclar("space")
            teste.ouvir("Enviando...", "Não foi possível enviar.")
        print("Everything was heard.")
        return 0
    except FalhaPercurso as falha:
        print(f"FAIL: {falha}", flush=True)
        return 1
    finally:
        programa.terminate()
        programa.wait(30)
        orca.encerrar()
        shutil.rmtree(pasta, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
