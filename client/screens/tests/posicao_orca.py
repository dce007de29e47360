"""What the Orca screen reader says for the entries of a very long page list: each one's place.

Usage: posicao_orca.py PROGRAM   (run inside tools/testes/com_tela.sh --atspi)

PROGRAM is caderno_longo: the notebook screen with 1 051 pages, notes but page 30, a task,
the first entry focused. Past the first screenful the entries are made only when reached, so
the place ("31 de 1051") is what tells the student where they are and how long the list is.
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
from leitor_tela import FalhaPercurso, LeitorTela  # noqa: E402
from processos import morrer_com_o_pai  # noqa: E402

TOTAL = 1051
TAREFA = 30


def main():
    pasta = Path(tempfile.mkdtemp(prefix="lumaris-orca-lista-"))
    orca = Orca(pasta)
    ambiente = dict(os.environ, LANG="C.UTF-8", HOME=str(pasta))
    programa = subprocess.Popen([sys.argv[1]], env=ambiente, preexec_fn=morrer_com_o_pai)
    try:
        janela = tela_x.esperar_janela_nova(programa.pid, [], "the window", 60)
        # The AT-SPI view must know the program before Orca can follow its focus.
        LeitorTela(programa.pid)
        marca = orca.marcar()
        tela_x.focar(janela)

        def ouvir(desde, *textos):
            """Each text spoken, in this order, since the mark `desde`."""
            for texto in textos:
                desde = orca.esperar_fala(texto, desde)
                print(f"  [orca] ...{texto}", flush=True)

        def teclar(tecla, *textos):
            marca = orca.marcar()
            tela_x.teclar(tecla)
            ouvir(marca, *textos)

        # Orca says the entry (name and role), then its place, the accessible description.
        def nota(pagina):
            return (f"Página {pagina}\nNota push button", f"{pagina + 1} de {TOTAL}")

        print("The first entry: its title, then its place")
        ouvir(marca, *nota(0))

        print("Tab through the first screenful into the entries made on demand")
        for pagina in range(1, TAREFA):
            teclar("Tab", *nota(pagina))
        lugar = f"{TAREFA + 1} de {TOTAL}"
        teclar("Tab", f'Marcar "Página {TAREFA}" como concluída check box not checked', lugar)
        teclar("Tab", f"Página {TAREFA}\nTarefa push button", lugar)
        teclar("Tab", *nota(TAREFA + 1))
        teclar("shift+Tab", f"Página {TAREFA}\nTarefa push button", lugar)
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
