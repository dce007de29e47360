// The form that writes a new note or task into one notebook.
#pragma once

#include <wx/wx.h>

#include <string>

#include "backend/json.h"
#include "ui/ui_helpers.h"

namespace lumaris {

class JanelaPrincipal;

class TelaNovaPagina : public wxPanel {
 public:
  // The name and teacher are not shown on the form; they are kept to reopen the notebook on
  // leaving.
  TelaNovaPagina(wxWindow* pai, JanelaPrincipal& main_frame, const Identificador& caderno_id,
                 const std::string& caderno_nome = {}, const std::string& professor = {});

 private:
  void _montar();
  void _atualizar_campo_data();
  void _salvar();
  void _escolher_foto();
  void _definir_status_ocr(const std::string& texto);

  // Held by reference, so the main window must outlive this panel.
  JanelaPrincipal& main_frame_;
  Identificador caderno_id_;
  std::string caderno_nome_;
  std::string professor_;

  // The controls from here on are created by _montar as children of this panel, which destroys
  // them; never delete them here.
  wxTextCtrl* campo_titulo_ = nullptr;
  wxRadioButton* radio_nota_ = nullptr;
  wxRadioButton* radio_tarefa_ = nullptr;
  wxStaticText* rotulo_data_ = nullptr;
  wxTextCtrl* campo_data_ = nullptr;
  wxTextCtrl* status_ocr_ = nullptr;
  wxTextCtrl* campo_conteudo_ = nullptr;
  ui::AcaoUnica salvar_;
  ui::AcaoUnica leitura_foto_;
};

}  // namespace lumaris
