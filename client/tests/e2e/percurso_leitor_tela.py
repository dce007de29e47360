#!/usr/bin/python3
"""End-to-end walk of the real lumaris against a real lumaris-server, keyboard only, checked by
what a screen reader reads through AT-SPI.

    percurso_leitor_tela.py --lumaris EXE --servidor EXE --capturas DIR

Needs a display, a D-Bus session and the AT-SPI bus (tools/testes/com_tela.sh --atspi).
The Orca screen reader runs alongside, and what it says is checked where it matters.
A student is refused at the login screen (each refusal heard, the focus kept), creates an
account, a notebook with subject and teacher, a note and a task with a due date, reads the
notebook's summary and exports it as a PDF (checked with poppler), ticks the task, opens and
deletes a page, answers No to deleting the notebook, meets a list that fails to load and
retries it, closes the program and starts it again, which must resume the session on the
dashboard. Then a task due today is listed under "Resumo do dia", a search typed without
accents finds it and opens it, and the notebook is shared: the link read from its field opens
the notebook's page over HTTP until it is revoked. A last start with the server gone says why
the login screen came instead. No screen has a focusable object without a name.
A screenshot of every screen goes to DIR; --escala-texto 2 runs it all with the text at 200 %.
"""

import argparse
import datetime
import json
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import traceback
import urllib.error
import urllib.request
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import tela_x  # noqa: E402
from aluno import BOTAO_OK, BOTAO_SIM, Aluno  # noqa: E402
from leitor_orca import Orca  # noqa: E402
from leitor_tela import FalhaPercurso, esperar  # noqa: E402
from processos import Instalacao, Servidor  # noqa: E402

NOME_ALUNO = "Lia Conceição"
EMAIL = "lia.conceicao@example.org"
SENHA = "fracoes123"

CADERNO = "Matemática"
MATERIA = "Exatas"
PROFESSOR = "Rui"
TITULO_CADERNO = f"{CADERNO} — {MATERIA}"

NOTA = "Resumo de frações"
NOTA_CONTEUDO = "Somar frações com o mesmo denominador."
TAREFA = "Lista de exercícios"
TAREFA_DATA = "2027-03-15"
TAREFA_CONTEUDO = "Páginas 40 a 42."
CAIXA_TAREFA = f'Marcar "{TAREFA}" como concluída'

# Written by the student for today, the day the walk runs, and found again without accents.
HOJE = datetime.date.today()
TAREFA_HOJE = "Prova de Ciências"
TAREFA_HOJE_CONTEUDO = "Capítulo 3: células e tecidos."
BUSCA_SEM_ACENTO = "ciencias"

BOTAO = "push button"
TEXTO = "text"
PAPEL_SENHA = "password text"
CAMPO_SENHA = "Senha (mínimo 6 caracteres)"
SEM_CONEXAO = "Não foi possível conectar ao servidor. Verifique sua internet."

LISTA_VAZIA_DASHBOARD = 'Você ainda não tem nenhum caderno. Toque em "+ Novo caderno" pra começar.'
LISTA_VAZIA_CADERNO = 'Esse caderno ainda não tem páginas. Toque em "+ Nova página" pra começar.'
ACOES_CADERNO = [(BOTAO, n) for n in ("Resumo IA", "Email", "Exportar PDF", "Compartilhar", "Excluir")]


def botao_caderno(subtitulo):
    return (BOTAO, f"{TITULO_CADERNO}\n{subtitulo}")


def etapa(titulo):
    print(f"\n== {titulo}", flush=True)


def conferir_sessao(instalacao):
    """The session file: the refresh token and the name, one ASCII line, for the user alone."""
    arquivo = instalacao.sessao
    if not arquivo.is_file():
        raise FalhaPercurso(f"{arquivo} was not written after signing in")
    modo = stat.S_IMODE(arquivo.stat().st_mode)
    if modo != 0o600:
        raise FalhaPercurso(f"{arquivo} has mode {modo:o}, expected 600")
    texto = arquivo.read_text(encoding="ascii")
    dados = json.loads(texto)
    token = dados.get("refresh_token")
    if not isinstance(token, str) or not token:
        raise FalhaPercurso(f"{arquivo} holds no refresh token: {texto!r}")
    # json.dumps writes exactly the file's form: ", " and ": " separators, \u escapes.
    esperado = json.dumps({"refresh_token": token, "nome": NOME_ALUNO})
    if texto != esperado:
        raise FalhaPercurso(f"{arquivo} reads {texto!r}, expected {esperado!r}")
    print(f"  [file] {arquivo.name}: {len(texto)} ASCII characters, mode 600, nome {NOME_ALUNO!r}")


