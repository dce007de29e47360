// Share links: the page a link opens, revocation, expiry and the page for a dead link.
#include <atomic>
#include <fstream>
#include <thread>

#include "apoio.h"
#include "backend/aplicacao.h"

namespace lumaris::teste {
namespace {

using nlohmann::json;

bool contem(const std::string& texto, const std::string& parte) {
  return texto.find(parte) != std::string::npos;
}

Resposta abrir(Aluno& aluno, const std::string& url_link) {
  auto caminho = url_link.substr(url_link.find("/c/"));
  return resposta_de(aluno.cliente().Get(caminho.c_str()));
}

// A dead link still answers with a whole HTML page in Portuguese, not an API error, because
// whoever opens it is looking at a browser.
void espera_link_morto(const Resposta& r) {
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.tipo, "text/html; charset=utf-8");
  EXPECT_TRUE(contem(r.texto, "<html lang=\"pt-BR\">"));
  EXPECT_TRUE(contem(r.texto, "Link não encontrado")) << r.texto;
}

TEST(Compartilhar, PaginaDoLinkMostraOCadernoEscapadoELegivel) {
  PastaTemporaria pasta;
  auto config = pasta.caminho() / "config.json";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the server starts and reads it. The address ends in a slash, and the expected URL
  // further down has exactly one slash before "c/".
  std::ofstream(config) << R"({"PUBLIC_URL": "https://cadernos.exemplo.test/lumaris/"})";
  ServidorLocal servidor({"--config", config.string()});
  Aluno aluno(servidor.url(), "link@escola.test");

  auto caderno = aluno.criar_caderno("<script>alert(1)</script> & \"aspas\"", "Matéria 'x'", "Prof. <b>");
  auto feita =
      aluno.criar_pagina(caderno, "Lista <1>", "tarefa", "2025-03-05", "Resolver a & b\n<img src=x>");
  aluno.criar_pagina(caderno, "Pendente", "tarefa", "semana que vem");
  aluno.criar_pagina(caderno, "Anotação", "nota");
  // Only this task is completed, so one page shows both the done and the pending wording.
  espera_sucesso(aluno.post("paginas/concluir.php", {{"paginaId", feita}, {"concluida", true}}));

  auto gerado = aluno.post("compartilhar/gerar.php", {{"cadernoId", caderno}});
  espera_sucesso(gerado);
  const std::string token = gerado.corpo["token"];
  // 256 random bits in base64url; the address is the public one, not the listening one.
  EXPECT_GE(token.size(), 22u);
  // The token goes into the path unescaped, so nothing outside the URL-safe alphabet may appear,
  // not even "=" padding.
  EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(gerado.corpo["url"], "https://cadernos.exemplo.test/lumaris/c/" + token);

  auto pagina = abrir(aluno, gerado.corpo["url"]);
  EXPECT_EQ(pagina.status, 200);
  EXPECT_EQ(pagina.tipo, "text/html; charset=utf-8");
  const auto& html = pagina.texto;
  // Markup typed into the name, subject, teacher, title or content must come out as text. A valid
  // due date is rewritten from 2025-03-05 to 05/03/2025, while free text such as "semana que vem"
  // stays as typed.
  for (const char* esperado :
       {"<html lang=\"pt-BR\">", "<meta charset=\"utf-8\">",
        "<h1>&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;aspas&quot;</h1>", "Matéria &#39;x&#39;",
        "Prof. &lt;b&gt;", "<h3>Lista &lt;1&gt;</h3>", "Tarefa concluída. Entrega: 05/03/2025.",
        "Tarefa pendente. Entrega: semana que vem.", "Nota.", "Resolver a &amp; b\n&lt;img src=x&gt;", "<ul>",
        "<li>", "<h2>Páginas</h2>"}) {
    EXPECT_TRUE(contem(html, esperado)) << esperado << "\n" << html;
  }
  // Finding the escaped text doesn't rule out a raw copy elsewhere in the page, so that is checked
  // separately.
  EXPECT_FALSE(contem(html, "<script>"));
  EXPECT_FALSE(contem(html, "<img"));
  // The pages appear in their order.
  EXPECT_LT(html.find("Lista &lt;1&gt;"), html.find("Pendente"));
  EXPECT_LT(html.find("Pendente"), html.find("Anotação"));
}

TEST(Compartilhar, RevogarEncerraSoAqueleLink) {
  ServidorLocal servidor;
  Aluno aluno(servidor.url(), "revoga@escola.test");
  auto caderno = aluno.criar_caderno("Geografia");
  auto primeiro = aluno.post("compartilhar/gerar.php", {{"cadernoId", caderno}}).corpo;
  auto segundo = aluno.post("compartilhar/gerar.php", {{"cadernoId", caderno}}).corpo;
  // Each call makes a new link even for the same notebook, which lets one be revoked while the
  // other goes on working.
  EXPECT_NE(primeiro["token"], segundo["token"]);
  EXPECT_EQ(abrir(aluno, primeiro["url"]).status, 200);

  espera_sucesso(aluno.post("compartilhar/revogar.php", {{"token", primeiro["token"]}}));
  espera_link_morto(abrir(aluno, primeiro["url"]));
  EXPECT_EQ(abrir(aluno, segundo["url"]).status, 200);
  espera_erro(aluno.post("compartilhar/revogar.php", {{"token", primeiro["token"]}}), 404,
              "Link não encontrado.");

  // An unknown token, an empty one, encoded control bytes, an extra segment and encoded parent
  // directories all end in the same dead-link page.
  for (const char* caminho : {"/c/nao-existe", "/c/", "/c/%00%0a", "/c/a/b", "/c/..%2f..%2fetc%2fpasswd"}) {
    SCOPED_TRACE(caminho);
    espera_link_morto(resposta_de(aluno.cliente().Get(caminho)));
  }
}

// The clock is the server's own, moved forward by the test instead of waiting 30 days.
TEST(Compartilhar, LinkValeTrintaDias) {
  PastaTemporaria pasta;
  // The test thread stores the offset while server threads read it through the clock, hence the
  // atomic; the lambda shares its ownership.
  auto deslocamento = std::make_shared<std::atomic<long long>>(0);
  // Read as the server reads its command line, so that the PostgreSQL pass's settings apply too.
  std::vector<std::string> argumentos = {"lumaris-server", "--listen", "127.0.0.1:0", "--data",
                                         pasta.caminho().string()};
  if (auto banco = config_banco_teste(pasta.caminho()); !banco.empty())
    argumentos.insert(argumentos.end(), {"--config", banco});
  // These pointers refer to the strings in argumentos, so they are taken only after its last
  // insertion, which could move them.
  std::vector<const char*> argv;
  for (const auto& argumento : argumentos) argv.push_back(argumento.c_str());
  auto config = servidor::ler_linha_comando(static_cast<int>(argv.size()), argv.data()).config;
  servidor::Aplicacao aplicacao(config, [deslocamento] {
    return std::chrono::system_clock::now() + std::chrono::seconds(deslocamento->load());
  });
  std::thread serve([&] { aplicacao.executar(); });

  Aluno aluno(aplicacao.endereco(), "expira@escola.test");
  auto caderno = aluno.criar_caderno("Química");
  auto link = aluno.post("compartilhar/gerar.php", {{"cadernoId", caderno}}).corpo;
  constexpr long long dia = 24 * 60 * 60;
  struct Momento {
    long long segundos;
    int status;
  };
  // The real clock keeps running under the offset, so the last valid moment is 30 days less 60 s
  // (2591940 s), leaving a minute for the test itself. One second past 30 days (2592001 s) is
  // already dead.
  for (auto [segundos, status] : {Momento{29 * dia, 200}, Momento{30 * dia - 60, 200},
                                  Momento{30 * dia + 1, 404}, Momento{90 * dia, 404}}) {
    SCOPED_TRACE(segundos);
    deslocamento->store(segundos);
    EXPECT_EQ(abrir(aluno, link["url"]).status, status);
  }
  // A link made later counts its 30 days from then.
  aluno.entrar_de_novo();
  auto novo = aluno.post("compartilhar/gerar.php", {{"cadernoId", caderno}});
  espera_sucesso(novo);
  // The offset is still 90 days here, so this link opens only if its expiry counts from its own
  // creation.
  EXPECT_EQ(abrir(aluno, novo.corpo["url"]).status, 200);

  // The server has to stop first, so that executar can return and join can finish.
  aplicacao.parar();
  serve.join();
}

}  // namespace
}  // namespace lumaris::teste
