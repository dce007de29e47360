// The student's settings and share links.
#include <chrono>
#include <iostream>

#include "backend/api.h"
#include "backend/pagina_compartilhada.h"
#include "comum/seguranca.h"

namespace lumaris::servidor {

namespace {

// Reads and saves the student's settings, and creates, revokes and opens share links. A link's
// token leaves the server once, in the answer of gerar_link; storage gets its SHA-256, so revoking
// and opening hash the received token again to find the row. The settings and link calls need a
// signed-in student, while mostrar_pagina_compartilhada works from the token alone and answers in
// HTML.
constexpr auto kValidadeLink = std::chrono::days(30);

// Whole seconds since the epoch, fractions dropped. Both the expiry in gerar_link and the current
// time in mostrar_pagina_compartilhada pass through here, so the two stay comparable.
std::int64_t segundos(std::chrono::system_clock::time_point instante) {
  return std::chrono::duration_cast<std::chrono::seconds>(instante.time_since_epoch()).count();
}

}  // namespace

nlohmann::json ApiOrvane::obter_configuracoes(const Chamada& chamada) {
  // A student who has saved nothing yet has no account row; the form then shows the name from the
  // sign-in and empty fields.
  auto conta =
      armazenamento_.obter_conta(chamada.usuario.uid).value_or(Conta{chamada.usuario.nome, "", "", ""});
  // The app password itself never leaves the server.
  return {{"configuracoes",
           {{"nomeAluno", conta.nome_aluno},
            {"emailProfessorPadrao", conta.email_professor_padrao},
            {"emailRemetente", conta.email_remetente},
            {"temChaveApp", !conta.chave_app_cifrada.empty()}}}};
}

nlohmann::json ApiOrvane::salvar_configuracoes(const Chamada& chamada) {
  const auto& p = chamada.parametros;
  // One member is enough to select its group, and the group then reads both of its members. The
  // groups are independent, so a request may carry either or both.
  bool perfil = p.tem("nomeAluno") || p.tem("emailProfessorPadrao");
  bool email = p.tem("emailRemetente") || p.tem("chaveApp");
  if (!perfil && !email)
    throw ErroPedido(400, "Envie nomeAluno e emailProfessorPadrao, ou emailRemetente e chaveApp.");
  AlteracaoConta alteracao;
  if (perfil) {
    alteracao.nome_aluno = p.texto("nomeAluno", limites::kNomeAluno);
    alteracao.email_professor_padrao = p.texto("emailProfessorPadrao", limites::kEmailProfessor);
  }
  if (email) {
    alteracao.email_remetente = p.texto("emailRemetente", limites::kEmailRemetente);
    const auto& chave = p.texto("chaveApp", limites::kChaveApp);
    // An empty chaveApp leaves the field unset, so the sender address can be saved without typing
    // the password again.
    if (!chave.empty()) alteracao.chave_app_cifrada = cofre_.cifrar(chave);
  }
  // Written once, after both groups have been read and the password encrypted, so a request
  // refused above changes nothing.
  armazenamento_.alterar_conta(chamada.usuario.uid, chamada.usuario.nome, alteracao);
  return nlohmann::json::object();
}

nlohmann::json ApiOrvane::gerar_link(const Chamada& chamada) {
  auto caderno_id = chamada.parametros.texto("cadernoId");
  // Only the hash is kept, so the database alone cannot open any link.
  auto token = token_aleatorio(32);
  // The expiry is an absolute time: now plus 30 × 86,400 = 2,592,000 seconds.
  if (!armazenamento_.criar_link(chamada.usuario.uid, caderno_id, sha256_hex(token),
                                 segundos(relogio_() + kValidadeLink)))
    throw ErroPedido(404, mensagens::kCadernoNaoEncontrado);
  return {{"token", token}, {"url", url_publica_ + "/c/" + token}};
}

nlohmann::json ApiOrvane::revogar_link(const Chamada& chamada) {
  if (!armazenamento_.revogar_link(chamada.usuario.uid, sha256_hex(chamada.parametros.texto("token"))))
    throw ErroPedido(404, mensagens::kLinkNaoEncontrado);
  return nlohmann::json::object();
}

void ApiOrvane::mostrar_pagina_compartilhada(const httplib::Request& req, httplib::Response& res) {
  // Cache-Control: no-store and the other protective headers are set before routing
  // (Aplicacao::admitir), so no cache keeps a copy after a revocation.
  try {
    // Group 1 of the route's pattern holds the token; the size check covers a match without
    // groups.
    const std::string token = req.matches.size() > 1 ? req.matches[1].str() : std::string();
    auto compartilhado =
        token.empty() ? std::nullopt : armazenamento_.abrir_link(sha256_hex(token), segundos(relogio_()));
    // Whatever the reason no notebook came back, the visitor sees the same page.
    if (!compartilhado) {
      res.status = 404;
      res.set_content(html_link_indisponivel(), "text/html; charset=utf-8");
      return;
    }
    res.status = 200;
    res.set_content(html_caderno_compartilhado(*compartilhado), "text/html; charset=utf-8");
  } catch (const std::exception& erro) {
    // Caught here because the server's general exception handler would answer a browser with the
    // JSON envelope. The path is logged without its token, which would open the notebook.
    std::cerr << "error in GET /c/…: " << erro.what() << std::endl;
    res.status = 500;
    res.set_content(html_falha_interna(), "text/html; charset=utf-8");
  }
}

}  // namespace lumaris::servidor
