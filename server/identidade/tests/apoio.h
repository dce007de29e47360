// What the identity tests share: the routes served in-process on a free loopback port, the
// identity database on the engine the run is for, a clock the tests move by hand, and
// JSON/form requests.
#pragma once

#include <httplib.h>

#include <lumaris_teste/postgres_local.h>
#include <lumaris_teste/servidor_local.h>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "comum/banco_dados.h"
#include "comum/postgres.h"
#include "comum/seguranca.h"
#include "identidade/armazenamento.h"
#include "identidade/identidade.h"

namespace lumaris::servidor::teste_identidade {

using nlohmann::json;

// Stands still at a whole second unless a test moves it, so that expiry checks to the
// second do not depend on how long the test took.
class RelogioTeste {
 public:
  std::chrono::system_clock::time_point agora() const {
    return base_ + std::chrono::seconds(deslocamento_s_.load());
  }
  void avancar(std::chrono::seconds s) { deslocamento_s_ += s.count(); }
  std::int64_t agora_s() const {
    return std::chrono::duration_cast<std::chrono::seconds>(agora().time_since_epoch()).count();
  }
  std::function<std::chrono::system_clock::time_point()> funcao() {
    return [this] { return agora(); };
  }

 private:
  const std::chrono::system_clock::time_point base_ =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  std::atomic<std::int64_t> deslocamento_s_{0};
};

inline std::string ler_arquivo(const std::filesystem::path& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// With LUMARIS_TESTE_BANCO=postgresql (the suites' second run) a database of its own on the
// test cluster; nothing otherwise, and the identity stays in the data folder's SQLite file.
inline std::optional<ConfigPostgres> banco_de_teste() {
  if (!lumaris::teste::teste_em_postgres()) return std::nullopt;
  return lumaris::teste::banco_postgres_novo();
}

inline std::unique_ptr<PoolPostgres> pool_de(const std::optional<ConfigPostgres>& banco) {
  return banco ? std::make_unique<PoolPostgres>(*banco) : nullptr;
}

// The identity database of one data folder, on the engine of the run: the SQLite file in the
// folder, or a fresh PostgreSQL database reached through a pool of its own.
class BancoEmTeste {
 public:
  explicit BancoEmTeste(std::filesystem::path pasta) : pasta_(std::move(pasta)) {}

  // What ConfigIdentidade::postgres takes: null on SQLite.
  PoolPostgres* pool() const { return pool_.get(); }

  std::unique_ptr<identidade::ArmazenamentoIdentidade> abrir() const {
    return pool_ ? identidade::abrir_armazenamento_postgres(*pool_)
                 : identidade::abrir_armazenamento_sqlite(pasta_ / "identidade.db");
  }

  // The first column of the first row of `sql`, which takes no parameters.
  std::int64_t inteiro(const std::string& sql) const {
    if (pool_) {
      auto conexao = pool_->emprestar();
      auto consulta = conexao->preparar(sql);
      if (!consulta.proxima_linha()) throw std::runtime_error("no row: " + sql);
      return consulta.inteiro(0);
    }
    BancoDados banco(pasta_ / "identidade.db");
    auto consulta = banco.preparar(sql);
    if (!consulta.proxima_linha()) throw std::runtime_error("no row: " + sql);
    return consulta.inteiro(0);
  }

  // Everything the database holds, to search for what must never be stored in clear: on
  // SQLite the bytes of the file and its journal (freed pages included); on PostgreSQL every
  // column of every row of every table in it, each value as text. Empty when nothing was
  // ever stored.
  std::string conteudo() const {
    std::string tudo;
    if (pool_) {
      auto conexao = pool_->emprestar();
      std::vector<std::string> tabelas;
      auto lista = conexao->preparar(
          "SELECT quote_ident(table_schema) || '.' || quote_ident(table_name) FROM information_schema.tables "
          "WHERE table_type = 'BASE TABLE' AND table_schema NOT IN ('pg_catalog', 'information_schema')");
      while (lista.proxima_linha()) tabelas.push_back(lista.texto(0));
      // The names come from the catalogue, quoted by it.
      for (const auto& tabela : tabelas) {
        auto valores = conexao->preparar("SELECT v.value FROM " + tabela +
                                         " t, jsonb_each_text(to_jsonb(t)) v WHERE v.value IS NOT NULL");
        while (valores.proxima_linha()) tudo += valores.texto(0) + "\n";
      }
      return tudo;
    }
    if (!std::filesystem::exists(pasta_)) return tudo;
    for (const auto& entrada : std::filesystem::directory_iterator(pasta_))
      if (entrada.path().filename().string().rfind("identidade.db", 0) == 0)
        tudo += ler_arquivo(entrada.path());
    return tudo;
  }

 private:
  std::filesystem::path pasta_;
  std::optional<ConfigPostgres> banco_ = banco_de_teste();
  std::unique_ptr<PoolPostgres> pool_ = pool_de(banco_);
};

struct Resposta {
  int status = 0;
  json corpo;  // discarded when the body is not JSON
  std::string bruto;
  httplib::Headers cabecalhos;

  // The code part of a Firebase error message ("WEAK_PASSWORD : ..." gives "WEAK_PASSWORD").
  std::string codigo_erro() const {
    if (!corpo.is_object() || !corpo.contains("error")) return {};
    std::string mensagem = corpo["error"].value("message", "");
    return mensagem.substr(0, mensagem.find(" :"));
  }
};

// An httplib server on 127.0.0.1:0 running in its own thread; stopped on destruction.
class ServidorHttp {
 public:
  ServidorHttp() {
    porta_ = servidor_.bind_to_any_port("127.0.0.1");
    if (porta_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { servidor_.listen_after_bind(); });
    // stop() before the loop has started would be lost, so wait for it (bounded).
    for (int i = 0; i < 5000 && !servidor_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~ServidorHttp() {
    servidor_.stop();
    thread_.join();
  }
  ServidorHttp(const ServidorHttp&) = delete;
  ServidorHttp& operator=(const ServidorHttp&) = delete;

  httplib::Server& servidor() { return servidor_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(porta_); }

 private:
  httplib::Server servidor_;
  int porta_ = 0;
  std::thread thread_;
};

inline Resposta converter(const httplib::Result& r) {
  if (!r) throw std::runtime_error("request failed: " + httplib::to_string(r.error()));
  return {r->status, json::parse(r->body, nullptr, false), r->body, r->headers};
}

// Sends requests to a base address such as "http://127.0.0.1:1234" or the emulator's
// "<url>/identitytoolkit.googleapis.com".
class Cliente {
 public:
  Cliente(std::string origem, std::string prefixo = "") : cliente_(origem), prefixo_(std::move(prefixo)) {
    cliente_.set_connection_timeout(10);
    cliente_.set_read_timeout(30);
  }

  Resposta post_json(const std::string& caminho, const json& corpo,
                     const std::string& consulta = "?key=lumaris-local") {
    return converter(cliente_.Post(prefixo_ + caminho + consulta, corpo.dump(), "application/json"));
  }
  Resposta post_bruto(const std::string& caminho, const std::string& corpo, const std::string& tipo,
                      const std::string& consulta = "?key=lumaris-local") {
    return converter(cliente_.Post(prefixo_ + caminho + consulta, corpo, tipo));
  }
  Resposta post_form(const std::string& caminho, const httplib::Params& campos,
                     const std::string& consulta = "?key=lumaris-local") {
    return converter(cliente_.Post(prefixo_ + caminho + consulta,
                                   httplib::detail::params_to_query_str(campos),
                                   "application/x-www-form-urlencoded"));
  }
  Resposta get(const std::string& caminho) { return converter(cliente_.Get(prefixo_ + caminho)); }

 private:
  httplib::Client cliente_;
  std::string prefixo_;
};

// The identity service with its routes on a loopback server, data in a temporary folder, and
// the database on the run's engine unless `config.postgres` names one.
class IdentidadeEmTeste {
 public:
  explicit IdentidadeEmTeste(ConfigIdentidade config = {}) {
    if (config.pasta_dados.empty()) config.pasta_dados = pasta_.caminho();
    if (!config.relogio) config.relogio = relogio_.funcao();
    if (config.url_publica.empty()) config.url_publica = http_.url();
    pasta_dados_ = config.pasta_dados;
    if (!config.postgres) {
      banco_.emplace(pasta_dados_);
      config.postgres = banco_->pool();
    }
    servico_ = std::make_unique<ServicoIdentidade>(std::move(config));
    servico_->registrar_rotas(http_.servidor());
  }

  ServicoIdentidade& servico() { return *servico_; }
  RelogioTeste& relogio() { return relogio_; }
  const std::filesystem::path& pasta_dados() const { return pasta_dados_; }
  // The database this instance made for itself (not when the test gave it a pool).
  const BancoEmTeste& banco() const { return *banco_; }
  std::string url() const { return http_.url(); }
  Cliente cliente() const { return Cliente(http_.url()); }

 private:
  lumaris::teste::PastaTemporaria pasta_;
  std::filesystem::path pasta_dados_;
  RelogioTeste relogio_;
  std::optional<BancoEmTeste> banco_;  // before the service, which uses its pool
  std::unique_ptr<ServicoIdentidade> servico_;
  // Declared last so that it stops, and no handler runs, before the service goes away.
  ServidorHttp http_;
};

inline json cadastro(const std::string& email, const std::string& senha) {
  return {{"email", email}, {"password", senha}, {"returnSecureToken", true}};
}

// Part `indice` (0 header, 1 payload) of a compact JWT, as JSON.
inline json parte_jwt(const std::string& token, int indice) {
  std::size_t inicio = 0;
  for (int i = 0; i < indice; ++i) inicio = token.find('.', inicio) + 1;
  auto bruto = base64url_decodificar(token.substr(inicio, token.find('.', inicio) - inicio));
  return bruto ? json::parse(*bruto, nullptr, false) : json();
}
inline json cabecalho_jwt(const std::string& token) { return parte_jwt(token, 0); }
inline json carga_jwt(const std::string& token) { return parte_jwt(token, 1); }

}  // namespace lumaris::servidor::teste_identidade
