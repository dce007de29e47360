"""What a screen reader hears from the running program, read through AT-SPI.

Every read clears the AT-SPI client cache first: this process runs no main loop, so the
change notifications that would keep the cache current are never dispatched.
"""

import time

import pyatspi

PAPEIS_JANELA = ("frame", "dialog", "alert", "file chooser")


class FalhaPercurso(AssertionError):
    pass


def esperar(condicao, descricao, segundos=20.0, intervalo=0.1):
    """Polls `condicao` until it gives a truthy value, which is returned; fails after `segundos`.

    A condition that raises counts as not yet met: widgets come and go while the program
    rebuilds a screen, and AT-SPI reports that as errors on objects that just died.
    """
    limite = time.monotonic() + segundos
    ultimo_erro = None
    while True:
        try:
            valor = condicao()
            if valor:
                return valor
        except Exception as erro:  # noqa: BLE001 - see the docstring
            ultimo_erro = erro
        if time.monotonic() >= limite:
            detalhe = f" (last error: {ultimo_erro!r})" if ultimo_erro else ""
            raise FalhaPercurso(f"waited {segundos:.0f} s for {descricao}{detalhe}")
        time.sleep(intervalo)


class Controle:
    """A snapshot of one accessible object: what the reader announces for it."""

    def __init__(self, objeto):
        self.objeto = objeto
        self.caminho = objeto.path
        self.papel = objeto.getRoleName()
        self.nome = objeto.name or ""
        estado = objeto.getState()
        self.focado = estado.contains(pyatspi.STATE_FOCUSED)
        self.marcado = estado.contains(pyatspi.STATE_CHECKED)
        self.editavel = estado.contains(pyatspi.STATE_EDITABLE)
        self.focavel = estado.contains(pyatspi.STATE_FOCUSABLE)
        self.visivel = estado.contains(pyatspi.STATE_SHOWING)
        self.ativo = estado.contains(pyatspi.STATE_ACTIVE)
        self.texto = None
        if self.papel in ("text", "password text", "label", "entry"):
            try:
                self.texto = objeto.queryText().getText(0, -1)
            except NotImplementedError:
                pass

    def e(self, papel, nome):
        return self.papel == papel and self.nome == nome

    def __str__(self):
        partes = [f"{self.papel} {self.nome!r}"]
        if self.texto is not None and self.texto != self.nome:
            partes.append(f"text={self.texto!r}")
        if self.marcado:
            partes.append("checked")
        if self.papel in ("text", "password text") and not self.editavel:
            partes.append("read-only")
        return " ".join(partes)


class LeitorTela:
    """The accessibility tree of one process, found by its PID."""

    def __init__(self, pid):
        self.pid = pid
        # The program under the sanitizers answers slowly; the default 800 ms time-out of an
        # AT-SPI call would turn that into spurious errors.
        pyatspi.setTimeout(10000, 30000)
        self.aplicacao = esperar(self._achar_aplicacao, f"process {pid} on the AT-SPI bus", 60)

    def _achar_aplicacao(self):
        area = pyatspi.Registry.getDesktop(0)
        area.clear_cache()
        for aplicacao in area:
            if aplicacao is not None and aplicacao.get_process_id() == self.pid:
                return aplicacao
        return None

    def janelas(self):
        """The top-level windows, as Controle snapshots, in the order the toolkit lists them."""
        self.aplicacao.clear_cache()
        return [Controle(j) for j in self.aplicacao if j is not None and j.getRoleName() in PAPEIS_JANELA]

    def controles(self, raiz=None, so_visiveis=True):
        """Every object under `raiz` (default: the whole program), depth first."""
        if raiz is None:
            self.aplicacao.clear_cache()
            raizes = [j for j in self.aplicacao if j is not None]
        else:
            raizes = [raiz]
        achados = []
        pilha = list(reversed(raizes))
        while pilha:
            objeto = pilha.pop()
            try:
                controle = Controle(objeto)
                filhos = [f for f in objeto if f is not None]
            except Exception:  # noqa: BLE001 - destroyed while being read: it is gone
                continue
            if so_visiveis and not controle.visivel:
                continue
            achados.append(controle)
            pilha.extend(reversed(filhos))
        return achados

    def foco(self):
        """The control that has the keyboard focus, or None.

        Hidden parts count too: a control scrolled or clipped out of the window still takes
        the focus, and the reader still announces it.
        """
        for controle in self.controles(so_visiveis=False):
            if controle.focado and controle.papel not in PAPEIS_JANELA:
                return controle
        return None

    def achar(self, papel, nome, raiz=None):
        for controle in self.controles(raiz):
            if controle.e(papel, nome):
                return controle
        return None

    def arvore(self):
        """The tree as text, one object a line, for failure reports."""
        linhas = []

        def descer(objeto, nivel):
            try:
                controle = Controle(objeto)
                marca = " [FOCUSED]" if controle.focado else ""
                oculto = "" if controle.visivel else " (not showing)"
                linhas.append(f"{'  ' * nivel}{controle}{marca}{oculto}")
                for filho in objeto:
                    if filho is not None:
                        descer(filho, nivel + 1)
            except Exception as erro:  # noqa: BLE001 - a dying object must not hide the rest
                linhas.append(f"{'  ' * nivel}<unreadable: {erro!r}>")

        self.aplicacao.clear_cache()
        descer(self.aplicacao, 0)
        return "\n".join(linhas)
