// The parts of ServicoIdentidade shared by its source files.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comum/cofre.h"
#include "identidade/armazenamento.h"
#include "identidade/certificados_google.h"
#include "identidade/chaveiro.h"
#include "identidade/identidade.h"
#include "identidade/limitador_tentativas.h"
#include "identidade/senhas.h"
#include "identidade/tokens_verificados.h"

namespace lumaris::servidor {

struct ServicoIdentidade::Impl {
  explicit Impl(ConfigIdentidade config);

  std::int64_t agora_s() const;
  std::optional<UsuarioAutenticado> verificar(std::string_view id_token) const;
  // The signature and the claims, without the revocation check; valido_ate is the token's exp.
  std::optional<identidade::TokensVerificados::Verificado> verificar_assinatura(std::string_view id_token,
                                                                                std::int64_t agora) const;

  // Issued at `agora` (Unix seconds); `auth_time` is when the password was last presented.
  // `google_sub`, when given, marks a Google sign-in in the token's `firebase` claim.
  std::string emitir_id_token(const identidade::ContaIdentidade& conta, std::int64_t auth_time,
                              std::int64_t agora, const std::string& google_sub = {}) const;
  // A new refresh token for the account, stored as its hash; gives the clear value.
  std::string emitir_refresh(const std::string& uid, std::int64_t auth_time);

  // Makes a single-use reset code valid for an hour and hands out its link.
  void enviar_codigo_redefinicao(const identidade::ContaIdentidade& conta);

  void registrar_contas(httplib::Server& servidor);
  void registrar_chaves(httplib::Server& servidor);
  void registrar_redefinicao(httplib::Server& servidor);

  // The account routes: each handler gives the reply's body or throws ErroIdentidade, and
  // atender() turns both into the answer, with the one catch for everything else.
  using AcaoConta = nlohmann::json (Impl::*)(const httplib::Request&);
  struct RotaConta {
    const char* caminho;
    AcaoConta acao;
    // Only JSON, which a page on another site cannot send without asking first (CORS
    // preflight, never granted here); the token refresh also takes a form, as Firebase's does.
    bool aceita_formulario = false;
  };
  void atender(const RotaConta& rota, const httplib::Request& req, httplib::Response& res);
  nlohmann::json tratar_cadastro(const httplib::Request& req);
  nlohmann::json tratar_entrada(const httplib::Request& req);
  nlohmann::json tratar_atualizacao(const httplib::Request& req);
  nlohmann::json tratar_envio_codigo(const httplib::Request& req);
  nlohmann::json tratar_renovacao(const httplib::Request& req);
  nlohmann::json tratar_entrada_idp(const httplib::Request& req);  // entrada_google.cpp
  void tratar_pagina_redefinicao(const httplib::Request& req, httplib::Response& res);
  void tratar_redefinicao(const httplib::Request& req, httplib::Response& res);

  const std::vector<RotaConta> rotas_contas_ = {
      {"/v1/accounts:signUp", &Impl::tratar_cadastro},
      {"/v1/accounts:signInWithPassword", &Impl::tratar_entrada},
      {"/v1/accounts:signInWithIdp", &Impl::tratar_entrada_idp},
      {"/v1/accounts:update", &Impl::tratar_atualizacao},
      {"/v1/accounts:sendOobCode", &Impl::tratar_envio_codigo},
      {"/v1/token", &Impl::tratar_renovacao, true},
  };

  ConfigIdentidade config;
  std::function<std::chrono::system_clock::time_point()> relogio;
  // Only for the "lumaris" source: this server keeps the accounts and signs the tokens.
  std::unique_ptr<identidade::ArmazenamentoIdentidade> armazenamento;
  std::unique_ptr<Cofre> cofre;
  std::unique_ptr<identidade::Chaveiro> chaveiro;
  // Google's sign-in key set, for the ID tokens signInWithIdp takes.
  std::unique_ptr<identidade::CertificadosGoogle> chaves_google;
  // Only for the "firebase" source.
  std::unique_ptr<identidade::CertificadosGoogle> certificados;
  // Tokens already verified, so that a client's every request does not pay the RSA check again.
  mutable identidade::TokensVerificados verificados;

  // Counted in the database, so that the limits hold across every instance on it.
  std::optional<identidade::LimitadorTentativas> falhas_por_conta;
  std::optional<identidade::LimitadorTentativas> falhas_por_endereco;
  // Accounts that signed in from an address ("e-mail address" keys) within 30 days: such a
  // device is not shut out by the blocks above, which a stranger can set off, but only by
  // failures of its own (falhas_por_dispositivo).
  std::optional<identidade::LimitadorTentativas> entradas_recentes;
  std::optional<identidade::LimitadorTentativas> falhas_por_dispositivo;
  // Each sign-up costs a 64 MiB hash.
  std::optional<identidade::LimitadorTentativas> cadastros_por_endereco;
  // Checked against when the e-mail is unknown, so both cases take the same time.
  std::string hash_ficticio;
  identidade::PoolSenhas senhas{
      config.trabalhadores_senha ? config.trabalhadores_senha
                                 : std::max(1u, std::thread::hardware_concurrency()),
      config.fila_senhas, std::chrono::seconds(30), identidade::ajudante_senhas_padrao()};
};

}  // namespace lumaris::servidor
