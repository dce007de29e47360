#!/usr/bin/env python3
"""Writes the test photos into DIR and, for each, what the Python imaging library makes of it:
NAME.orig.rgb (opened and converted to RGB), NAME.rgb (reduced with BICUBIC when the longest side
exceeds 1600, size in NAME.tam) and NAME.pil.jpg (that, saved at quality 80).
Also writes the broken files the decoder must refuse. Exits 77 when the library is missing."""
import io
import os
import struct
import sys
import zlib
from pathlib import Path

try:
    from PIL import Image
except ImportError:
    sys.exit(77)

LADO = 1600


def conteudo(w, h):
    # Fine grain (noise), fractal edges and a smooth ramp: wrong weights or rounding show at once.
    ruido = Image.frombytes("L", (w, h), os.urandom(w * h))
    fractal = Image.effect_mandelbrot((w // 4, h // 4), (-2.0, -1.2, 0.8, 1.2), 30).resize((w, h), Image.NEAREST)
    rampa = Image.linear_gradient("L").resize((w, h), Image.NEAREST)
    return Image.merge("RGB", (ruido, fractal, rampa))


def fotos():
    yield "exata_1600x1200.png", conteudo(1600, 1200), {}
    yield "larga_1601x1200.jpg", conteudo(1601, 1200), {"quality": 90}
    yield "trunca_2156x1000.png", conteudo(2156, 1000), {}
    yield "retrato_3000x4000.jpg", conteudo(3000, 4000), {"quality": 85}
    rgba = conteudo(1800, 900).convert("RGBA")
    alfa = Image.linear_gradient("L").resize((1800, 900)).point(lambda v: 0 if v < 64 else v)
    rgba.putalpha(alfa)
    yield "transparente_1800x900.png", rgba, {}
    paleta = conteudo(1700, 1000).quantize(64, method=Image.Quantize.FASTOCTREE)
    yield "paleta_1700x1000.png", paleta, {"transparency": 3}
    yield "cinza_2000x1500.jpg", conteudo(2000, 1500).convert("L"), {"quality": 85}
    yield "cmyk_1700x1300.jpg", conteudo(1700, 1300).convert("CMYK"), {"quality": 90}
    yield "cinza_alfa_640x480.png", conteudo(640, 480).convert("LA"), {}


def chunk(tipo, dados):
    return struct.pack(">I", len(dados)) + tipo + dados + struct.pack(">I", zlib.crc32(tipo + dados))


def png_so_cabecalho(w, h):
    ihdr = struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0")) + chunk(b"IEND", b"")


def main():
    pasta = Path(sys.argv[1])
    pasta.mkdir(parents=True, exist_ok=True)
    for nome, imagem, opcoes in fotos():
        caminho = pasta / nome
        imagem.save(caminho, compress_level=1, **opcoes)
        rgb = Image.open(caminho).convert("RGB")
        (pasta / (nome + ".orig.rgb")).write_bytes(rgb.tobytes())
        w, h = rgb.size
        if max(w, h) > LADO:
            escala = LADO / max(w, h)
            rgb = rgb.resize((int(w * escala), int(h * escala)), Image.BICUBIC)
        (pasta / (nome + ".tam")).write_text("%d %d\n" % rgb.size)
        (pasta / (nome + ".rgb")).write_bytes(rgb.tobytes())
        rgb.save(pasta / (nome + ".pil.jpg"), quality=80)

    jpeg = io.BytesIO()
    conteudo(400, 300).save(jpeg, "JPEG", quality=80)
    dados = jpeg.getvalue()
    (pasta / "cortada.jpg").write_bytes(dados[: len(dados) // 2])
    png = io.BytesIO()
    conteudo(400, 300).save(png, "PNG")
    (pasta / "cortada.png").write_bytes(png.getvalue()[: len(png.getvalue()) // 2])
    (pasta / "texto.jpg").write_text("isto não é uma foto\n")
    (pasta / "vazia.png").write_bytes(b"")
    Image.new("RGB", (1, 2000), "white").save(pasta / "fina_1x2000.png")
    (pasta / "enorme_20000x20000.png").write_bytes(png_so_cabecalho(20000, 20000))
    # A real small JPEG whose frame header claims 20000 x 20000.
    sof = dados.index(b"\xff\xc0")
    enorme = dados[: sof + 5] + struct.pack(">HH", 20000, 20000) + dados[sof + 9 :]
    (pasta / "enorme_20000x20000.jpg").write_bytes(enorme)


main()
