"""A student who works with the keyboard alone and listens to a screen reader.

Every move is a key press; every check is what the reader would announce: the focused
control's role and name, the texts of the message boxes, the labels of list entries. Each
announcement is printed, so a failing run's output reads like what the student heard.

With an Orca (leitor_orca.Orca) the student also hears: `ouvir_dito(texto, ...)` waits until
Orca has said each text, in order, since the last key press (or since a box came up).
"""

from pathlib import Path

import tela_x
from leitor_tela import PAPEIS_JANELA, Controle, FalhaPercurso, LeitorTela, esperar

# The answer buttons of the message boxes, Portuguese whatever the locale.
BOTAO_OK = "OK"
BOTAO_SIM = "Sim"


class Aluno:
    def __init__(self, programa, pasta_capturas, orca=None):
        self.programa = programa
        self.capturas = Path(pasta_capturas)
        self.orca = orca
        self._marca = orca.marcar() if orca else 0
        self.leitor = LeitorTela(programa.pid)
        self.janela = tela_x.esperar_janela_nova(programa.pid, [], "the main window to be mapped", 60)
        nome = tela_x.nome_janela(self.janela)
        if nome != "Lumaris":
            raise FalhaPercurso(f"main window title is {nome!r}, expected 'Lumaris'")
        self.focar_janela()
        self.quadro = esperar(self._quadro_ativo, "the main window active on the AT-SPI bus").caminho

    def _quadro_ativo(self):
        ativos = [j for j in self.leitor.janelas() if j.ativo]
        return ativos[0] if len(ativos) == 1 else None

    def ouvir(self, texto):
        print(f"  [reader] {texto}", flush=True)

    def _teclar(self, *teclas):
        if self.orca:
            self._marca = self.orca.marcar()
        tela_x.teclar(*teclas)

    def ouvir_dito(self, *textos):
        """Orca says each of `textos`, in this order, after the last key press."""
        marca = self._marca
        for texto in textos:
            marca = self.orca.esperar_fala(texto, marca)
            print(f"  [orca] ...{texto}", flush=True)

    def nao_ouviu(self, texto):
        self.orca.nao_disse(texto, self._marca)

    def conferir_foco(self, onde):
        """Some control of the program has the focus: the student is never left nowhere."""
        controle = esperar(self.leitor.foco, f"a focused control {onde}", 10)
        print(f"  [focus] {controle}", flush=True)
        return controle

    def sem_focaveis_sem_nome(self, onde):
        """No object the student can Tab to is announced without a name."""
        sem_nome = [
            c for c in self.leitor.controles() if c.focavel and not c.nome and c.papel not in PAPEIS_JANELA
        ]
        if sem_nome:
            raise FalhaPercurso(f"focusable objects without a name {onde}: " + ", ".join(map(str, sem_nome)))

    def capturar(self, nome):
        arquivo = self.capturas / f"{nome}.png"
        tela_x.capturar(arquivo)
        print(f"  [screenshot] {arquivo}", flush=True)

    # --- focus -----------------------------------------------------------------------------

    def focar_janela(self):
        """Gives the main window the input focus, as a window manager does when it is raised.

        Given again while no control shows the focus: a window manager keeps a newly shown
        window focused, where one XSetInputFocus from here can land before the toolkit has
        taken the window in, and is then lost."""
        for tentativa in range(4):
            tela_x.focar(self.janela)
            try:
                esperar(self.leitor.foco, "a focused control in the main window", 5)
                return
            except FalhaPercurso:
                print(f"  [window] no focused control {5 * (tentativa + 1)} s after focusing the window", flush=True)
        raise FalhaPercurso("waited 20 s for a focused control in the main window")

    def foco(self, descricao="a focused control"):
        return esperar(self.leitor.foco, descricao)

    def esperar_foco(self, papel, nome, descricao=None):
        """Waits until the focus is on the control `papel` `nome`, e.g. a new screen's first one."""
        visto = []

        def no_alvo():
            atual = self.leitor.foco()
            visto[:] = [atual]
            return atual if atual is not None and atual.e(papel, nome) else None

        try:
            controle = esperar(no_alvo, descricao or f"the focus on {papel} {nome!r}")
        except FalhaPercurso as falha:
            raise FalhaPercurso(f"{falha}; the focus is on {visto[0] if visto else None}") from None
        self.ouvir(controle)
        return controle

    def tab(self, tecla="Tab"):
        """Presses Tab and gives the control that the focus moved to.

        With no control focused (the focused one was destroyed by a list reload) the key
        must bring the focus back into the window.
        """
        antes = self.leitor.foco()
        self._teclar(tecla)

        def mudou():
            atual = self.leitor.foco()
            if atual is None or (antes is not None and atual.caminho == antes.caminho):
                return None
            return atual

        try:
            depois = esperar(mudou, f"{tecla} to move the focus away from {antes}")
        except FalhaPercurso:
            raise FalhaPercurso(f"{tecla} does not move the focus away from {antes}") from None
        self.ouvir(depois)
        if not depois.visivel:
            # The reader still announces it, but a student who also looks cannot see it.
            print(f"  [warning] the focused control lies outside the window: {depois}", flush=True)
        return depois

    def tab_ate(self, papel, nome, maximo=30):
        """Tabs forward until the reader announces `papel` `nome`, as a student looking for it."""
        atual = self.leitor.foco()
        if atual is None:
            atual = self.tab()
        elif atual.e(papel, nome):
            self.ouvir(atual)
        visitados = [str(atual)]
        for _ in range(maximo):
            if atual.e(papel, nome):
                return atual
            atual = self.tab()
            visitados.append(str(atual))
        raise FalhaPercurso(
            f"{papel} {nome!r} is not reachable with Tab; the focus went through:\n    " + "\n    ".join(visitados)
        )

    def ciclo_tab(self, esperados):
        """Tabs once round the screen from its first control and compares the announcements.

        `esperados` lists (role, name) in keyboard order; after the last one the focus must
        wrap to the first, so nothing focusable is missing or hidden in between.
        """
        primeiro = self.foco()
        ouvidos = [(primeiro.papel, primeiro.nome)]
        for _ in range(len(esperados)):
            controle = self.tab()
            ouvidos.append((controle.papel, controle.nome))
        if ouvidos != list(esperados) + [tuple(esperados[0])]:
            linhas = "\n    ".join(f"{p} {n!r}" for p, n in ouvidos)
            raise FalhaPercurso(f"keyboard order differs; expected {esperados}, heard:\n    {linhas}")

    def ativar(self):
        """Space on the focused control: presses a button, toggles a check box."""
        self._teclar("space")

    def enter(self):
        self._teclar("Return")

    def escape(self):
        self._teclar("Escape")

    def fechar_janela(self):
        tela_x.pedir_fechamento(self.janela)

    def preencher(self, papel, nome, texto):
        """Tabs to the field `nome`, types `texto` and waits until the field holds exactly it."""
        campo = self.tab_ate(papel, nome)
        if not campo.editavel:
            raise FalhaPercurso(f"{campo} does not accept typing")
        if campo.texto:
            # What an earlier attempt left there goes first, as a student selects it and types over.
            self._teclar("ctrl+a", "BackSpace")
            esperar(lambda: not Controle(campo.objeto).texto, f"{nome!r} to be emptied")
        digitado = ""
        for trecho in tela_x.trechos_para_digitar(texto):
            if trecho.isascii():
                tela_x.digitar(trecho)
            else:
                tela_x.digitar_unicode(trecho)
            digitado += trecho
            if not trecho.isascii() and papel != "password text":
                esperada = digitado
                esperar(lambda: Controle(campo.objeto).texto == esperada, f"{trecho!r} typed into {nome!r}", 10)
        if papel == "password text":
            # A password field exposes only bullets; what was typed is checked by its effect.
            esperar(
                lambda: len(Controle(campo.objeto).texto or "") == len(texto), f"{len(texto)} characters in {nome!r}"
            )
        else:
            try:
                esperar(lambda: Controle(campo.objeto).texto == texto, f"{nome!r} to hold {texto!r}")
            except FalhaPercurso:
                raise FalhaPercurso(f"{nome!r} holds {Controle(campo.objeto).texto!r}, typed {texto!r}") from None

    # --- reading ---------------------------------------------------------------------------

    def controle(self, papel, nome, descricao=None):
        return esperar(lambda: self.leitor.achar(papel, nome), descricao or f"{papel} {nome!r} on screen")

    def informativo(self, texto):
        """An informational text: a focusable, read-only text whose name and content are `texto`."""
        controle = self.controle("text", texto, f"the informational text {texto!r}")
        if not controle.focavel or controle.editavel or controle.texto != texto:
            raise FalhaPercurso(f"informational text should be focusable, read-only and read {texto!r}: {controle}")
        self.ouvir(controle)
        return controle

    def ausente(self, papel, nome):
        if self.leitor.achar(papel, nome) is not None:
            raise FalhaPercurso(f"{papel} {nome!r} should not be on screen")

    # --- message boxes and dialogs ------------------------------------------------------------

    def dialogo(self, titulo, mensagem=None):
        """Waits for a box or dialog captioned `titulo`, gives it the focus and checks its text.

        The caption is read from the X window, since GTK names a message box's accessible by
        its kind ("Information", "Question"); the message is a label inside it.
        """
        conhecidas = [self.janela]
        janela = tela_x.esperar_janela_nova(self.programa.pid, conhecidas, f"the window {titulo!r}")
        nome = tela_x.nome_janela(janela)
        if self.orca:
            self._marca = self.orca.marcar()
        tela_x.focar(janela)
        caixa = esperar(self._caixa_ativa, f"the window {nome!r} on the AT-SPI bus with the focus")

        def rotulos():
            return [c.nome for c in self.leitor.controles(caixa.objeto) if c.papel == "label" and c.nome]

        if nome != titulo:
            # Most often an error box ("Ops") in place of the expected one: say what it says.
            raise FalhaPercurso(f"a window captioned {nome!r} came up, expected {titulo!r}; it reads {rotulos()}")
        self.ouvir(f"{caixa.papel} {titulo!r}")
        if mensagem is not None:
            try:
                esperar(lambda: mensagem in rotulos(), f"the message {mensagem!r} in {titulo!r}", 10)
            except FalhaPercurso:
                raise FalhaPercurso(f"{titulo!r} should say {mensagem!r}; it reads {rotulos()}") from None
            self.ouvir(f"label {mensagem!r}")
        return janela

    def _caixa_ativa(self):
        # GTK lists a message box as an alert, a wxDialog as a plain frame.
        for janela in self.leitor.janelas():
            if janela.ativo and janela.caminho != self.quadro:
                return janela
        return None

    def responder(self, janela, botao):
        """Tabs to `botao` in the open box, presses it and waits for the box to go away."""
        self.tab_ate("push button", botao)
        self.ativar()
        esperar(lambda: janela not in tela_x.janelas_visiveis(self.programa.pid), "the box to close")
        self.focar_janela()
