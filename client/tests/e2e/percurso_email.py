#!/usr/bin/python3
"""Settings and the e-mail to the teacher end to end, keyboard only, read through AT-SPI.

    percurso_email.py --lumaris EXE --servidor EXE --smtp SCRIPT --capturas DIR

Needs a display, a D-Bus session and the AT-SPI bus (tools/testes/com_tela.sh --atspi). A real
SMTP server on loopback (tools/testes/servidor_smtp.py) takes the mail of a lumaris-server that
trusts its test CA. The student signs in, sets up the mailbox on the settings screen (the app
password typed in four groups of four), gets the test e-mail, writes to the teacher from a
notebook with the overdue-tasks template chosen from the choice by keyboard, and signs out; the
next start shows the login screen. Each message is checked as the SMTP server received it.
"""

import argparse
import base64
import json
import shutil
import signal
import subprocess
import sys
import tempfile
import traceback
import urllib.request
from pathlib import Path

import pyatspi
from gi.repository import GLib

sys.path.insert(0, str(Path(__file__).resolve().parent))

import tela_x  # noqa: E402
from aluno import BOTAO_OK, BOTAO_SIM, Aluno  # noqa: E402
from leitor_tela import FalhaPercurso, esperar  # noqa: E402
from processos import Instalacao, Servidor, _encerrar, morrer_com_o_pai  # noqa: E402

EMAIL = "marina.e2e@escola.example"
SENHA = "segredo-e2e-123"
NOME = "Marina Souza"
REMETENTE = "aluno@gmail.test"
CHAVE_EM_GRUPOS = "abcd efgh ijkl mnop"
PROFESSOR_EMAIL = "sergio@escola.test"
CADERNO = "Português"
BOTAO = "push button"
TEXTO = "text"
SENHA_CAMPO = "password text"
SEM_CHAVE = "Nenhuma chave salva ainda."
COM_CHAVE = "Já existe uma chave salva. Deixe em branco para manter a atual, ou digite uma nova para trocar."


def etapa(titulo):
    print(f"\n== {titulo}", flush=True)


class ServidorSmtp:
    """tools/testes/servidor_smtp.py on a free loopback port, with its own test CA."""

    def __init__(self, script, pasta):
        self.pasta = Path(pasta)
        self.pasta.mkdir(parents=True)
        self.processo = subprocess.Popen(
            ["/usr/bin/python3", str(script), "--pasta", str(self.pasta)],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            text=True,
            preexec_fn=morrer_com_o_pai,
        )
        linha = self.processo.stdout.readline().split()
        if len(linha) != 2 or linha[0] != "porta":
            raise FalhaPercurso(f"the SMTP server did not start: {linha}")
        self.porta = int(linha[1])
        self.ca = self.pasta / "ca.pem"

    def recebida(self, numero):
        arquivo = self.pasta / "recebidas" / f"{numero}.json"
        esperar(arquivo.exists, f"message {numero} at the SMTP server", 20)
        return json.loads(arquivo.read_text(encoding="utf-8"))

    def encerrar(self):
        _encerrar(self.processo)


def chamar(url, caminho, corpo, token=None):
    pedido = urllib.request.Request(
        url + caminho, data=json.dumps(corpo).encode(), headers={"Content-Type": "application/json"}
    )
    if token:
        pedido.add_header("Authorization", f"Bearer {token}")
    with urllib.request.urlopen(pedido, timeout=20) as resposta:
        return json.loads(resposta.read())


def preparar_conta(url):
    """The account, a notebook with its teacher and two overdue tasks, made before the walk."""
    conta = chamar(url, "/v1/accounts:signUp?key=lumaris-local",
                   {"email": EMAIL, "password": SENHA, "displayName": NOME, "returnSecureToken": True})
    token = conta["idToken"]
    caderno = chamar(url, "/orvane/api/cadernos/criar.php",
                     {"nome": CADERNO, "materia": "Linguagens", "professor": "Sérgio"}, token)["caderno"]
    for titulo, data in (("Redação", "2020-03-02"), ("Lista de verbos", "2020-03-09")):
        chamar(url, "/orvane/api/paginas/criar.php",
               {"cadernoId": caderno["id"], "titulo": titulo, "conteudo": "", "tipo": "tarefa", "dataEntrega": data},
               token)


def corpo_de(mensagem):
    return base64.b64decode(mensagem["corpo_base64"]).decode("utf-8")


def entrar(aluno):
    etapa("Login screen: sign in")
    aluno.esperar_foco(BOTAO, "Entrar com Google", "the login screen's first control to have the focus")
    aluno.preencher(TEXTO, "Email", EMAIL)
    aluno.preencher(SENHA_CAMPO, "Senha (mínimo 6 caracteres)", SENHA)
    aluno.enter()
    aluno.esperar_foco(BOTAO, "Resumo do dia", "the dashboard after signing in")


def abrir_configuracoes(aluno):
    aluno.tab_ate(BOTAO, "Config.")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "← Mochila", "the settings screen")


