// Helpers for the server's HTTP tests: students signed up through the server's own identity
// routes, and calls to /orvane/api that give back the status and the parsed JSON.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>

namespace lumaris::teste {

struct Resposta {
  int status = 0;
  nlohmann::json corpo;  // null when the body was not JSON
  std::string texto;
  std::string tipo;  // Content-Type
};

inline Resposta resposta_de(const httplib::Result& resultado) {
  Resposta r;
  if (!resultado) {
    ADD_FAILURE() << "no answer: " << httplib::to_string(resultado.error());
    return r;
  }
  r.status = resultado->status;
  r.texto = resultado->body;
  r.tipo = resultado->get_header_value("Content-Type");
  r.corpo = nlohmann::json::parse(r.texto, nullptr, false);
  if (r.corpo.is_discarded()) r.corpo = nullptr;
  return r;
}

// A student of one server: signs up on construction and sends every call with the ID token.
class Aluno {
 public:
  Aluno(const std::string& url, const std::string& email, const std::string& nome = "") : email_(email) {
    apontar_para(url);
    auto cadastro = resposta_de(
        cliente_->Post("/v1/accounts:signUp?key=lumaris-local", credenciais(), "application/json"));
    if (cadastro.status != 200) throw std::runtime_error("sign-up failed: " + cadastro.texto);
    token_ = cadastro.corpo.value("idToken", "");
    uid_ = cadastro.corpo.value("localId", "");
    if (!nome.empty()) {
      nlohmann::json alteracao = {{"idToken", token_}, {"displayName", nome}, {"returnSecureToken", true}};
      resposta_de(
          cliente_->Post("/v1/accounts:update?key=lumaris-local", alteracao.dump(), "application/json"));
      entrar_de_novo();
    }
  }

  // A fresh ID token by password, e.g. after the name changed or the clock moved on.
  void entrar_de_novo() {
    auto entrada = resposta_de(cliente_->Post("/v1/accounts:signInWithPassword?key=lumaris-local",
                                              credenciais(), "application/json"));
    if (entrada.status != 200) throw std::runtime_error("sign-in failed: " + entrada.texto);
    token_ = entrada.corpo.value("idToken", "");
  }

  // The same student with a connection of its own, for another thread.
  Aluno copia() const {
    Aluno outro(*this, url_);
    return outro;
  }

  // The same student (and token) talking to another server process on the same data folder.
  void apontar_para(const std::string& url) {
    url_ = url;
    cliente_ = std::make_unique<httplib::Client>(url);
    cliente_->set_connection_timeout(10);
    cliente_->set_read_timeout(30);
  }

  Resposta get(const std::string& caminho, const httplib::Params& params = {}) {
    httplib::Headers cabecalhos = {{"Authorization", "Bearer " + token_}};
    return resposta_de(cliente_->Get(("/orvane/api/" + caminho).c_str(), params, cabecalhos));
  }

  Resposta post(const std::string& caminho, const nlohmann::json& corpo = nlohmann::json::object()) {
    return post_texto(caminho, corpo.dump());
  }

  Resposta post_texto(const std::string& caminho, const std::string& corpo) {
    httplib::Headers cabecalhos = {{"Authorization", "Bearer " + token_}};
    return resposta_de(
        cliente_->Post(("/orvane/api/" + caminho).c_str(), cabecalhos, corpo, "application/json"));
  }

  // Creates a notebook and gives back its id; fails the test when the server refuses.
  std::string criar_caderno(const std::string& nome, const std::string& materia = "",
                            const std::string& professor = "") {
    auto r = post("cadernos/criar.php", {{"nome", nome}, {"materia", materia}, {"professor", professor}});
    EXPECT_EQ(r.status, 200) << r.texto;
    return r.corpo.is_object() ? r.corpo["caderno"].value("id", "") : "";
  }

  std::string criar_pagina(const std::string& caderno_id, const std::string& titulo,
                           const std::string& tipo = "nota", const std::string& data_entrega = "",
                           const std::string& conteudo = "") {
    auto r = post("paginas/criar.php", {{"cadernoId", caderno_id},
                                        {"titulo", titulo},
                                        {"conteudo", conteudo},
                                        {"tipo", tipo},
                                        {"dataEntrega", data_entrega}});
    EXPECT_EQ(r.status, 200) << r.texto;
    return r.corpo.is_object() ? r.corpo["pagina"].value("id", "") : "";
  }