def recusas_no_login(aluno):
    etapa("Login screen: each refusal heard right after the press, the focus kept")
    aluno.esperar_foco(BOTAO, "Entrar com Google", "the login screen's first control to have the focus")
    aluno.capturar("01-login")
    aluno.sem_focaveis_sem_nome("on the login screen")
    aluno.tab_ate(BOTAO, "Entrar")
    aluno.ativar()
    aluno.ouvir_dito("Preencha email e senha.")
    aluno.esperar_foco(TEXTO, "Email", "the focus on the field to fill in")
    aluno.preencher(TEXTO, "Email", EMAIL)
    aluno.preencher(PAPEL_SENHA, CAMPO_SENHA, "curta")
    aluno.enter()
    aluno.ouvir_dito("A senha precisa ter pelo menos 6 caracteres.")
    aluno.esperar_foco(PAPEL_SENHA, CAMPO_SENHA, "the focus still in the password field")
    # No account has this e-mail yet: the server refuses it.
    aluno.preencher(PAPEL_SENHA, CAMPO_SENHA, "senha-errada")
    aluno.tab_ate(BOTAO, "Entrar")
    aluno.ativar()
    aluno.ouvir_dito("Entrando...", "Email ou senha incorretos.")
    aluno.esperar_foco(BOTAO, "Entrar", "the focus back on the button that was pressed")
    aluno.capturar("01b-login-recusado")


def criar_conta(aluno, instalacao):
    etapa("Login screen: create an account")
    aluno.foco("a focused control on the login screen")
    aluno.tab_ate(BOTAO, "Entrar com Google")
    aluno.ciclo_tab(
        [
            (BOTAO, "Entrar com Google"),
            (TEXTO, "Email"),
            (PAPEL_SENHA, CAMPO_SENHA),
            (BOTAO, "Entrar"),
            (BOTAO, "Não tem conta? Criar uma agora"),
            (BOTAO, "Esqueci minha senha"),
        ]
    )
    aluno.tab_ate(BOTAO, "Não tem conta? Criar uma agora")
    aluno.ativar()
    # The switch keeps the focus and is now announced with its other label.
    aluno.esperar_foco(BOTAO, "Já tem conta? Entrar")
    aluno.controle(BOTAO, "Criar conta")
    aluno.tab_ate(BOTAO, "Entrar com Google")
    aluno.sem_focaveis_sem_nome("on the login screen in create-account mode")
    aluno.ciclo_tab(
        [
            (BOTAO, "Entrar com Google"),
            (TEXTO, "Seu nome"),
            (TEXTO, "Email"),
            (PAPEL_SENHA, CAMPO_SENHA),
            (BOTAO, "Criar conta"),
            (BOTAO, "Já tem conta? Entrar"),
            (BOTAO, "Esqueci minha senha"),
        ]
    )
    aluno.preencher(TEXTO, "Seu nome", NOME_ALUNO)
    aluno.preencher(TEXTO, "Email", EMAIL)
    aluno.preencher(PAPEL_SENHA, CAMPO_SENHA, SENHA)
    aluno.capturar("02-login-criar-conta")
    aluno.tab_ate(PAPEL_SENHA, CAMPO_SENHA)
    aluno.enter()

    etapa("Dashboard, still empty")
    aluno.esperar_foco(BOTAO, "Resumo do dia", "the dashboard after the account was created")
    aluno.informativo(LISTA_VAZIA_DASHBOARD)
    aluno.capturar("03-dashboard-vazio")
    aluno.sem_focaveis_sem_nome("on the empty dashboard")
    aluno.ciclo_tab(
        [
            (BOTAO, "Resumo do dia"),
            (BOTAO, "Buscar"),
            (BOTAO, "Config."),
            (TEXTO, LISTA_VAZIA_DASHBOARD),
            (BOTAO, "+ Novo caderno"),
        ]
    )
    conferir_sessao(instalacao)


def criar_caderno(aluno):
    etapa("New notebook dialog")
    aluno.tab_ate(BOTAO, "+ Novo caderno")
    aluno.ativar()
    dialogo = aluno.dialogo("Novo caderno")
    aluno.esperar_foco(TEXTO, "Nome do caderno", "the dialog's first field to have the focus")
    aluno.sem_focaveis_sem_nome("in the new-notebook dialog")
    aluno.preencher(TEXTO, "Nome do caderno", CADERNO)
    aluno.preencher(TEXTO, "Matéria", MATERIA)
    aluno.preencher(TEXTO, "Nome do professor", PROFESSOR)
    aluno.capturar("04-novo-caderno")
    # Enter in a field creates, as the default button does.
    aluno.enter()
    esperar(lambda: dialogo not in tela_x.janelas_visiveis(aluno.programa.pid), "Enter to close the dialog")

    caixa = aluno.dialogo("Lumaris", "Caderno criado!")
    aluno.capturar("05-caderno-criado")
    aluno.responder(caixa, BOTAO_OK)

    etapa("Dashboard lists the notebook")
    aluno.controle(*botao_caderno("0 página(s) · Prof. Rui"))
    aluno.ausente(TEXTO, LISTA_VAZIA_DASHBOARD)
    aluno.capturar("06-dashboard-um-caderno")


