"""What a screen reader hears from the kit's widgets: the name and role of every focusable control.

Usage: nomes_acessiveis.py PROGRAM   (run inside tools/testes/com_tela.sh --atspi)
"""

import os
import subprocess
import sys

import pyatspi
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.environ["LUMARIS_FONTES"], "client", "tests", "e2e"))

from leitor_tela import LeitorTela, esperar  # noqa: E402

ESPERADOS = [
    ("text", "Nome do caderno"),
    ("password text", "Senha"),
    ("text", "Conteúdo da página"),
    ("text", "Você ainda não tem cadernos."),
    ("text", "Primeira linha\nSegunda linha"),
    ("push button", "Entrar"),
    ("push button", "← Voltar"),
    ("push button", "Matemática"),
    ("push button", "História\nProf. Ana · 2 tarefas"),
    ("combo box", "Tipo da página"),
]
PAPEIS = {"text", "password text", "push button", "toggle button", "combo box", "check box", "radio button"}
# What the reader announces when each of them takes the focus: the combo box's focus lands on its
# inner button, which must carry the name too.
ANUNCIADOS = ESPERADOS[:-1] + [("toggle button", "Tipo da página")]
SOMENTE_LEITURA = {"Você ainda não tem cadernos.", "Primeira linha\nSegunda linha"}


def controles(leitor):
    """The controls a student reaches, in order; labels are not among them."""
    return [c for c in leitor.controles() if c.papel in PAPEIS]


def anunciado_ao_focar(programa, indice, anterior):
    """Moves the focus to control `indice` and gives (role, name) of the object that reports it.
    A late event of the control focused before, `anterior`, is not this one's."""
    anuncios = []

    def ao_focar(evento):
        if evento.detail1 == 1 and evento.host_application.get_process_id() == programa.pid:
            anuncio = (evento.source.getRoleName(), evento.source.name or "")
            if anuncio == anterior:
                return
            anuncios.append(anuncio)
            pyatspi.Registry.stop()

    def desistir():
        pyatspi.Registry.stop()
        return False

    pyatspi.Registry.registerEventListener(ao_focar, "object:state-changed:focused")
    espera = GLib.timeout_add_seconds(20, desistir)
    programa.stdin.write(f"{indice}\n")
    programa.stdin.flush()
    pyatspi.Registry.start()
    if anuncios:
        GLib.source_remove(espera)
    pyatspi.Registry.deregisterEventListener(ao_focar, "object:state-changed:focused")
    return anuncios[-1] if anuncios else None


def main():
    programa = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if programa.stdout.readline().strip() != "pronto":
            print("the program did not start", file=sys.stderr)
            return 1
        leitor = LeitorTela(programa.pid)
        try:
            vistos = esperar(
                lambda: (lambda f: f if len(f) >= len(ESPERADOS) else None)(controles(leitor)),
                "every control on the AT-SPI bus",
            )
        except AssertionError:
            print(leitor.arvore(), file=sys.stderr)
            raise
        pares = [(c.papel, c.nome) for c in vistos]
        falhas = []
        if pares != ESPERADOS:
            falhas.append(f"focusable controls, in order:\n  got      {pares}\n  expected {ESPERADOS}")
        for controle in vistos:
            # A combo box takes the focus in its inner button, checked below by focusing it.
            if not controle.focavel and controle.papel != "combo box":
                falhas.append(f"{controle}: not focusable")
            if controle.papel in ("text", "password text"):
                if controle.editavel == (controle.nome in SOMENTE_LEITURA):
                    falhas.append(f"{controle}: editable={controle.editavel}")
        # The first control may already hold the focus; start from the second, end on the first.
        anterior = ANUNCIADOS[0]
        for indice in list(range(1, len(ANUNCIADOS))) + [0]:
            ouvido = anunciado_ao_focar(programa, indice, anterior)
            anterior = ANUNCIADOS[indice]
            if ouvido != ANUNCIADOS[indice]:
                falhas.append(f"focus on control {indice}: heard {ouvido}, expected {ANUNCIADOS[indice]}")
        if falhas:
            print("\n".join(falhas), file=sys.stderr)
            print(leitor.arvore(), file=sys.stderr)
            return 1
        print(f"{len(vistos)} focusable controls named as expected")
        print("\n".join(f"  {c}" for c in vistos))
        return 0
    finally:
        programa.stdin.close()
        programa.terminate()
        programa.wait(timeout=30)


if __name__ == "__main__":
    sys.exit(main())
