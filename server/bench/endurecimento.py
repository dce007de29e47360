#!/usr/bin/env python3
"""Hardening figures for lumaris-server, printed, never asserted.

    python3 server/bench/endurecimento.py PATH/TO/lumaris-server

Starts the server on a loopback port with a temporary data folder and prints:
  - the p99 of cadernos/listar idle, and with 200 slow connections open (spread over
    127.0.0.2-127.0.0.21, each sending a header line every second, from another process),
    and their ratio, measured in alternating rounds;
  - the server's peak resident memory while a corpus of hostile bodies is sent;
  - the time of the slowest term of a small corpus of hostile search terms.
Everything stays on loopback and every loop is bounded.
"""
import json
import multiprocessing
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request


def pedir(porta, metodo, caminho, corpo=None, cabecalhos=None):
    dados = None if corpo is None else (corpo if isinstance(corpo, bytes) else json.dumps(corpo).encode())
    req = urllib.request.Request(f"http://127.0.0.1:{porta}{caminho}", data=dados, method=metodo)
    req.add_header("Content-Type", "application/json")
    for nome, valor in (cabecalhos or {}).items():
        req.add_header(nome, valor)
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()
    except OSError:
        return 0, b""


def p99(tempos):
    tempos = sorted(tempos)
    return tempos[min(len(tempos) - 1, int(len(tempos) * 0.99))]


RODADAS = 5


def medir_listagem(porta, auth, vezes=100):
    tempos = []
    for _ in range(vezes):
        inicio = time.perf_counter()
        pedir(porta, "GET", "/orvane/api/cadernos/listar.php", None, auth)
        tempos.append((time.perf_counter() - inicio) * 1000)
    return tempos


def manter_lentos(porta, pronto, parar):
    """In a process of its own, so that dripping never holds up the measuring client: 200
    connections spread over 127.0.0.2-127.0.0.21, each sending a header line every second."""
    lentos = []
    for i in range(200):
        s = socket.socket()
        s.bind((f"127.0.0.{2 + i % 20}", 0))
        s.connect(("127.0.0.1", porta))
        s.sendall(b"GET /orvane/api/cadernos/listar.php HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        lentos.append(s)
    pronto.set()
    while not parar.wait(1.0):
        for s in lentos:
            try:
                s.sendall(b"X-Lento: a\r\n")
            except OSError:
                pass
    for s in lentos:
        s.close()


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for linha in f:
            if linha.startswith("VmRSS:"):
                return int(linha.split()[1])
    return 0


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    pasta = tempfile.mkdtemp(prefix="lumaris-endurecimento-")
    servidor = subprocess.Popen([sys.argv[1], "--listen", "127.0.0.1:0", "--data", pasta],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        porta = int(servidor.stdout.readline().strip().rsplit(":", 1)[1])
        _, corpo = pedir(porta, "POST", "/v1/accounts:signUp?key=lumaris-local",
                         {"email": "bench@escola.test", "password": "senha-forte-123"})
        auth = {"Authorization": "Bearer " + json.loads(corpo)["idToken"]}
        for i in range(20):
            pedir(porta, "POST", "/orvane/api/cadernos/criar.php", {"nome": f"Caderno {i}"}, auth)

        # Rounds that alternate idle and slow measurements, so that the load of a shared machine
        # falls on both alike; each round stays well inside the server's 10 s header deadline.
        ocioso, com_lentos = [], []
        for _ in range(RODADAS):
            ocioso += medir_listagem(porta, auth)
            pronto, parar = multiprocessing.Event(), multiprocessing.Event()
            lentos = multiprocessing.Process(target=manter_lentos, args=(porta, pronto, parar))
            lentos.start()
            pronto.wait(30)
            com_lentos += medir_listagem(porta, auth)
            parar.set()
            lentos.join()
        print(f"listar p99 idle: {p99(ocioso):.1f} ms; with 200 slow connections: {p99(com_lentos):.1f} ms; "
              f"ratio {p99(com_lentos) / p99(ocioso):.2f} (goal <= 2; {len(ocioso)} requests each)")

        pico = [rss_kb(servidor.pid)]
        fim = threading.Event()

        def vigiar():
            while not fim.wait(0.02):
                pico[0] = max(pico[0], rss_kb(servidor.pid))

        vigia = threading.Thread(target=vigiar)
        vigia.start()
        # The largest bodies each route still reads: 20 MiB for the photo, 8 MiB for the rest.
        foto, criar = "/orvane/api/ocr/extrair.php", "/orvane/api/cadernos/criar.php"
        hostis = [
            ("/v1/accounts:signUp?key=lumaris-local", b"[" * (20 << 20)),
            (foto, b"[" * (19 << 20)),
            (foto, b"[" + b"{}," * (6 << 20) + b"{}]"),
            (foto, b'{"imagemBase64": "' + b"A" * (19 << 20) + b'"}'),
            (criar, b"[" * (7 << 20)),
            (criar, b'{"nome": "' + b"a" * (7 << 20) + b'"}'),
            ("/orvane/api/paginas/criar.php", b'{"cadernoId": "x", "titulo": "t", "tipo": "nota", "conteudo": "'
             + b"\\u0000" * (1 << 20) + b'"}'),
        ]
        trabalhos = [threading.Thread(target=pedir, args=(porta, "POST", caminho, corpo, auth))
                     for caminho, corpo in hostis for _ in range(2)]
        for t in trabalhos:
            t.start()
        for t in trabalhos:
            t.join()
        fim.set()
        vigia.join()
        print(f"peak resident memory under hostile bodies: {pico[0] / 1024:.0f} MB (goal < 300 MB)")

        termos = ["a" * 100, "a" * 200, " ".join(["ab"] * 2000), " ".join(["palavra"] * 8), "e", "de de de"]
        pior = (0.0, "")
        for termo in termos:
            inicio = time.perf_counter()
            pedir(porta, "GET", "/orvane/api/busca/tudo.php?termo=" + urllib.parse.quote(termo[:6000]), None, auth)
            pior = max(pior, ((time.perf_counter() - inicio) * 1000, termo[:20]))
        print(f"slowest hostile search term: {pior[0]:.1f} ms ({pior[1]!r}...; 20 notebooks, no pages: "
              f"the goal of < 50 ms with 100 000 of 200 000 pages is not measured here)")
    finally:
        servidor.terminate()
        servidor.wait(timeout=10)
        shutil.rmtree(pasta, ignore_errors=True)


if __name__ == "__main__":
    main()