def responder_caixa(aluno, titulo, mensagem, botao=BOTAO_OK):
    caixa = aluno.dialogo(titulo, mensagem)
    aluno.responder(caixa, botao)
    aluno.focar_janela()


def configurar(aluno, smtp):
    etapa("Settings: profile, mailbox with the app password, test e-mail")
    abrir_configuracoes(aluno)
    aluno.informativo(SEM_CHAVE)
    aluno.preencher(TEXTO, "Seu nome (aparece nos e-mails que você envia)", NOME)
    aluno.preencher(TEXTO, "E-mail padrão do professor (opcional)", PROFESSOR_EMAIL)
    aluno.tab_ate(BOTAO, "Salvar")
    aluno.ativar()
    responder_caixa(aluno, "Lumaris", "Perfil salvo!")
    aluno.preencher(TEXTO, "Seu e-mail (o que vai enviar as mensagens)", REMETENTE)
    aluno.preencher(SENHA_CAMPO, "Chave de app, 16 caracteres", CHAVE_EM_GRUPOS)
    aluno.tab_ate(BOTAO, "Salvar configurações de e-mail")
    aluno.ativar()
    responder_caixa(aluno, "Lumaris", "Configurações de e-mail salvas!")
    # After the reload the status text is read with its new name, never a stale "Carregando...".
    esperar(lambda: aluno.leitor.achar(TEXTO, COM_CHAVE), "the key status to say a key is stored")
    aluno.informativo(COM_CHAVE)
    aluno.capturar("email-01-configuracoes")
    aluno.tab_ate(BOTAO, "Enviar e-mail de teste")
    aluno.ativar()
    responder_caixa(aluno, "Lumaris", "E-mail de teste enviado! Confira sua caixa de entrada.")
    teste = smtp.recebida(1)
    if teste["para"] != [REMETENTE] or teste["de_nome"] != NOME or not teste["autenticado"] or not teste["tls"]:
        raise FalhaPercurso(f"the test e-mail arrived as {teste}")
    print(f"  [smtp] test e-mail to {teste['para']}, from {teste['de_nome']!r}, over TLS with AUTH")
    aluno.tab_ate(BOTAO, "← Mochila")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "Resumo do dia", "the dashboard")


def tab_e_ouvir_foco(aluno):
    """Presses Tab and gives (role, name) of the object that reports the focus, as the reader
    hears it: a combo box's inner button is announced though the tree does not list it."""
    anuncios = []

    def ao_focar(evento):
        try:
            if evento.detail1 == 1 and evento.host_application.get_process_id() == aluno.programa.pid:
                anuncios.append((evento.source.getRoleName(), evento.source.name or ""))
                pyatspi.Registry.stop()
        except GLib.GError:
            pass  # a late event of a control of the screen just left, gone already

    def desistir():
        pyatspi.Registry.stop()
        return False

    pyatspi.Registry.registerEventListener(ao_focar, "object:state-changed:focused")
    espera = GLib.timeout_add_seconds(20, desistir)
    tela_x.teclar("Tab")
    pyatspi.Registry.start()
    if anuncios:
        GLib.source_remove(espera)
    pyatspi.Registry.deregisterEventListener(ao_focar, "object:state-changed:focused")
    return anuncios[-1] if anuncios else None


def tab_ate_caderno(aluno):
    for _ in range(30):
        atual = aluno.tab()
        if atual.papel == BOTAO and atual.nome.startswith(CADERNO + " — "):
            return atual
    raise FalhaPercurso(f"no list entry for {CADERNO!r} reachable with Tab")


