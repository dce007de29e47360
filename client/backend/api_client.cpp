#include "backend/api_client.h"

#include "backend/configuracao.h"

namespace lumaris {

namespace {

std::string endereco(const std::string& base_url, const std::string& caminho, const Parametros& params) {
  std::string url = base_url + "/" + caminho;
  if (!params.empty()) {
    url += '?';
    url += codificar_formulario(params);
  }
  return url;
}

Json tratar_resposta(const Resposta& resposta) {
  Json dados = Json::object();
  if (!resposta.corpo.empty()) {
    dados = Json::parse(resposta.corpo, nullptr, false);
    if (dados.is_discarded()) throw ErroApi("O servidor respondeu algo inesperado.");
  }
  const bool objeto = dados.is_object();
  const bool recusada = objeto && dados.contains("sucesso") && dados["sucesso"] == false;
  if (resposta.status >= 400 || recusada) {
    // An `erro` that is not a text is not a message meant for the student.
    if (objeto && dados.contains("erro") && dados["erro"].is_string()) {
      throw ErroApi(dados["erro"].get<std::string>());
    }
    throw ErroApi("Erro inesperado (código " + std::to_string(resposta.status) + ").");
  }
  // Every endpoint answers with an object; anything else is not an answer we can read.
  if (!objeto) throw ErroApi("O servidor respondeu algo inesperado.");
  return dados;
}

}  // namespace

ClienteApi::ClienteApi(const Configuracao& configuracao, FonteToken fonte_token, const PrazosApi& prazos)
    : base_url_(configuracao.BASE_URL),
      ca_file_(configuracao.CA_FILE),
      fonte_token_(std::move(fonte_token)),
      prazos_(prazos) {}

Cabecalhos ClienteApi::_cabecalhos(bool exige_login) const {
  // The User-Agent comes from the HTTP layer, like every other request's.
  Cabecalhos cabecalhos;
  if (exige_login) cabecalhos.emplace_back("Authorization", "Bearer " + fonte_token_());
  return cabecalhos;
}

// Getting the token and the request form one step: a transport failure of either reaches the
// student as "Falha de conexão"; any other failure of the token source passes through untouched.
Resposta ClienteApi::_enviar(Requisicao requisicao, bool exige_login) const {
  try {
    Cabecalhos cabecalhos = _cabecalhos(exige_login);
    requisicao.cabecalhos.insert(requisicao.cabecalhos.begin(), cabecalhos.begin(), cabecalhos.end());
    return enviar_avulsa(requisicao, ca_file_);
  } catch (const ErroTransporte& e) {
    throw ErroApi(std::string("Falha de conexão: ") + e.what());
  }
}

Json ClienteApi::get(const std::string& caminho, const Parametros& params, bool exige_login) const {
  Requisicao requisicao{endereco(base_url_, caminho, params), {}, std::nullopt, prazos_.get};
  return tratar_resposta(_enviar(std::move(requisicao), exige_login));
}

Json ClienteApi::post(const std::string& caminho, const Json& corpo, bool exige_login) const {
  const Json& enviado = corpo.empty() ? Json::object() : corpo;
  // Text that is not valid UTF-8 is sent with replacement characters rather than not at all.
  std::string texto = enviado.dump(-1, ' ', false, Json::error_handler_t::replace);
  Requisicao requisicao{endereco(base_url_, caminho, {}),
                        {{"Content-Type", "application/json"}},
                        std::move(texto),
                        prazos_.post};
  return tratar_resposta(_enviar(std::move(requisicao), exige_login));
}

std::string ClienteApi::get_binario(const std::string& caminho, const Parametros& params) const {
  Requisicao requisicao{endereco(base_url_, caminho, params), {}, std::nullopt, prazos_.download};
  Resposta resposta = _enviar(std::move(requisicao), true);
  if (resposta.status != 200) {
    throw ErroApi("Não foi possível baixar o arquivo (código " + std::to_string(resposta.status) + ").");
  }
  return std::move(resposta.corpo);
}

}  // namespace lumaris
