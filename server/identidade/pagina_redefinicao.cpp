// The password-reset page that the reset link opens.
#include <httplib.h>

#include <cstdio>
#include <iostream>

#include "comum/seguranca.h"
#include "comum/utilidades.h"
#include "identidade/respostas.h"
#include "identidade/senhas.h"
#include "identidade/servico_interno.h"

namespace lumaris::servidor {

using namespace identidade;

namespace {

// Seconds a reset code lives: one created at 1000 is stored with its expiry at 4600.
constexpr std::int64_t kValidadeCodigoS = 3600;
// One text for unknown, expired and spent codes, so the page does not tell which it was.
const std::string kLinkInvalido =
    "Este link de redefinição de senha não é válido ou já expirou. Peça um novo link na tela de "
    "entrada do Lumaris, em \u201cEsqueci minha senha\u201d.";

// What one page shows. `erro` changes only the styling and the accessibility attributes; whether
// the form appears depends on `codigo` alone.
struct Pagina {
  std::string titulo;
  std::string mensagem;
  bool erro = false;
  std::string codigo;  // shows the form when not empty
};

// Every value that varies goes through escapar_html, above all `codigo`, which comes from the
// request and lands inside an attribute. A new field has to be escaped the same way.
std::string html(const Pagina& p) {
  std::string corpo =
      "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" +
      escapar_html(p.titulo) +
      " - Lumaris</title>\n"
      "<style>body{font-family:sans-serif;font-size:1.25rem;max-width:32rem;margin:2rem auto;"
      "padding:0 1rem;line-height:1.5}input,button{font-size:inherit;padding:.5rem}"
      "input{width:100%;box-sizing:border-box}.erro{color:#b00020}</style>\n"
      "</head>\n<body>\n<main>\n<h1>" +
      escapar_html(p.titulo) + "</h1>\n";
  if (!p.mensagem.empty())
    corpo += std::string("<p ") + (p.erro ? "class=\"erro\" role=\"alert\"" : "role=\"status\"") + ">" +
             escapar_html(p.mensagem) + "</p>\n";
  // The hidden field carries the code to the POST, so the user can try again after a refused
  // password without reopening the link. `minlength` only guides the browser; tratar_redefinicao
  // counts the characters itself.
  if (!p.codigo.empty())
    corpo +=
        "<form method=\"post\" action=\"/redefinir-senha\">\n"
        "<input type=\"hidden\" name=\"oobCode\" value=\"" +
        escapar_html(p.codigo) +
        "\">\n"
        "<p><label for=\"novaSenha\">Nova senha</label><br>\n"
        "<input id=\"novaSenha\" name=\"novaSenha\" type=\"password\" autocomplete=\"new-password\" "
        "required minlength=\"6\" aria-describedby=\"regraSenha\"" +
        std::string(p.erro ? " aria-invalid=\"true\" autofocus" : "") +
        "></p>\n"
        "<p id=\"regraSenha\">Use pelo menos 6 caracteres.</p>\n"
        "<p><button type=\"submit\">Salvar nova senha</button></p>\n</form>\n";
  corpo += "</main>\n</body>\n</html>\n";
  return corpo;
}

void responder_pagina(httplib::Response& res, const Pagina& pagina, int status) {
  res.status = status;
  // The code travels in the address: keep it out of caches and Referer headers, and let
  // the page load nothing from elsewhere.
  res.set_header("Cache-Control", "no-store");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("X-Content-Type-Options", "nosniff");
  // Inline styles are allowed because the page carries its own style element. A script or an image
  // added to the page would be blocked until this policy changes.
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'; "
                 "base-uri 'none'");
  res.set_content(html(pagina), "text/html; charset=utf-8");
}

// A missing field reads as empty text, which the handler treats like an empty one.
std::string campo_formulario(const httplib::Request& req, const char* nome) {
  auto formulario = campos_formulario(req.body);
  auto it = formulario.find(nome);
  return it == formulario.end() ? std::string() : it->second;
}

}  // namespace