def escrever_ao_professor(aluno, smtp):
    etapa("Notebook: Email, the overdue-tasks template, sent")
    tab_ate_caderno(aluno)
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "← Mochila", "the notebook screen")
    aluno.tab_ate(BOTAO, "Email")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "← Voltar", "the e-mail composer")
    esperar(lambda: (lambda c: c if c and c.texto == PROFESSOR_EMAIL else None)(
        aluno.leitor.achar(TEXTO, "Email do professor")), "the teacher's default address in the recipient")
    # On GTK the choice takes the focus in its inner toggle button, which carries the name.
    anunciado = tab_e_ouvir_foco(aluno)
    if anunciado != ("toggle button", "Modelo de mensagem"):
        raise FalhaPercurso(f"Tab from '← Voltar' announced {anunciado}, expected the template choice")
    aluno.ouvir(f"{anunciado[0]} {anunciado[1]!r}")
    # Down picks the next template, Up the first again; the message is not blank, so each asks.
    for tecla in ("Down", "Up"):
        tela_x.teclar(tecla)
        caixa = aluno.dialogo("Trocar modelo", "Substituir o texto atual pelo modelo escolhido?")
        aluno.tab_ate(BOTAO, BOTAO_SIM)
        aluno.ativar()
        esperar(lambda: caixa not in tela_x.janelas_visiveis(aluno.programa.pid), "the question to close")
        # The focus goes back to the choice's button, which the AT-SPI tree does not list.
        tela_x.focar(aluno.janela)
    mensagem = esperar(lambda: (lambda c: c if c and "venceu em" in (c.texto or "") else None)(
        aluno.leitor.achar(TEXTO, "Mensagem")), "the overdue-tasks template in the message").texto
    for linha in ("- Redação (venceu em 2020-03-02)", "- Lista de verbos (venceu em 2020-03-09)"):
        if linha not in mensagem:
            raise FalhaPercurso(f"the message lacks {linha!r}: {mensagem!r}")
    aluno.ouvir("text 'Mensagem' holding the overdue tasks")
    aluno.capturar("email-02-enviar-email")
    aluno.tab_ate(BOTAO, "Enviar")
    aluno.ativar()
    responder_caixa(aluno, "Lumaris", "E-mail enviado!")
    recebida = smtp.recebida(2)
    esperado = {"para": [PROFESSOR_EMAIL], "de_endereco": REMETENTE, "de_nome": NOME,
                "assunto": f"Tarefas em atraso - {CADERNO}"}
    for chave, valor in esperado.items():
        if recebida[chave] != valor:
            raise FalhaPercurso(f"the e-mail arrived with {chave} {recebida[chave]!r}, expected {valor!r}")
    if corpo_de(recebida) != mensagem.replace("\n", "\r\n"):
        raise FalhaPercurso(f"the body arrived as {corpo_de(recebida)!r}, expected {mensagem!r}")
    print(f"  [smtp] {recebida['assunto']!r} to {recebida['para']}, body byte for byte")


def sair(aluno):
    etapa("Settings: sign out")
    aluno.tab_ate(BOTAO, "← Voltar")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "← Mochila", "the notebook screen")
    aluno.ativar()
    aluno.esperar_foco(BOTAO, "Resumo do dia", "the dashboard")
    abrir_configuracoes(aluno)
    aluno.tab_ate(BOTAO, "Sair da conta")
    aluno.ativar()
    responder_caixa(aluno, "Sair da conta", "Tem certeza que quer sair?", BOTAO_SIM)
    aluno.esperar_foco(BOTAO, "Entrar com Google", "the login screen after signing out")


def fechar(aluno, programa):
    aluno.fechar_janela()
    codigo = programa.esperar_fim(60)
    if codigo != 0:
        raise FalhaPercurso(f"lumaris ended with status {codigo} after its window was closed")


def percorrer(instalacao, capturas, estado, smtp):
    programa = estado["programa"] = instalacao.iniciar()
    aluno = estado["aluno"] = Aluno(programa, capturas)
    entrar(aluno)
    configurar(aluno, smtp)
    escrever_ao_professor(aluno, smtp)
    sair(aluno)
    fechar(aluno, programa)

    etapa("Start again: the login screen")
    estado["aluno"] = None
    programa = estado["programa"] = instalacao.iniciar()
    aluno = estado["aluno"] = Aluno(programa, capturas)
    aluno.esperar_foco(BOTAO, "Entrar com Google", "the login screen, with no session to resume")
    if instalacao.sessao.exists():
        raise FalhaPercurso("sessao.json is still there after signing out")
    fechar(aluno, programa)


def _interrompido(sinal, _quadro):
    raise SystemExit(f"stopped by signal {sinal}")


def main():
    signal.signal(signal.SIGTERM, _interrompido)
    argumentos = argparse.ArgumentParser(description="Settings and e-mail by keyboard, read through AT-SPI.")
    for nome in ("--lumaris", "--servidor", "--smtp", "--capturas"):
        argumentos.add_argument(nome, required=True)
    opcoes = argumentos.parse_args()

    capturas = Path(opcoes.capturas)
    shutil.rmtree(capturas, ignore_errors=True)
    capturas.mkdir(parents=True)
    pasta = Path(tempfile.mkdtemp(prefix="lumaris-e2e-email-"))
    processos = []
    estado = {}
    try:
        smtp = ServidorSmtp(opcoes.smtp, pasta / "smtp")
        processos.append(smtp)
        (pasta / "servidor").mkdir()
        config = pasta / "servidor" / "config.json"
        config.write_text(json.dumps({"SMTP_HOST": "127.0.0.1", "SMTP_PORT": smtp.porta, "SMTP_CA_FILE": str(smtp.ca)}))
        servidor = Servidor(opcoes.servidor, pasta / "servidor", ["--config", str(config)])
        processos.append(servidor)
        preparar_conta(servidor.url)
        instalacao = Instalacao(opcoes.lumaris, pasta / "cliente", servidor.url)
        percorrer(instalacao, capturas, estado, smtp)
        if CHAVE_EM_GRUPOS.replace(" ", "") in servidor.texto_log():
            raise FalhaPercurso("the app password appears in the server's log")
        print("\nThe e-mail walk went through.")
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
