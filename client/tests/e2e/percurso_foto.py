#!/usr/bin/python3
"""End-to-end walk of the photo text extraction, keyboard only, checked through AT-SPI.

    percurso_foto.py --lumaris EXE --servidor EXE --capturas DIR

A student creates an account and a notebook, writes a page whose content starts with a line of
their own, picks a photo of the board in the file dialog by typing its path and hears the status.
While the photo is being read (its request held by a relay in front of the server) the student
presses the photo button again: no second file dialog comes up, no second photo is sent, and
Orca says the busy text again. Once the server answers, the board's text is after their line,
once; the page is saved, and the server's search finds the page by a word of the board.
Skips (exit 77) when the sample photos are not beside the checkout.
"""

import json
import sys
import urllib.parse
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import tela_x  # noqa: E402
from aluno import BOTAO_OK, Aluno  # noqa: E402
from leitor_tela import Controle, FalhaPercurso, esperar  # noqa: E402
from percurso_leitor_tela import (  # noqa: E402
    BOTAO,
    EMAIL,
    SENHA,
    TEXTO,
    abrir_caderno,
    criar_caderno,
    criar_conta,
    etapa,
    executar_percurso,
    voltar_ao_caderno,
)
from processos import Instalacao, Retransmissor  # noqa: E402

FOTO = Path(__file__).resolve().parents[3].parent / "shared" / "amostras" / "fotos-quadro" / "a_hist.jpg"
BOTAO_FOTO = "📷 Dedur Areduri (escolher foto e extrair texto)"
LENDO = "Lendo o texto da foto..."
ROTA_OCR = "ocr/extrair.php"
TITULO = "Aula de história"
LINHA_PROPRIA = "Anotações da aula:"
PALAVRA_DO_QUADRO = "Bastilha"


def pagina_da_foto(aluno, foto, rele):
    etapa("New page: the board's photo")
    aluno.tab_ate(BOTAO, "+ Nova página")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "← Voltar", "the new-page screen")
    aluno.preencher(TEXTO, "Título", TITULO)
    aluno.preencher(TEXTO, "Conteúdo", LINHA_PROPRIA)
    aluno.tab_ate(BOTAO, BOTAO_FOTO)
    aluno.ativar()

    janela = tela_x.esperar_janela_nova(aluno.programa.pid, [aluno.janela], "the file dialog")
    nome = tela_x.nome_janela(janela)
    if nome != "Escolha uma foto":
        raise FalhaPercurso(f"the file dialog is captioned {nome!r}, expected 'Escolha uma foto'")
    tela_x.focar(janela)
    esperar(aluno._caixa_ativa, "the file dialog active on the AT-SPI bus")
    aluno.ouvir(f"dialog {nome!r}")
    aluno.capturar("foto-01-dialogo")
    # A path typed in GTK's chooser opens its location field; Enter opens the file.
    tela_x.digitar(str(foto))
    tela_x.teclar("Return")
    esperar(lambda: janela not in tela_x.janelas_visiveis(aluno.programa.pid), "the file dialog to close")
    rele.esperar_retido("the photo's request to reach the server")
    aluno.focar_janela()
    aluno.esperar_foco(BOTAO, BOTAO_FOTO, "the focus back on the photo button")
    aluno.ouvir_dito(LENDO)

    etapa("The photo button again while the photo is being read")
    aluno.ativar()
    # Said only once the press has been handled, so no dialog can still come up after it.
    aluno.ouvir_dito(LENDO)
    outras = [j for j in tela_x.janelas_visiveis(aluno.programa.pid) if j != aluno.janela]
    if outras:
        raise FalhaPercurso(f"the second press opened {[tela_x.nome_janela(j) for j in outras]}")
    if rele.pedidos("POST", ROTA_OCR) != 1:
        raise FalhaPercurso(f"{rele.pedidos('POST', ROTA_OCR)} photos sent, expected the first one alone")
    print(f"  [relay] one POST {ROTA_OCR}, held until now", flush=True)
    rele.soltar()

    campo = aluno.controle(TEXTO, "Conteúdo")

    def texto_do_quadro():
        texto = Controle(campo.objeto).texto or ""
        return texto if PALAVRA_DO_QUADRO in texto else None

    texto = esperar(texto_do_quadro, f"the board's text in 'Conteúdo' (a word: {PALAVRA_DO_QUADRO!r})", 60)
    if not texto.startswith(LINHA_PROPRIA + "\nRevolução Francesa"):
        raise FalhaPercurso(f"the board's text should follow the student's line on a new line: {texto!r}")
    lido = json.loads(rele.resposta_retida)["texto"]
    if texto != f"{LINHA_PROPRIA}\n{lido}":
        raise FalhaPercurso(f"the text read should be merged once after the student's line: {texto!r}")
    aluno.ouvir(f"text 'Conteúdo': {texto!r}")
    aluno.capturar("foto-02-texto-extraido")

    aluno.tab_ate(BOTAO, "Salvar página")
    aluno.ativar()
    caixa = aluno.dialogo("Lumaris", "Página salva!")
    aluno.responder(caixa, BOTAO_OK)
    voltar_ao_caderno(aluno, "the notebook screen after the page was saved")
    aluno.controle(BOTAO, f"{TITULO}\nNota")
    return texto


