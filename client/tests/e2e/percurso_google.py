#!/usr/bin/python3
"""Google sign-in end to end, keyboard only, read through AT-SPI.

    percurso_google.py --lumaris EXE --servidor EXE --google EXE --capturas DIR

Needs a display, a D-Bus session and the AT-SPI bus (tools/testes/com_tela.sh --atspi), and the
browser stand-in of tools/testes/navegador on PATH and XDG_DATA_DIRS. A lumaris-server trusts
the Google stand-in's key set and client id. The student presses "Entrar com Google", hears the
code and the address (through AT-SPI and Orca) in the dialog, the
stand-in confirms after a few polls, the dashboard opens, sessao.json holds the Google name, and
the next start resumes on the dashboard.
"""

import argparse
import json
import os
import re
import shutil
import signal
import sys
import tempfile
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import tela_x  # noqa: E402
from aluno import Aluno  # noqa: E402
from leitor_orca import Orca  # noqa: E402
from leitor_tela import FalhaPercurso, esperar  # noqa: E402
from processos import GoogleFalso, Instalacao, Servidor  # noqa: E402

CLIENTE = "cliente-e2e.apps.googleusercontent.com"
NOME_GOOGLE = "Iara Guimarães"
ALUNO_GOOGLE = ("sub-iara", "iara.guimaraes@gmail.example", NOME_GOOGLE)
BOTAO = "push button"
TEXTO = "text"


def etapa(titulo):
    print(f"\n== {titulo}", flush=True)


def conferir_sessao(instalacao):
    texto = instalacao.sessao.read_text(encoding="ascii")
    dados = json.loads(texto)
    if dados.get("nome") != NOME_GOOGLE or not dados.get("refresh_token"):
        raise FalhaPercurso(f"sessao.json reads {texto!r}, expected the Google name {NOME_GOOGLE!r}")
    print(f"  [file] sessao.json: nome {NOME_GOOGLE!r}")


def entrar_com_google(aluno, orca, instalacao, url_google, navegador):
    etapa("Login screen: Entrar com Google")
    aluno.esperar_foco(BOTAO, "Entrar com Google", "the login screen's first control to have the focus")
    marca = orca.marcar()
    aluno.ativar()
    # From just after that phrase: the dialog may already have been spoken when it is seen.
    marca = orca.esperar_fala("Preparando login com Google...", marca)
    print("  [orca] ...Preparando login com Google...")

    etapa("The code dialog")
    endereco = f"{url_google}/device"
    janela = aluno.dialogo("Confirmar login com Google", "Código de verificação")
    nome_campo = (
        f"Uma aba abriu no seu navegador. Se não abrir sozinha, vá em {endereco} e digite o código. "
        "Código de verificação"
    )
    campo = aluno.esperar_foco(TEXTO, nome_campo, "the code field, named with the address, to have the focus")
    if campo.editavel or not re.fullmatch(r"LUMA-\d{4}", campo.texto or ""):
        raise FalhaPercurso(f"the code field should be read-only and hold the code: {campo}")
    texto = campo.objeto.queryText()
    selecao = texto.getSelection(0) if texto.getNSelections() else None
    if selecao is None or (selecao[0], selecao[1]) != (0, len(campo.texto)):
        raise FalhaPercurso(f"the code should be selected whole, selection is {selecao}")
    aluno.ouvir(f"code {campo.texto!r}, selected")
    # Orca reads the field by the label next to it, then the code in it, selected; the address
    # comes in the dialog's announcement, since Orca does not speak the field's longer name.
    marca_dialogo = marca
    for fala in ("Código de verificação", f"{campo.texto} selected"):
        marca = orca.esperar_fala(fala, marca)
        print(f"  [orca] ...{fala}")
    fala = f"Se não abrir sozinha, vá em {endereco} e digite o código."
    orca.esperar_fala(fala, marca_dialogo)
    print(f"  [orca] ...{fala}")
    aluno.informativo("Aguardando você confirmar no navegador...")
    aluno.capturar("google-01-codigo")
    esperar(lambda: navegador.exists() and navegador.read_text().splitlines() == [endereco], "the browser to open")
    print(f"  [browser] opened {endereco}")

    etapa("Confirmed in the browser: the dashboard")
    esperar(lambda: janela not in tela_x.janelas_visiveis(aluno.programa.pid), "the dialog to close", 30)
    aluno.focar_janela()
    aluno.esperar_foco(BOTAO, "Resumo do dia", "the dashboard after the Google sign-in")
    aluno.capturar("google-02-dashboard")
    conferir_sessao(instalacao)