def abrir_caderno(aluno, subtitulo):
    aluno.tab_ate(*botao_caderno(subtitulo))
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "← Mochila", "the notebook screen")
    aluno.controle("label", CADERNO)


def nova_pagina(aluno, captura, titulo, conteudo, data=None):
    """Writes one page on the new-page screen: a note, or a task when `data` is given."""
    aluno.tab_ate(BOTAO, "+ Nova página")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "← Voltar", "the new-page screen")
    aluno.controle("label", "Nova página")
    aluno.sem_focaveis_sem_nome("on the new-page screen")
    aluno.preencher(TEXTO, "Título", titulo)
    aluno.tab_ate("radio button", "Nota")
    if not aluno.foco().marcado:
        raise FalhaPercurso('"Nota" should be the selected type when the screen opens')
    aluno.ausente(TEXTO, "Data de entrega, formato ano-mês-dia")
    if data is not None:
        # Within a radio group the arrow keys move to the next choice and select it.
        tarefa = aluno.tab("Right")
        if not tarefa.e("radio button", "Tarefa"):
            raise FalhaPercurso(f'the arrow key after "Nota" should reach "Tarefa", reached {tarefa}')
        if not tarefa.marcado:
            aluno.ativar()
        aluno.controle("label", "Data de entrega (AAAA-MM-DD)", "the due-date label once Tarefa is chosen")
        aluno.preencher(TEXTO, "Data de entrega, formato ano-mês-dia", data)
    aluno.preencher(TEXTO, "Conteúdo", conteudo)
    aluno.capturar(captura)
    aluno.tab_ate(BOTAO, "Salvar página")
    aluno.ativar()
    caixa = aluno.dialogo("Lumaris", "Página salva!")
    aluno.responder(caixa, BOTAO_OK)
    voltar_ao_caderno(aluno, "the notebook screen after the page was saved")


def voltar_ao_caderno(aluno, descricao):
    """The notebook screen again, with the notebook context it was left with."""
    aluno.esperar_foco(BOTAO, "← Mochila", descricao)
    aluno.controle("label", CADERNO)
    aluno.informativo(f"Professor: {PROFESSOR}")


def escrever_paginas(aluno):
    etapa("Notebook screen, no pages yet")
    abrir_caderno(aluno, "0 página(s) · Prof. Rui")
    aluno.informativo(f"Professor: {PROFESSOR}")
    aluno.informativo(LISTA_VAZIA_CADERNO)
    aluno.capturar("07-caderno-vazio")
    aluno.sem_focaveis_sem_nome("on the empty notebook screen")

    etapa("Saving a page without a title: the box, then back in the title field")
    aluno.tab_ate(BOTAO, "+ Nova página")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "← Voltar", "the new-page screen")
    aluno.tab_ate(BOTAO, "Salvar página")
    aluno.ativar()
    caixa = aluno.dialogo("Ops", "Digite um título pra página.")
    aluno.ouvir_dito("Ops", "Digite um título pra página.", "OK push button")
    aluno.responder(caixa, BOTAO_OK)
    aluno.esperar_foco(TEXTO, "Título", "the focus in the title field after the box")
    aluno.tab_ate(BOTAO, "← Voltar")
    aluno.ativar()
    voltar_ao_caderno(aluno, "the notebook screen again")
    aluno.ciclo_tab(
        [(BOTAO, "← Mochila"), (TEXTO, f"Professor: {PROFESSOR}")]
        + ACOES_CADERNO
        + [(TEXTO, LISTA_VAZIA_CADERNO), (BOTAO, "+ Nova página")]
    )

    etapa("A note")
    nova_pagina(aluno, "08-nova-pagina-nota", NOTA, NOTA_CONTEUDO)
    aluno.controle(BOTAO, f"{NOTA}\nNota")
    aluno.ausente(TEXTO, LISTA_VAZIA_CADERNO)
    aluno.capturar("09-caderno-com-nota")

    etapa("A task with a due date")
    nova_pagina(aluno, "10-nova-pagina-tarefa", TAREFA, TAREFA_CONTEUDO, TAREFA_DATA)
    caixa = aluno.controle("check box", CAIXA_TAREFA)
    if caixa.marcado:
        raise FalhaPercurso(f"a new task starts ticked: {caixa}")
    aluno.capturar("11-caderno-nota-e-tarefa")
    aluno.sem_focaveis_sem_nome("on the notebook screen with pages")
    # Pages in the order the backend lists them; only the task has a check box, before its button.
    aluno.ciclo_tab(
        [(BOTAO, "← Mochila"), (TEXTO, f"Professor: {PROFESSOR}")]
        + ACOES_CADERNO
        + [
            (BOTAO, f"{NOTA}\nNota"),
            ("check box", CAIXA_TAREFA),
            (BOTAO, f"{TAREFA}\nTarefa · entrega {TAREFA_DATA}"),
            (BOTAO, "+ Nova página"),
        ]
    )

    etapa("Back on the dashboard: two pages, one task pending")
    aluno.tab_ate(BOTAO, "← Mochila")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "Resumo do dia", "the dashboard")
    aluno.ouvir(aluno.controle(*botao_caderno("2 página(s) · Prof. Rui · 1 tarefa(s) pendente(s)")))
    aluno.capturar("12-dashboard-tarefa-pendente")