void ServicoIdentidade::Impl::enviar_codigo_redefinicao(const ContaIdentidade& conta) {
  std::string codigo = token_aleatorio(32);
  std::int64_t agora = agora_s();
  // Only the hash is stored; the code itself exists in the link alone. Storing comes before
  // sending, so a link that reaches the user already has its record.
  armazenamento->guardar_codigo_redefinicao(sha256_hex(codigo), conta.uid, agora + kValidadeCodigoS, agora);
  // Trailing slashes are dropped because the path below brings its own. An empty base leaves a
  // link that starts at the path.
  std::string base = config.url_publica;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const std::string link = base + "/redefinir-senha?oobCode=" + codigo;
  if (config.enviar_link_redefinicao) {
    config.enviar_link_redefinicao(conta.email, link);
    return;
  }
  // Without mail the link goes to the operator's console, and only while nobody but this
  // machine can reach the server.
  if (!config.escuta_loopback) return;
  // The line is built whole and written in one call, then flushed, so that it shows up at once
  // even when standard output is a buffered pipe.
  std::string linha = "reset link for " + conta.email + ": " + link + "\n";
  std::fwrite(linha.data(), 1, linha.size(), stdout);
  std::fflush(stdout);
}

void ServicoIdentidade::Impl::registrar_redefinicao(httplib::Server& servidor) {
  using Metodo = void (Impl::*)(const httplib::Request&, httplib::Response&);
  // Wraps a handler so that an exception becomes a page instead of leaving the route. The inner
  // lambda copies `metodo` and `this` because it outlives this function; the Impl must therefore
  // live as long as the server handles requests. The error page gets an empty code and so shows no
  // form.
  auto protegido = [this](Metodo metodo) {
    return [this, metodo](const httplib::Request& req, httplib::Response& res) {
      try {
        (this->*metodo)(req, res);
      } catch (const std::exception& e) {
        std::cerr << "identity: " << req.path << " failed: " << e.what() << std::endl;
        responder_pagina(res, {"Erro", "Algo deu errado. Tente novamente mais tarde.", true, ""}, 500);
      }
    };
  };
  servidor.Get("/redefinir-senha", protegido(&Impl::tratar_pagina_redefinicao));
  servidor.Post("/redefinir-senha", protegido(&Impl::tratar_redefinicao));
}

// Opening the link only looks the code up. It is spent when the new password is saved, so
// reloading the page does no harm.
void ServicoIdentidade::Impl::tratar_pagina_redefinicao(const httplib::Request& req, httplib::Response& res) {
  std::string codigo = req.get_param_value("oobCode");
  if (codigo.empty() || !armazenamento->conta_do_codigo(sha256_hex(codigo), agora_s())) {
    responder_pagina(res, {"Link inválido", kLinkInvalido, true, ""}, 400);
    return;
  }
  responder_pagina(res, {"Criar nova senha", "Digite a nova senha da sua conta do Lumaris.", false, codigo},
                   200);
}

void ServicoIdentidade::Impl::tratar_redefinicao(const httplib::Request& req, httplib::Response& res) {
  std::string codigo = campo_formulario(req, "oobCode");
  std::string senha = campo_formulario(req, "novaSenha");
  std::string hash_codigo = sha256_hex(codigo);
  // An empty code skips the database. This first check also comes before the hashing, so a bad
  // link does not cost a worker its time and memory.
  auto uid = codigo.empty() ? std::nullopt : armazenamento->conta_do_codigo(hash_codigo, agora_s());
  if (!uid) {
    responder_pagina(res, {"Link inválido", kLinkInvalido, true, ""}, 400);
    return;
  }
  // Counted in characters, not bytes, so accented letters count once each. The code goes back into
  // the page, which keeps the form usable.
  if (contar_caracteres(senha) < kTamanhoMinimoSenha) {
    responder_pagina(res, {"Criar nova senha", "A senha precisa ter pelo menos 6 caracteres.", true, codigo},
                     400);
    return;
  }
  // Hashing is slow, so it is finished before the storage call that spends the code.
  std::string hash;
  try {
    hash = senhas.gerar_hash(senha);
  } catch (const SenhasIndisponiveis&) {
    // The code has not been spent yet, so the same form can be sent again once a worker is free.
    responder_pagina(
        res, {"Criar nova senha", "Muitas tentativas. Aguarde um instante e tente de novo.", true, codigo},
        503);
    return;
  }
  // The code is checked again, and spent, in the same transaction that sets the password.
  if (!armazenamento->redefinir_senha(hash_codigo, agora_s(), hash)) {
    responder_pagina(res, {"Link inválido", kLinkInvalido, true, ""}, 400);
    return;
  }
  // Earlier failures would otherwise keep blocking the account despite the new password. The
  // limiter's key is the e-mail, while the code leads only to a uid, hence the extra lookup.
  // Failures counted by address stay.
  if (auto conta = armazenamento->conta_por_uid(*uid)) falhas_por_conta->esquecer(conta->email);
  responder_pagina(res,
                   {"Senha alterada",
                    "Sua senha foi alterada. Você já pode entrar no Lumaris com a nova senha.", false, ""},
                   200);
}

}  // namespace lumaris::servidor
