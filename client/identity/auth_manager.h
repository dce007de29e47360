// The session manager: who the student is, the ID token kept fresh, and the saved login.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "backend/configuracao.h"

namespace lumaris {

class ClienteHttp;

// An identity failure whose message is already in the student's words.
class ErroAutenticacao : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GerenciadorAutenticacao {
 public:
  // Empty state and the built-in settings; touches neither the file nor the network.
  GerenciadorAutenticacao();
  ~GerenciadorAutenticacao();
  GerenciadorAutenticacao(const GerenciadorAutenticacao&) = delete;
  GerenciadorAutenticacao& operator=(const GerenciadorAutenticacao&) = delete;

  // Called once at start-up (and by tests) before any other operation.
  void configurar(const Configuracao& configuracao, const std::filesystem::path& caminho_sessao);
  std::shared_ptr<const Configuracao> configuracao() const;

  bool carregar_sessao_salva();
  void criar_conta(const std::string& nome, const std::string& email, const std::string& senha);
  void entrar(const std::string& email, const std::string& senha);
  void recuperar_senha(const std::string& email);
  void sair();
  std::string obter_token_valido();

  std::string nome() const;

 private:
  struct Estado;
  std::unique_ptr<Estado> estado_;
};

// The one process-wide session manager.
extern GerenciadorAutenticacao auth;

}  // namespace lumaris