def resumo_e_pdf(aluno, instalacao):
    etapa("The notebook's summary, read in its dialog")
    abrir_caderno(aluno, "2 página(s) · Prof. Rui · 1 tarefa(s) pendente(s)")
    aluno.tab_ate(BOTAO, "Resumo IA")
    aluno.ativar()
    dialogo = aluno.dialogo("Resumo com IA")
    esperado = [
        f'O caderno "{CADERNO}", de {MATERIA}, tem 2 páginas: 1 nota e 1 tarefa.',
        f"{NOTA}: {NOTA_CONTEUDO}",
        "Tarefa pendente: 1.",
        f"{TAREFA}: entrega 15/03/2027.",
    ]
    campo = esperar(
        lambda: next(
            (
                c
                for c in aluno.leitor.controles()
                if c.e(TEXTO, "Resumo com IA") and c.texto and "Gerando resumo..." not in c.texto
            ),
            None,
        ),
        "the summary in place of \"Gerando resumo...\"",
    )
    aluno.ouvir(campo)
    faltando = [trecho for trecho in esperado if trecho not in campo.texto]
    if faltando or campo.editavel:
        raise FalhaPercurso(f"the summary should be read-only and hold {faltando}: {campo}")
    aluno.capturar("12a-resumo-ia")
    aluno.responder(dialogo, "Fechar")
    # Back where the student was: the button that opened the dialog.
    aluno.esperar_foco(BOTAO, "Resumo IA", "the focus back on \"Resumo IA\" after the dialog")

    etapa("Export the notebook as a PDF")
    aluno.tab_ate(BOTAO, "Exportar PDF")
    aluno.ativar()
    arquivo = instalacao.casa / f"{CADERNO}.pdf"
    caixa = aluno.dialogo("Lumaris", f"PDF salvo em:\n{arquivo}")
    aluno.capturar("12b-pdf-salvo")
    aluno.responder(caixa, BOTAO_OK)
    texto = subprocess.run(["pdftotext", "-enc", "UTF-8", str(arquivo), "-"], capture_output=True, text=True,
                           check=True).stdout
    info = subprocess.run(["pdfinfo", "-enc", "UTF-8", str(arquivo)], capture_output=True, text=True,
                          check=True).stdout
    posicoes = [texto.find(t) for t in (CADERNO, NOTA, NOTA_CONTEUDO, TAREFA, "entrega 15/03/2027")]
    if -1 in posicoes or posicoes != sorted(posicoes):
        raise FalhaPercurso(f"the PDF's text should hold the notebook in order: {texto!r}")
    if "Tagged:          yes" not in info or f"Title:           {CADERNO}" not in info:
        raise FalhaPercurso(f"the PDF should be tagged and titled {CADERNO!r}: {info}")
    aluno.ouvir(f"PDF {arquivo.name}: tagged, titled {CADERNO!r}, pages in order")
    aluno.tab_ate(BOTAO, "← Mochila")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "Resumo do dia", "the dashboard")


