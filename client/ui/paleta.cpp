// The program's colours, fixed for the whole run.
#include "ui/ui_helpers.h"

namespace lumaris::ui {

const wxColour COR_FUNDO(244, 246, 248);
const wxColour COR_PRIMARIA(58, 110, 165);
const wxColour COR_TEXTO(28, 28, 28);
const wxColour COR_TEXTO_SECUNDARIO(91, 100, 112);
const wxColour COR_ERRO(192, 57, 43);
const wxColour COR_SUCESSO(46, 125, 70);
const wxColour COR_BRANCO(255, 255, 255);

}  // namespace lumaris::ui
