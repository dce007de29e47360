"""What the student really hears: the Orca screen reader, run for the test, and its speech.

Orca writes every phrase it would speak to its debug file as a line `SPEECH OUTPUT: '…'`.
The assertions look only at the phrases after a mark (usually the last key press), and only
for the phrase that matters, not for Orca's whole chatter:

    orca = Orca(pasta)                      # needs the AT-SPI bus (com_tela.sh --atspi)
    marca = orca.marcar()
    tela_x.teclar("space")
    orca.esperar_fala("Email ou senha incorretos.", marca)
    orca.encerrar()

A failing wait lists what was heard since the mark, so the test output reads like the
student's ears.
"""

import os
import re
import signal
import subprocess
from pathlib import Path

from leitor_tela import FalhaPercurso, esperar
from processos import morrer_com_o_pai

_LANCADOR = Path(__file__).resolve().parent / "lancar_orca.py"
_FALA = re.compile(r"SPEECH OUTPUT: '(.*)$")
# A phrase's last line: its closing quote, perhaps followed by Orca's voice settings.
_FIM_FALA = re.compile(r"^(.*)'\s*(?:\{.*\})?\s*$")
_PRONTO = "ORCA: Startup complete notification made"


class Orca:
    """One Orca process with its own preferences folder and speech log in `pasta`."""

    def __init__(self, pasta, segundos=60):
        self.pasta = Path(pasta)
        preferencias = self.pasta / "orca-preferencias"
        preferencias.mkdir(parents=True, exist_ok=True)
        self.log = self.pasta / "orca.log"
        ambiente = dict(os.environ)
        # Orca turns the desktop's accessibility setting on; keep that out of the user's dconf.
        ambiente["GSETTINGS_BACKEND"] = "memory"
        # Orca's own messages ("notification", "push button") in one known language.
        ambiente["LANG"] = "C.UTF-8"
        ambiente.pop("LANGUAGE", None)
        ambiente.pop("LC_ALL", None)
        self._saida = open(self.pasta / "orca.stderr", "wb")
        self.processo = subprocess.Popen(
            ["/usr/bin/python3", str(_LANCADOR), str(preferencias), str(self.log)],
            stdin=subprocess.DEVNULL,
            stdout=self._saida,
            stderr=subprocess.STDOUT,
            env=ambiente,
            preexec_fn=morrer_com_o_pai,
        )
        esperar(self._pronto, "Orca to start", segundos)

    def _pronto(self):
        if self.processo.poll() is not None:
            raise FalhaPercurso(f"Orca ended with status {self.processo.returncode}: {self._erros()}")
        return self.log.exists() and _PRONTO in self.log.read_text(errors="replace")

    def _erros(self):
        self._saida.flush()
        return (self.pasta / "orca.stderr").read_text(errors="replace")[-2000:]

    def falas(self):
        """Every phrase spoken so far, in order."""
        if not self.log.exists():
            return []
        achadas = []
        # A phrase with line breaks (a button named by a title and an excerpt) takes several
        # lines of the log; it is given with its line breaks, without the log's indentation.
        partes = None
        for linha in self.log.read_text(errors="replace").splitlines():
            if partes is None:
                achado = _FALA.search(linha)
                if not achado:
                    continue
                partes, resto = [], achado.group(1)
            else:
                resto = linha.strip()
            fim = _FIM_FALA.match(resto)
            partes.append(fim.group(1) if fim else resto)
            if fim:
                achadas.append("\n".join(partes))
                partes = None
        return achadas

    def marcar(self):
        """A mark: phrases spoken from now on are the ones after it."""
        return len(self.falas())

    def esperar_fala(self, texto, desde=0, segundos=20.0):
        """Waits until a phrase after the mark `desde` holds `texto`; gives the mark just after
        that phrase, for what must be said later."""

        def ouvida():
            for indice, fala in enumerate(self.falas()[desde:], desde):
                if texto in fala:
                    return indice + 1
            return None

        try:
            return esperar(ouvida, f"Orca to say {texto!r}", segundos)
        except FalhaPercurso:
            raise FalhaPercurso(
                f"Orca did not say {texto!r}; since the mark it said:\n    " + "\n    ".join(self.ouvidas(desde))
            ) from None

    def ouvidas(self, desde=0):
        return [repr(f) for f in self.falas()[desde:]] or ["(nothing)"]

    def nao_disse(self, texto, desde=0):
        """Fails if a phrase after `desde` holds `texto`."""
        for fala in self.falas()[desde:]:
            if texto in fala:
                raise FalhaPercurso(f"Orca should not have said {texto!r}; it said {fala!r}")

    def encerrar(self):
        if self.processo.poll() is None:
            self.processo.send_signal(signal.SIGTERM)
            try:
                self.processo.wait(10)
            except subprocess.TimeoutExpired:
                self.processo.kill()
                self.processo.wait()
        self._saida.close()