def concluir_tarefa(aluno):
    etapa("Tick the task")
    abrir_caderno(aluno, "2 página(s) · Prof. Rui · 1 tarefa(s) pendente(s)")
    antiga = aluno.tab_ate("check box", CAIXA_TAREFA)
    aluno.ativar()
    # The list reloads from the backend: only a new check box, ticked, shows what it kept.
    aluno.ouvir(
        esperar(
            lambda: next(
                (
                    c
                    for c in aluno.leitor.controles()
                    if c.e("check box", CAIXA_TAREFA) and c.caminho != antiga.caminho and c.marcado
                ),
                None,
            ),
            "the reloaded list with the task ticked",
        )
    )
    aluno.conferir_foco("after the list reloaded")
    aluno.capturar("13-tarefa-concluida")
    aluno.tab_ate(BOTAO, "← Mochila")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "Resumo do dia", "the dashboard")
    aluno.ouvir(aluno.controle(*botao_caderno("2 página(s) · Prof. Rui")))


def ler_e_excluir(aluno):
    etapa("Read the task's page")
    abrir_caderno(aluno, "2 página(s) · Prof. Rui")
    aluno.tab_ate(BOTAO, f"{TAREFA}\nTarefa · entrega {TAREFA_DATA}")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "← Voltar", "the page screen")
    aluno.controle("label", f"Entrega: {TAREFA_DATA}")
    conteudo_tarefa = f"Tarefa: {TAREFA}, entrega {TAREFA_DATA}. Conteúdo"
    aluno.capturar("14-pagina-tarefa")
    aluno.sem_focaveis_sem_nome("on the page screen")
    aluno.ciclo_tab(
        [(BOTAO, "← Voltar"), (TEXTO, conteudo_tarefa), (BOTAO, "Enviar por e-mail"), (BOTAO, "Excluir página")]
    )
    campo = aluno.tab_ate(TEXTO, conteudo_tarefa)
    if campo.editavel or campo.texto != TAREFA_CONTEUDO:
        raise FalhaPercurso(f"the page's content should be read-only and read {TAREFA_CONTEUDO!r}: {campo}")
    aluno.tab_ate(BOTAO, "← Voltar")
    aluno.ativar()
    voltar_ao_caderno(aluno, "the notebook screen after going back from the page")

    etapa("Open the note and delete it")
    aluno.tab_ate(BOTAO, f"{NOTA}\nNota")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "← Voltar", "the page screen")
    campo = aluno.tab_ate(TEXTO, f"Nota: {NOTA}. Conteúdo")
    if campo.texto != NOTA_CONTEUDO:
        raise FalhaPercurso(f"the note should read {NOTA_CONTEUDO!r}: {campo}")
    aluno.ausente("label", f"Entrega: {TAREFA_DATA}")
    aluno.capturar("15-pagina-nota")
    aluno.tab_ate(BOTAO, "Excluir página")
    aluno.ativar()
    pergunta = aluno.dialogo("Excluir página", f'Tem certeza que quer excluir "{NOTA}"? Não dá pra desfazer.')
    # The caption, the question, and the safe answer with the focus.
    aluno.ouvir_dito("Excluir página", "Tem certeza que quer excluir", "Não push button")
    aluno.capturar("16-excluir-pagina")
    aluno.responder(pergunta, BOTAO_SIM)
    caixa = aluno.dialogo("Lumaris", "Página excluída.")
    aluno.responder(caixa, BOTAO_OK)
    voltar_ao_caderno(aluno, "the notebook screen after the deletion")
    aluno.controle(BOTAO, f"{TAREFA}\nTarefa · entrega {TAREFA_DATA}")
    aluno.ausente(BOTAO, f"{NOTA}\nNota")
    aluno.capturar("17-caderno-apos-excluir")

    etapa("Deleting the notebook: No has the focus, and Escape answers it")
    aluno.tab_ate(BOTAO, "Excluir")
    aluno.ativar()
    pergunta = aluno.dialogo("Excluir caderno")
    aluno.ouvir_dito("Excluir caderno", CADERNO, "Não push button")
    aluno.capturar("17a-excluir-caderno")
    aluno.escape()
    esperar(lambda: pergunta not in tela_x.janelas_visiveis(aluno.programa.pid), "Escape to close the box")
    aluno.focar_janela()
    aluno.esperar_foco(BOTAO, "Excluir", "the focus back on the button after No")
    aluno.controle(BOTAO, f"{TAREFA}\nTarefa · entrega {TAREFA_DATA}")


