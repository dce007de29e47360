#!/usr/bin/python3
"""Starts the Orca screen reader for one test run, with every phrase it speaks written to a file.

    lancar_orca.py PREFS_DIR LOG_FILE

Does what /usr/bin/orca does at start, minus two things that would reach outside the test:
`orca --replace` kills every process of this user named "orca" (other test runs on the same
machine included), and a plain `orca` refuses to start while one runs. This process keeps the
interpreter's name, so neither this run nor another one's `--replace` sees the other.

The debug file is line-buffered, so each `SPEECH OUTPUT: '…'` line can be read as it is spoken.
Speech itself and braille are off: the phrases are logged before they would reach a synthesizer.
"""

import sys


def main():
    pasta_preferencias, arquivo_log = sys.argv[1], sys.argv[2]

    from orca import debug

    debug.debugLevel = debug.LEVEL_INFO
    debug.eventDebugLevel = debug.LEVEL_OFF
    debug.debugFile = open(arquivo_log, "w", buffering=1, encoding="utf-8")

    from orca import orca

    gerente = orca.getSettingsManager()
    # No echo of keys and typed characters: the tests type a lot, and what matters is what the
    # program says, not the keys being read back.
    sem_eco = {"enableKeyEcho": False, "enableEchoByCharacter": False, "enableEchoByWord": False}
    gerente.activate(pasta_preferencias, {"enableSpeech": False, "enableBraille": False, **sem_eco})
    sys.path.insert(0, gerente.getPrefsDir())
    return orca.main()


if __name__ == "__main__":
    sys.exit(main())