  const std::string& token() const { return token_; }
  const std::string& uid() const { return uid_; }
  httplib::Client& cliente() { return *cliente_; }

 private:
  std::string credenciais() const {
    return nlohmann::json{{"email", email_}, {"password", "senha-forte-123"}, {"returnSecureToken", true}}
        .dump();
  }

  Aluno(const Aluno& outro, const std::string& url)
      : email_(outro.email_), token_(outro.token_), uid_(outro.uid_) {
    apontar_para(url);
  }

  std::string email_;
  std::string url_;
  std::unique_ptr<httplib::Client> cliente_;
  std::string token_;
  std::string uid_;
};

// A failure answer as the client expects it: the status, and the envelope with the message.
inline void espera_erro(const Resposta& r, int status, const std::string& mensagem = "") {
  EXPECT_EQ(r.status, status) << r.texto;
  ASSERT_TRUE(r.corpo.is_object()) << r.texto;
  EXPECT_EQ(r.corpo.value("sucesso", true), false) << r.texto;
  ASSERT_TRUE(r.corpo.contains("erro") && r.corpo["erro"].is_string()) << r.texto;
  if (!mensagem.empty()) {
    EXPECT_EQ(r.corpo["erro"], mensagem);
  }
}

inline void espera_sucesso(const Resposta& r) {
  EXPECT_EQ(r.status, 200) << r.texto;
  ASSERT_TRUE(r.corpo.is_object()) << r.texto;
  EXPECT_EQ(r.corpo.value("sucesso", false), true) << r.texto;
}

}  // namespace lumaris::teste

#include <lumaris_teste/servidor_local.h>
#include <fstream>

#include "comum/banco_dados.h"
#include "comum/postgres.h"
#ifdef LUMARIS_TESTE_DISTRITO
#include "distrito.h"
#endif

namespace lumaris::teste {

// Runs `sql` ($1 is `parametro`) on the notebooks database of the server whose data folder is
// `pasta` (its SQLite file, or the PostgreSQL database its test settings name) and gives the
// first column of the first row; empty when there is none.
inline std::string consultar_banco(const std::filesystem::path& pasta, const std::string& sql,
                                   const std::string& parametro) {
  if (teste_em_postgres()) {
    auto ajustes = nlohmann::json::parse(std::ifstream(pasta / "banco-teste.json"));
    servidor::ConfigPostgres config;
    config.url = ajustes["DATABASE_URL"];
    config.senha = servidor::ler_arquivo_senha(ajustes["DATABASE_PASSWORD_FILE"].get<std::string>());
    servidor::ConexaoPostgres banco(config);
    auto consulta = banco.preparar(sql);
    consulta.com(parametro);
    return consulta.proxima_linha() ? consulta.texto(0) : "";
  }
  servidor::BancoDados banco(pasta / "cadernos.db");
  auto consulta = banco.preparar(sql);
  consulta.com(parametro);
  return consulta.proxima_linha() ? consulta.texto(0) : "";
}

#ifdef LUMARIS_TESTE_DISTRITO
// teste_servidor_distrito runs the same suites through nginx in front of several instances.
using ServidorDaSuite = Distrito;
#else
using ServidorDaSuite = ServidorLocal;
#endif

// One server for the whole suite; every test signs up students of its own.
class TesteComServidor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { servidor_ = std::make_unique<ServidorDaSuite>(); }
  static void TearDownTestSuite() { servidor_.reset(); }

  static std::string url() { return servidor_->url(); }
  static ServidorDaSuite& servidor() { return *servidor_; }
  static std::string email_novo() {
    static int contador = 0;
    return "aluno" + std::to_string(++contador) + "@escola.test";
  }
  static Aluno novo_aluno(const std::string& nome = "") { return Aluno(url(), email_novo(), nome); }

 private:
  static inline std::unique_ptr<ServidorDaSuite> servidor_;
};

}  // namespace lumaris::teste