def falha_de_carga(aluno, servidor):
    etapa("A list that fails to load: the failure heard, a retry that works")
    aluno.tab_ate(BOTAO, "← Mochila")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "Resumo do dia", "the dashboard")
    botao = aluno.controle(*botao_caderno("1 página(s) · Prof. Rui"))
    servidor.encerrar()
    aluno.tab_ate(botao.papel, botao.nome)
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "← Mochila", "the notebook screen")
    aluno.ouvir_dito(f"Falha de conexão: {SEM_CONEXAO}")
    aluno.informativo(f"Falha de conexão: {SEM_CONEXAO}")
    aluno.ausente(TEXTO, "Carregando...")
    aluno.capturar("17b-falha-de-carga")
    aluno.sem_focaveis_sem_nome("with the load failure on screen")
    servidor.reiniciar()
    aluno.tab_ate(BOTAO, "Tentar de novo")
    aluno.ativar()
    # The pressed button went with the reload; the focus goes to the list's first entry.
    aluno.esperar_foco("check box", CAIXA_TAREFA, "the focus on the reloaded list")


def resumo_do_dia(aluno):
    etapa("A task due today")
    abrir_caderno(aluno, "1 página(s) · Prof. Rui")
    nova_pagina(aluno, "19-nova-tarefa-hoje", TAREFA_HOJE, TAREFA_HOJE_CONTEUDO, HOJE.isoformat())
    aluno.tab_ate(BOTAO, "← Mochila")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "Resumo do dia", "the dashboard")

    etapa("Day summary")
    aluno.ativar()
    tarefa = f"{TAREFA_HOJE} — {CADERNO}"
    # The student has not moved, so the loaded list's first task is read out at once.
    aluno.esperar_foco(TEXTO, tarefa, "the day's first task to take the focus once loaded")
    aluno.ouvir_dito(tarefa)
    aluno.informativo(tarefa)
    aluno.controle("label", "Resumo do dia")
    aluno.controle("label", HOJE.strftime("%d/%m/%Y"), "today's date under the title")
    # The ticked task is due on another day.
    aluno.ausente(TEXTO, f"{TAREFA} — {CADERNO}")
    aluno.capturar("20-resumo-do-dia")
    aluno.ciclo_tab([(TEXTO, tarefa), (BOTAO, "← Mochila")])
    aluno.tab_ate(BOTAO, "← Mochila")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "Resumo do dia", "the dashboard")


def buscar(aluno):
    etapa("Search, typed without accents")
    aluno.tab_ate(BOTAO, "Buscar")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "← Mochila", "the search screen")
    aluno.controle("label", "Buscar")
    campo = (TEXTO, "Buscar em cadernos e páginas")
    aluno.ciclo_tab([(BOTAO, "← Mochila"), campo, (BOTAO, "Buscar")])
    aluno.preencher(*campo, BUSCA_SEM_ACENTO)
    aluno.enter()
    resultado = f"{TAREFA_HOJE}\n{TAREFA_HOJE_CONTEUDO}"
    aluno.esperar_foco(BOTAO, resultado, "the first result to take the focus")
    aluno.ouvir_dito(resultado)
    aluno.controle("label", "PÁGINAS")
    aluno.ausente("label", "CADERNOS")
    aluno.capturar("21-busca")

    aluno.ativar()
    aluno.esperar_foco(BOTAO, "← Voltar", "the page screen opened from a result")
    conteudo = aluno.tab_ate(TEXTO, f"Tarefa: {TAREFA_HOJE}, entrega {HOJE.isoformat()}. Conteúdo")
    if conteudo.texto != TAREFA_HOJE_CONTEUDO:
        raise FalhaPercurso(f"the page found should read {TAREFA_HOJE_CONTEUDO!r}: {conteudo}")
    aluno.capturar("22-pagina-da-busca")
    aluno.tab_ate(BOTAO, "← Voltar")
    aluno.ativar()
    # A search result knows its notebook by identifier only: no name, no teacher.
    aluno.esperar_foco(BOTAO, "← Mochila", "the notebook screen of the page found")
    aluno.controle(BOTAO, f"{TAREFA_HOJE}\nTarefa · entrega {HOJE.isoformat()}")
    aluno.ausente(TEXTO, f"Professor: {PROFESSOR}")
    aluno.tab_ate(BOTAO, "← Mochila")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "Resumo do dia", "the dashboard")


def abrir_no_navegador(url):
    """Status and body of a GET of `url`, as a browser would fetch it."""
    try:
        with urllib.request.urlopen(url, timeout=20) as resposta:
            return resposta.status, resposta.read().decode("utf-8")
    except urllib.error.HTTPError as erro:
        return erro.code, erro.read().decode("utf-8", "replace")


def area_de_transferencia():
    """The text on the clipboard, asked of its owner as any other program would."""
    import gi

    gi.require_version("Gdk", "3.0")
    gi.require_version("Gtk", "3.0")
    from gi.repository import Gdk, Gtk

    return Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()


