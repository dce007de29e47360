"""The X display as the student's hands and eyes: keys, window focus, closing, screenshots.

Under Xvfb there is no window manager, so the harness does the two things a window manager
would: it gives a newly shown window the input focus, and it asks a window to close with
WM_DELETE_WINDOW, exactly what the close button of a decorated window sends.
"""

import ctypes
import ctypes.util
import subprocess

from leitor_tela import esperar


def _xdotool(*argumentos):
    return subprocess.run(["xdotool", *argumentos], check=True, capture_output=True, text=True).stdout


def teclar(*teclas):
    _xdotool("key", "--clearmodifiers", *teclas)


def digitar(texto):
    # A small delay per key: xdotool remaps a spare keycode for every accented letter, and
    # without a pause the toolkit can read the keycode after it was remapped again.
    _xdotool("type", "--delay", "30", "--", texto)


def digitar_unicode(letra):
    """Types one letter by its code point with GTK's Ctrl+Shift+U, in plain ASCII keys.

    xdotool types a letter missing from the keyboard map by remapping a spare key and mapping
    it back soon after; with a screen reader, which sees every key before the program does, the
    program may read the key only after that and get another letter."""
    teclar("ctrl+shift+u")
    _xdotool("type", "--delay", "30", "--", f"{ord(letra):x}")
    teclar("space")


def trechos_para_digitar(texto):
    """`texto` cut into runs of plain ASCII and single other letters, in order."""
    trechos = []
    for letra in texto:
        if letra.isascii() and trechos and trechos[-1].isascii():
            trechos[-1] += letra
        else:
            trechos.append(letra)
    return trechos


def janelas_visiveis(pid):
    """The mapped top-level X windows of a process (by _NET_WM_PID), in stacking order."""
    processo = subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True, text=True
    )
    return [linha for linha in processo.stdout.split() if linha]


def nome_janela(janela):
    return _xdotool("getwindowname", janela).rstrip("\n")


def focar(janela):
    _xdotool("windowfocus", "--sync", janela)


def _imagem_tela():
    return subprocess.run(["import", "-window", "root", "ppm:-"], check=True, capture_output=True).stdout


def capturar(arquivo):
    """Saves the whole display as PNG once two grabs in a row are equal, so that the picture
    shows the state just read through AT-SPI and not a frame that was still being painted."""
    anterior = [None]

    def assentada():
        imagem = _imagem_tela()
        igual = imagem == anterior[0]
        anterior[0] = imagem
        return igual

    esperar(assentada, "the display to stop changing before a screenshot", 20, 0.05)
    subprocess.run(["convert", "ppm:-", str(arquivo)], input=anterior[0], check=True, capture_output=True)


class _EventoClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _EventoX(ctypes.Union):
    # XEvent is a union padded to 24 longs; XSendEvent copies that many bytes.
    _fields_ = [("xclient", _EventoClientMessage), ("pad", ctypes.c_long * 24)]


def pedir_fechamento(janela):
    """Sends WM_DELETE_WINDOW to `janela`, as a window manager does when the student closes it."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    tela = x11.XOpenDisplay(None)
    if not tela:
        raise RuntimeError("cannot open the X display")
    try:
        evento = _EventoX()
        evento.xclient.type = 33  # ClientMessage
        evento.xclient.window = int(janela)
        evento.xclient.message_type = x11.XInternAtom(tela, b"WM_PROTOCOLS", 0)
        evento.xclient.format = 32
        evento.xclient.data[0] = x11.XInternAtom(tela, b"WM_DELETE_WINDOW", 0)
        evento.xclient.data[1] = 0  # CurrentTime
        if not x11.XSendEvent(tela, int(janela), 0, 0, ctypes.byref(evento)):
            raise RuntimeError("XSendEvent refused the close request")
        x11.XFlush(tela)
    finally:
        x11.XCloseDisplay(tela)


def esperar_janela_nova(pid, conhecidas, descricao, segundos=20.0):
    """Waits for a mapped window of `pid` that is not among `conhecidas`; gives its id."""

    def nova():
        novas = [j for j in janelas_visiveis(pid) if j not in conhecidas]
        return novas[-1] if novas else None

    return esperar(nova, descricao, segundos)
