// Pieces every screen of this folder lays out the same way.
#pragma once

#include <wx/wx.h>

#include <functional>
#include <string>

namespace lumaris {

// A static text showing `texto` as it is: '&' in a student's title is not a mnemonic. Wider
// than the window between the screens' margins, it is wrapped to fit.
wxStaticText* texto_estatico(wxWindow* pai, const std::string& texto);

// A screen title: the default font enlarged by `aumento` points, bold, wrapped to fit as above.
wxStaticText* titulo_tela(wxWindow* pai, const std::string& texto, int aumento = 4);

// The top bar holding one back button alone, added to `raiz` with border 12 all round.
wxButton* barra_voltar(wxWindow* pai, wxSizer* raiz, const std::string& texto,
                       std::function<void()> ao_clicar);

}  // namespace lumaris