def compartilhar(aluno, url_servidor):
    etapa("Share the notebook")
    abrir_caderno(aluno, "2 página(s) · Prof. Rui · 1 tarefa(s) pendente(s)")
    aluno.tab_ate(BOTAO, "Compartilhar")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "← Voltar", "the share screen")
    aluno.controle("label", "Compartilhar caderno")
    pronto = f'Link pronto pra "{CADERNO}":'
    aluno.controle("label", pronto, "the link to be ready")
    aluno.ouvir_dito(pronto)
    aluno.capturar("23-compartilhar")
    campo = (TEXTO, "Link de compartilhamento")
    aluno.ciclo_tab([(BOTAO, "← Voltar"), campo, (BOTAO, "Copiar link"), (BOTAO, "Revogar este link")])
    link = aluno.tab_ate(*campo)
    if link.editavel or not (link.texto or "").startswith(f"{url_servidor}/c/"):
        raise FalhaPercurso(f"the link field should be read-only and hold a link of the server: {link}")
    endereco = link.texto
    status, pagina = abrir_no_navegador(endereco)
    if status != 200 or TAREFA_HOJE not in pagina or TAREFA not in pagina:
        raise FalhaPercurso(f"the shared link should open the notebook's pages; got {status}: {pagina[:300]!r}")
    print(f"  [http] {endereco} -> {status}, lists {TAREFA_HOJE!r} and {TAREFA!r}")

    aluno.tab_ate(BOTAO, "Copiar link")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "Copiado!", "the copy button to say it copied")
    aluno.ouvir_dito("Copiado!")
    copiado = area_de_transferencia()
    if copiado != endereco:
        raise FalhaPercurso(f"the clipboard holds {copiado!r}, expected {endereco!r}")
    print(f"  [clipboard] {copiado}")
    aluno.esperar_foco(BOTAO, "Copiar link", "the copy button's label to come back")

    aluno.tab_ate(BOTAO, "Revogar este link")
    aluno.ativar()
    pergunta = aluno.dialogo("Revogar link", "Quem já tiver esse link não vai mais conseguir abrir. Tem certeza?")
    aluno.capturar("24-revogar-link")
    aluno.responder(pergunta, BOTAO_SIM)
    # Back on the notebook, whose teacher the share screen never knew.
    aluno.esperar_foco(BOTAO, "← Mochila", "the notebook screen after the revocation")
    aluno.controle("label", CADERNO)
    aluno.ausente(TEXTO, f"Professor: {PROFESSOR}")
    status, _ = abrir_no_navegador(endereco)
    if status != 404:
        raise FalhaPercurso(f"a revoked link should no longer open; got {status}")
    print(f"  [http] {endereco} -> {status} after the revocation")
    aluno.capturar("25-caderno-apos-revogar")


def fechar(aluno, programa):
    etapa("Close the window")
    aluno.fechar_janela()
    codigo = programa.esperar_fim(60)
    if programa.erros().strip():
        print("--- lumaris standard error\n" + programa.erros(), flush=True)
    if codigo != 0:
        raise FalhaPercurso(f"lumaris ended with status {codigo} after its window was closed")


def retomada_sem_servidor(aluno):
    etapa("Start with the server gone: the login screen says why")
    aluno.esperar_foco(BOTAO, "Entrar com Google", "the login screen")
    aluno.ouvir_dito(f"Não foi possível retomar seu último login. {SEM_CONEXAO}")
    aluno.capturar("30-retomada-sem-servidor")
    aluno.tab_ate(BOTAO, "Não tem conta? Criar uma agora")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "Já tem conta? Entrar")
    aluno.preencher(TEXTO, "Seu nome", NOME_ALUNO)
    aluno.preencher(TEXTO, "Email", EMAIL)
    aluno.preencher(PAPEL_SENHA, CAMPO_SENHA, SENHA)
    aluno.tab_ate(BOTAO, "Criar conta")
    aluno.ativar()
    # Refused at once: the failure replaces "Criando conta..." before the reader gets to it.
    aluno.ouvir_dito(SEM_CONEXAO)
    aluno.nao_ouviu("Couldn't")
    aluno.esperar_foco(BOTAO, "Criar conta", "the focus back on the button that was pressed")


