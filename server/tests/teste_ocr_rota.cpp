// ocr/extrair.php over HTTP: a photo's text for a signed-in student, and a clear refusal for a
// body that is not a JPEG in Base64.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "apoio.h"

namespace lumaris::teste {
namespace {

using nlohmann::json;

// Posts bodies to the text extraction route and checks both outcomes: input that is missing,
// mistyped, undecodable or no usable JPEG gets 400, and a real board photo comes back as text
// holding known phrases. The photo is read from disk, encoded by the local Base64 function and
// sent by a signed-in student.
class RotaOcr : public TesteComServidor {};

TEST_F(RotaOcr, RecusasEmPortugues) {
  auto aluno = novo_aluno();
  struct Caso {
    const char* nome;
    json corpo;
    int status;
    const char* erro;
  };
  const Caso casos[] = {
      {"no field", json::object(), 400, ""},
      {"not text", {{"imagemBase64", 42}}, 400, ""},
      {"not Base64",
       {{"imagemBase64", "isto não é base64"}},
       400,
       "A foto precisa chegar como texto em Base64."},
      {"Base64 of a GIF",
       {{"imagemBase64", "R0lGODlhAQABAAAAACw="}},
       400,
       "A foto precisa ser uma imagem JPEG."},
      {"JPEG cut short", {{"imagemBase64", "/9j/4AAQSkZJRgABAQ=="}}, 400, ""},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    espera_erro(aluno.post("ocr/extrair.php", caso.corpo), caso.status, caso.erro);
  }
  // A plain client carries no sign-in. Its four Base64 characters hold a single byte, which is no
  // JPEG either, so 401 instead of 400 shows that the sign-in is checked first.
  httplib::Client anonimo(url());
  espera_erro(resposta_de(anonimo.Post("/orvane/api/ocr/extrair.php", R"({"imagemBase64": "Zg=="})",
                                       "application/json")),
              401);
}

// Packs three bytes at a time into 24 bits and writes them as four 6-bit characters; absent bytes
// count as zero and their characters become equals signs. The single byte "f" (0x66) gives v =
// 0x660000, then indexes 25 and 32, so "Zg==". Empty input gives an empty string.
std::string base64(const std::string& bytes) {
  static constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string saida;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Without the unsigned cast, a byte from 0x80 up could be negative where char is signed, and
    // its sign bits would spoil the rest of the group.
    std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    saida += kAlfabeto[v >> 18];
    saida += kAlfabeto[(v >> 12) & 63];
    saida += i + 1 < bytes.size() ? kAlfabeto[(v >> 6) & 63] : '=';
    saida += i + 2 < bytes.size() ? kAlfabeto[v & 63] : '=';
  }
  return saida;
}

TEST_F(RotaOcr, LeOTextoDeUmaFoto) {
  const char* fontes = std::getenv("LUMARIS_FONTES");
  const auto foto = std::filesystem::path(fontes ? fontes : ".") / ".." / "shared" / "amostras" /
                    "fotos-quadro" / "a_hist.jpg";
  // The photo lives outside the source folder and may be absent; the test is then skipped, not
  // failed.
  if (!std::filesystem::exists(foto)) GTEST_SKIP() << "no sample photo at " << foto;
  std::ifstream arquivo(foto, std::ios::binary);
  const std::string jpeg{std::istreambuf_iterator<char>(arquivo), std::istreambuf_iterator<char>()};

  auto r = novo_aluno().post("ocr/extrair.php", {{"imagemBase64", base64(jpeg)}});
  espera_sucesso(r);
  const std::string texto = r.corpo.value("texto", "");
  // Two phrases are enough: recognition may differ in small ways elsewhere in the photo.
  EXPECT_NE(texto.find("Revolução Francesa"), std::string::npos) << texto;
  EXPECT_NE(texto.find("Queda da Bastilha"), std::string::npos) << texto;
}

}  // namespace
}  // namespace lumaris::teste