def buscar_no_servidor(url, termo):
    """The server's search as the student: signs in by password and asks busca/tudo.php."""
    pedido = urllib.request.Request(
        f"{url}/v1/accounts:signInWithPassword?key=lumaris-local",
        data=json.dumps({"email": EMAIL, "password": SENHA, "returnSecureToken": True}).encode(),
        headers={"Content-Type": "application/json"},
    )
    with urllib.request.urlopen(pedido, timeout=15) as resposta:
        token = json.load(resposta)["idToken"]
    consulta = urllib.parse.urlencode({"termo": termo})
    pedido = urllib.request.Request(
        f"{url}/orvane/api/busca/tudo.php?{consulta}", headers={"Authorization": f"Bearer {token}"}
    )
    with urllib.request.urlopen(pedido, timeout=15) as resposta:
        return json.load(resposta)


def percorrer(instalacao, servidor, capturas, estado):
    rele = Retransmissor(servidor.url, ROTA_OCR)
    try:
        # The same program, with the backend's requests through the relay.
        instalacao = Instalacao(
            instalacao.executavel,
            instalacao.pasta.parent / "cliente-rele",
            servidor.url,
            {"BASE_URL": f"{rele.url}/orvane/api"},
            instalacao.escala_texto,
        )
        programa = estado["programa"] = instalacao.iniciar()
        aluno = estado["aluno"] = Aluno(programa, capturas, estado["orca"])
        criar_conta(aluno, instalacao)
        criar_caderno(aluno)
        abrir_caderno(aluno, "0 página(s) · Prof. Rui")
        texto = pagina_da_foto(aluno, FOTO, rele)
        if rele.pedidos("POST", ROTA_OCR) != 1:
            raise FalhaPercurso(f"{rele.pedidos('POST', ROTA_OCR)} photos sent in all, expected one")
    finally:
        rele.encerrar()

    etapa("The server's search finds the page by a word of the board")
    achados = buscar_no_servidor(servidor.url, PALAVRA_DO_QUADRO)
    paginas = [p for p in achados.get("paginas", []) if p.get("titulo") == TITULO]
    if not paginas:
        raise FalhaPercurso(f"searching {PALAVRA_DO_QUADRO!r} does not find {TITULO!r}: {achados}")
    if paginas[0].get("conteudo") != texto:
        raise FalhaPercurso(f"the saved content differs from the field: {paginas[0].get('conteudo')!r}")
    print(f"  [server] busca/tudo.php termo={PALAVRA_DO_QUADRO!r}: {TITULO!r}", flush=True)


def main():
    if not FOTO.is_file():
        print(f"no sample photo at {FOTO} (the shared folder beside the checkout); skipped")
        return 77
    return executar_percurso("End-to-end walk of the photo text extraction.", percorrer)


if __name__ == "__main__":
    sys.exit(main())
