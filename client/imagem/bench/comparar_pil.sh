#!/usr/bin/env bash
# Not a test: a 4000 × 3000 photo through lumaris-preparar-foto and through the Python imaging
# library (decode, RGB, BICUBIC to 1600 × 1200, JPEG quality 80, Base64), best of 7 runs each,
# in the same run; prints both times, the ratio, and whether the decoded outputs are identical.
#   client/imagem/bench/comparar_pil.sh build/rapido/bin/lumaris-preparar-foto
# Build the tool without sanitizers for figures that mean anything.
set -euo pipefail
ferramenta=$(realpath "${1:?usage: comparar_pil.sh PATH/TO/lumaris-preparar-foto}")
pasta=$(mktemp -d)
trap 'rm -rf "$pasta"' EXIT

/usr/bin/python3 - "$ferramenta" "$pasta" <<'PY'
import base64, io, os, subprocess, sys, time
from PIL import Image, ImageDraw, ImageFilter

ferramenta, pasta = sys.argv[1], sys.argv[2]
foto = os.path.join(pasta, "foto.jpg")
# Something like a phone photo: smooth light, strokes of text, sensor noise.
w, h = 4000, 3000
imagem = Image.linear_gradient("L").resize((w, h)).convert("RGB")
desenho = ImageDraw.Draw(imagem)
for i in range(60):
    desenho.line([(100 + i * 60, 300), (160 + i * 60, 2700)], fill=(20 * (i % 12), 40, 200), width=9)
ruido = Image.frombytes("L", (w, h), os.urandom(w * h)).filter(ImageFilter.GaussianBlur(1))
imagem = Image.blend(imagem, Image.merge("RGB", (ruido, ruido, ruido)), 0.25)
imagem.save(foto, quality=92)

def pil():
    with Image.open(foto) as im:
        rgb = im.convert("RGB")
        escala = 1600 / max(rgb.size)
        rgb = rgb.resize((int(rgb.width * escala), int(rgb.height * escala)), Image.BICUBIC)
        saida = io.BytesIO()
        rgb.save(saida, "JPEG", quality=80)
        base64.b64encode(saida.getvalue()).decode("ascii")
        return saida.getvalue()

def melhor(funcao, vezes=7):
    tempos = []
    for _ in range(vezes):
        inicio = time.perf_counter()
        funcao()
        tempos.append((time.perf_counter() - inicio) * 1000)
    return min(tempos)

saida_lumaris = os.path.join(pasta, "lumaris.jpg")
def lumaris():
    # The tool's own figure: process start-up and file writing are not part of the work.
    r = subprocess.run([ferramenta, foto, saida_lumaris], check=True, capture_output=True, text=True)
    return float(r.stdout.split()[0])

tempos_lumaris = [lumaris() for _ in range(7)]
ms_pil = melhor(pil)
ms_lumaris = min(tempos_lumaris)
iguais = Image.open(io.BytesIO(pil())).tobytes() == Image.open(saida_lumaris).tobytes()
print("4000x3000 -> 1600x1200, JPEG q80, Base64 (best of 7)")
print("  Python imaging library: %7.1f ms" % ms_pil)
print("  lumaris-preparar-foto:  %7.1f ms" % ms_lumaris)
print("  ratio: %.2f x (goal: 0.50 x or less)" % (ms_lumaris / ms_pil))
print("  decoded pixels identical: %s" % ("yes" if iguais else "NO"))
PY