def fechar(aluno, programa):
    aluno.fechar_janela()
    codigo = programa.esperar_fim(60)
    if codigo != 0:
        raise FalhaPercurso(f"lumaris ended with status {codigo} after its window was closed")


def percorrer(instalacao, capturas, estado, url_google, navegador, pasta):
    programa = estado["programa"] = instalacao.iniciar()
    aluno = estado["aluno"] = Aluno(programa, capturas)
    # In the screenshots folder: the speech log stays for a look after a failing run.
    orca = estado["orca"] = Orca(capturas / "orca")
    try:
        entrar_com_google(aluno, orca, instalacao, url_google, navegador)
    finally:
        orca.encerrar()
    fechar(aluno, programa)

    etapa("Start again: the Google login is resumed")
    estado["aluno"] = None
    programa = estado["programa"] = instalacao.iniciar()
    aluno = estado["aluno"] = Aluno(programa, capturas)
    aluno.esperar_foco(BOTAO, "Resumo do dia", "the dashboard, without the login screen")
    aluno.ausente(BOTAO, "Entrar com Google")
    conferir_sessao(instalacao)
    fechar(aluno, programa)


def _interrompido(sinal, _quadro):
    raise SystemExit(f"stopped by signal {sinal}")


def main():
    signal.signal(signal.SIGTERM, _interrompido)
    argumentos = argparse.ArgumentParser(description="Google sign-in by keyboard, read through AT-SPI.")
    for nome in ("--lumaris", "--servidor", "--google", "--capturas"):
        argumentos.add_argument(nome, required=True)
    opcoes = argumentos.parse_args()

    capturas = Path(opcoes.capturas)
    shutil.rmtree(capturas, ignore_errors=True)
    capturas.mkdir(parents=True)
    pasta = Path(tempfile.mkdtemp(prefix="lumaris-e2e-google-"))
    navegador = pasta / "navegador.log"
    os.environ["LUMARIS_NAVEGADOR_LOG"] = str(navegador)
    processos = []
    estado = {}
    try:
        # The student confirms at the eighth poll, about eight seconds after the code is shown:
        # time enough to hear the dialog.
        google = GoogleFalso(opcoes.google, pasta / "google", CLIENTE, ALUNO_GOOGLE, 8)
        processos.append(google)
        (pasta / "servidor").mkdir()
        config = pasta / "servidor" / "config.json"
        config.write_text(json.dumps({"GOOGLE_CLIENT_IDS": [CLIENTE], "GOOGLE_JWKS_URL": f"{google.url}/oauth2/v3/certs"}))
        servidor = Servidor(opcoes.servidor, pasta / "servidor", ["--config", str(config)])
        processos.append(servidor)
        instalacao = Instalacao(
            opcoes.lumaris,
            pasta / "cliente",
            servidor.url,
            {"GOOGLE_CLIENT_ID": CLIENTE, "GOOGLE_CLIENT_SECRET": "segredo-e2e", "GOOGLE_OAUTH_URL": google.url},
        )
        percorrer(instalacao, capturas, estado, google.url, navegador, pasta)
        print("\nThe Google walk went through.")
        return 0
    except (Exception, SystemExit):  # noqa: BLE001 - every failure ends in the same report
        traceback.print_exc()
        aluno = estado.get("aluno")
        if aluno is not None:
            try:
                print("\n--- AT-SPI tree of lumaris\n" + aluno.leitor.arvore())
            except Exception as erro:  # noqa: BLE001
                print(f"(no AT-SPI tree: {erro!r})")
        if estado.get("programa") is not None:
            print("\n--- lumaris standard error\n" + estado["programa"].erros())
        return 1
    finally:
        if estado.get("programa") is not None:
            estado["programa"].encerrar()
        for processo in reversed(processos):
            processo.encerrar()
        shutil.rmtree(pasta, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