def percorrer(instalacao, capturas, estado, servidor):
    orca = estado.get("orca")
    programa = estado["programa"] = instalacao.iniciar()
    aluno = estado["aluno"] = Aluno(programa, capturas, orca)
    recusas_no_login(aluno)
    criar_conta(aluno, instalacao)
    criar_caderno(aluno)
    escrever_paginas(aluno)
    resumo_e_pdf(aluno, instalacao)
    concluir_tarefa(aluno)
    ler_e_excluir(aluno)
    falha_de_carga(aluno, servidor)
    conferir_sessao(instalacao)
    fechar(aluno, programa)

    etapa("Start again: the saved session opens the dashboard")
    estado["aluno"] = None
    programa = estado["programa"] = instalacao.iniciar()
    aluno = estado["aluno"] = Aluno(programa, capturas, orca)
    aluno.esperar_foco(BOTAO, "Resumo do dia", "the dashboard, without the login screen")
    aluno.ouvir(aluno.controle(*botao_caderno("1 página(s) · Prof. Rui")))
    aluno.ausente(BOTAO, "Entrar com Google")
    aluno.capturar("18-reinicio-dashboard")
    conferir_sessao(instalacao)
    resumo_do_dia(aluno)
    buscar(aluno)
    compartilhar(aluno, servidor.url)
    fechar(aluno, programa)

    servidor.encerrar()
    estado["aluno"] = None
    programa = estado["programa"] = instalacao.iniciar()
    aluno = estado["aluno"] = Aluno(programa, capturas, orca)
    retomada_sem_servidor(aluno)
    fechar(aluno, programa)


def relatar_falha(estado, servidor, orca):
    traceback.print_exc()
    if orca is not None:
        print("\n--- what Orca said last\n    " + "\n    ".join(orca.ouvidas(max(0, orca.marcar() - 40))))
    aluno = estado.get("aluno")
    if aluno is not None:
        for tarefa, acao in (
            ("screenshot", lambda: aluno.capturar("falha")),
            ("AT-SPI tree", lambda: print("\n--- AT-SPI tree of lumaris\n" + aluno.leitor.arvore())),
        ):
            try:
                acao()
            except Exception as erro:  # noqa: BLE001 - report what can still be reported
                print(f"(no {tarefa}: {erro!r})")
    programa = estado.get("programa")
    if programa is not None:
        print("\n--- lumaris standard error\n" + programa.erros())
    if servidor is not None:
        print("\n--- lumaris-server log\n" + servidor.texto_log())


def _interrompido(sinal, _quadro):
    raise SystemExit(f"stopped by signal {sinal}")


def executar_percurso(descricao, percorrer_com):
    """The harness of a walk: parses --lumaris, --servidor, --capturas and --escala-texto, starts
    Orca (estado["orca"]), the server and an installation, runs percorrer_com(instalacao,
    servidor, capturas, estado) and, on any failure, reports what can still be seen, what Orca
    said last included. Gives the exit code."""
    # A time-out ends the harness with SIGTERM; turning it into an exit runs the clean-up below.
    signal.signal(signal.SIGTERM, _interrompido)
    argumentos = argparse.ArgumentParser(description=descricao)
    argumentos.add_argument("--lumaris", required=True)
    argumentos.add_argument("--servidor", required=True)
    argumentos.add_argument("--capturas", required=True)
    argumentos.add_argument("--escala-texto", type=float, default=1.0, help="text size, 2 for 200 %%")
    opcoes = argumentos.parse_args()

    capturas = Path(opcoes.capturas)
    shutil.rmtree(capturas, ignore_errors=True)
    capturas.mkdir(parents=True)
    pasta = Path(tempfile.mkdtemp(prefix="lumaris-e2e-"))
    servidor = None
    orca = None
    estado = {}
    try:
        # Every walk has the screen reader running; Aluno(..., estado["orca"]) listens to it.
        orca = estado["orca"] = Orca(pasta / "orca")
        servidor = Servidor(opcoes.servidor, pasta / "servidor")
        print(f"lumaris-server at {servidor.url}", flush=True)
        instalacao = Instalacao(opcoes.lumaris, pasta / "cliente", servidor.url, escala_texto=opcoes.escala_texto)
        percorrer_com(instalacao, servidor, capturas, estado)
        print("\nThe walk went through.")
        return 0
    except (Exception, SystemExit):  # noqa: BLE001 - every failure ends in the same report
        relatar_falha(estado, servidor, orca)
        return 1
    finally:
        if estado.get("programa") is not None:
            estado["programa"].encerrar()
        if servidor is not None:
            servidor.encerrar()
        if orca is not None:
            orca.encerrar()
        shutil.rmtree(pasta, ignore_errors=True)


def main():
    return executar_percurso(
        "End-to-end walk of lumaris by keyboard, read through AT-SPI.",
        lambda instalacao, servidor, capturas, estado: percorrer(instalacao, capturas, estado, servidor),
    )


if __name__ == "__main__":
    sys.exit(main())
