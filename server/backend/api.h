// The backend calls the client makes under /orvane/api, and the read-only share pages under /c/.
#pragma once

#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backend/armazenamento_cadernos.h"
#include "backend/datas.h"
#include "backend/resposta_json.h"
#include "backend/respostas_guardadas.h"
#include "comum/cofre.h"
#include "documentos/fila_documentos.h"
#include "documentos/pdf_caderno.h"
#include "documentos/resumo.h"
#include "email/carteiro.h"
#include "identidade/identidade.h"

namespace lumaris::servidor {

// What a handler gets: the signed-in student and the request's members.
struct Chamada {
  const UsuarioAutenticado& usuario;
  const Parametros& parametros;
};

// An answer that is a file rather than the JSON envelope.
struct Arquivo {
  std::string conteudo;
  std::string tipo;
};

// The heavy documents: the summary, the PDF generator and the queue its renders run on.
struct Documentos {
  const documentos::Resumidor& resumidor;
  documentos::FilaDocumentos& fila;
  const documentos::GeradorPdf& pdf;
};

class ApiOrvane {
 public:
  // `orcamento_listas`: bytes of page-list answers kept in memory (0: none).
  ApiOrvane(Armazenamento& armazenamento, const ServicoIdentidade& identidade, const Cofre& cofre,
            email::Carteiro& carteiro, std::string url_publica, Relogio relogio, Documentos documentos,
            std::size_t orcamento_listas);

  using AcaoExterna = std::function<nlohmann::json(const Chamada&)>;
  // A route served by another part of the server, with the same sign-in check and envelope;
  // only before registrar_rotas.
  void adicionar_rota(const std::string& metodo, const std::string& caminho, AcaoExterna acao);

  void registrar_rotas(httplib::Server& servidor);

  // Whether the request carries a valid ID token; checked before a large body is read.
  bool autorizado(const httplib::Request& req) const;

 private:
  using Acao = nlohmann::json (ApiOrvane::*)(const Chamada&);
  using AcaoArquivo = Arquivo (ApiOrvane::*)(const Chamada&);
  // A successful JSON answer written whole, envelope included, in a buffer that may be shared
  // with other answers.
  using AcaoCorpo = RespostasGuardadas::Corpo (ApiOrvane::*)(const Chamada&);
  struct Rota {
    std::string metodo;
    std::string caminho;
    Acao acao;
    AcaoArquivo arquivo = nullptr;  // set instead of `acao` for a file answer
    AcaoExterna externa = {};       // set instead of both for a route added from outside
    AcaoCorpo corpo = nullptr;      // set instead of all three for a long list
  };

  void atender(const Rota& rota, const httplib::Request& req, httplib::Response& res);
  void atender_sem_rota(const httplib::Request& req, httplib::Response& res) const;

  nlohmann::json listar_cadernos(const Chamada& chamada);
  nlohmann::json criar_caderno(const Chamada& chamada);
  nlohmann::json excluir_caderno(const Chamada& chamada);
  RespostasGuardadas::Corpo listar_paginas(const Chamada& chamada);
  nlohmann::json concluir_pagina(const Chamada& chamada);
  nlohmann::json criar_pagina(const Chamada& chamada);
  nlohmann::json excluir_pagina(const Chamada& chamada);
  nlohmann::json paginas_atrasadas(const Chamada& chamada);
  nlohmann::json resumo_dia(const Chamada& chamada);
  nlohmann::json buscar(const Chamada& chamada);
  nlohmann::json obter_configuracoes(const Chamada& chamada);
  nlohmann::json salvar_configuracoes(const Chamada& chamada);
  nlohmann::json gerar_link(const Chamada& chamada);
  nlohmann::json revogar_link(const Chamada& chamada);
  nlohmann::json enviar_email(const Chamada& chamada);
  nlohmann::json testar_email(const Chamada& chamada);
  // Sends from the student's own mailbox; throws ErroPedido with the reason on any failure.
  void enviar_da_caixa_do_aluno(const Chamada& chamada, email::Mensagem mensagem);
  nlohmann::json resumo_ia(const Chamada& chamada);
  Arquivo exportar_pdf(const Chamada& chamada);
  documentos::DocumentoCaderno documento_do_caderno(const Chamada& chamada);

  void mostrar_pagina_compartilhada(const httplib::Request& req, httplib::Response& res);

  Armazenamento& armazenamento_;
  const ServicoIdentidade& identidade_;
  const Cofre& cofre_;
  email::Carteiro& carteiro_;
  std::string url_publica_;
  Relogio relogio_;
  Documentos documentos_;
  RespostasGuardadas listas_;
  std::vector<Rota> rotas_;
};

nlohmann::json json_caderno(const Caderno& caderno);
nlohmann::json json_pagina(const Pagina& pagina);

// Splits a search term into words at blanks and ASCII punctuation. Every word costs a lookup
// in the index, so only the first kMaximoPalavrasBusca count, each cut to
// kMaximoBytesPalavraBusca bytes (no word of a school text is longer).
inline constexpr std::size_t kMaximoPalavrasBusca = 8;
inline constexpr std::size_t kMaximoBytesPalavraBusca = 64;
std::vector<std::string> palavras_da_busca(const std::string& termo);

}  // namespace lumaris::servidor
