#include "screens/arquivo_pdf.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lumaris::exportacao {

namespace {

bool fica_no_nome(UChar32 c) {
  switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      break;
  }
  // Digits of any script, superscripts, fractions, Roman numerals.
  if (u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) return true;
  return c == '_' || c == '-' || c == ' ';
}

std::string motivo(int erro) {
  switch (erro) {
    case EACCES:
    case EPERM:
      return "sem permissão para escrever na pasta";
    case ENOSPC:
    case EDQUOT:
      return "o disco está cheio";
    case EROFS:
      return "a pasta só permite leitura";
    case ENOENT:
    case ENOTDIR:
      return "a pasta não existe";
    case ENAMETOOLONG:
      return "o nome do arquivo é comprido demais";
    default:
      return std::strerror(erro);
  }
}

[[noreturn]] void falhar(int erro, const std::filesystem::path& pasta) {
  throw ErroGravacao("Não foi possível salvar o PDF em " + pasta.string() + ": " + motivo(erro) + ".");
}

// "Nome.pdf" -> "Nome (n).pdf"
std::string com_numero(const std::string& arquivo, int n) {
  if (n == 1) return arquivo;
  auto ponto = arquivo.rfind(".pdf");
  return arquivo.substr(0, ponto) + " (" + std::to_string(n) + ")" + arquivo.substr(ponto);
}

void escrever_tudo(int fd, const std::string& conteudo, const std::filesystem::path& pasta) {
  std::size_t escrito = 0;
  while (escrito < conteudo.size()) {
    auto n = ::write(fd, conteudo.data() + escrito, conteudo.size() - escrito);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) falhar(errno, pasta);
    escrito += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the file takes its name.
  if (::fsync(fd) != 0) falhar(errno, pasta);
}

// Gives the temporary file `final`'s name unless something already has it. False when taken.
bool dar_nome(const std::filesystem::path& temporario, const std::filesystem::path& final,
              const std::filesystem::path& pasta) {
  if (::renameat2(AT_FDCWD, temporario.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  // File systems without RENAME_NOREPLACE: a hard link fails as well when the name is taken.
  if (errno != EINVAL && errno != ENOSYS) falhar(errno, pasta);
  if (::link(temporario.c_str(), final.c_str()) == 0) {
    ::unlink(temporario.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  falhar(errno, pasta);
}

}  // namespace

std::string nome_arquivo_pdf(const std::string& nome_caderno) {
  if (nome_caderno.empty()) return "Caderno.pdf";
  std::string arquivo;
  const auto* bytes = reinterpret_cast<const uint8_t*>(nome_caderno.data());
  const auto tamanho = static_cast<int32_t>(nome_caderno.size());
  for (int32_t i = 0; i < tamanho;) {
    const int32_t inicio = i;
    UChar32 c;
    U8_NEXT(bytes, i, tamanho, c);
    // A byte that is not UTF-8 (c < 0) is no letter either.
    if (c >= 0 && fica_no_nome(c))
      arquivo.append(nome_caderno, static_cast<std::size_t>(inicio), static_cast<std::size_t>(i - inicio));
    else
      arquivo += '_';
  }
  return arquivo + ".pdf";
}

std::filesystem::path pasta_pessoal() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  std::vector<char> memoria(16384);
  passwd entrada{};
  passwd* achada = nullptr;
  if (::getpwuid_r(::getuid(), &entrada, memoria.data(), memoria.size(), &achada) == 0 && achada &&
      achada->pw_dir)
    return achada->pw_dir;
  throw ErroGravacao("Não foi possível achar a sua pasta pessoal.");
}

std::filesystem::path pasta_exportacao(const std::filesystem::path& pessoal) {
  std::error_code erro;
  auto downloads = pessoal / "Downloads";
  return std::filesystem::is_directory(downloads, erro) ? downloads : pessoal;
}

std::filesystem::path gravar_sem_sobrescrever(const std::filesystem::path& pasta, const std::string& arquivo,
                                              const std::string& conteudo) {
  // Hidden and unfinished: no file manager shows it while it is written. Short, so that a final
  // name near the system's limit still has its temporary file.
  std::string modelo = (pasta / ".lumaris-pdf-XXXXXX").string();
  const int fd = ::mkostemp(modelo.data(), O_CLOEXEC);
  if (fd < 0) falhar(errno, pasta);
  const std::filesystem::path temporario = modelo;
  bool aberto = true;
  try {
    // mkostemp makes it 0600; an exported PDF is an ordinary document of the student's.
    if (::fchmod(fd, 0644) != 0) falhar(errno, pasta);
    escrever_tudo(fd, conteudo, pasta);
    aberto = false;
    if (::close(fd) != 0) falhar(errno, pasta);
  } catch (...) {
    if (aberto) ::close(fd);
    ::unlink(temporario.c_str());
    throw;
  }
  try {
    for (int n = 1;; ++n) {
      auto final = pasta / com_numero(arquivo, n);
      if (dar_nome(temporario, final, pasta)) return final;
    }
  } catch (...) {
    ::unlink(temporario.c_str());
    throw;
  }
}

}  // namespace lumaris::exportacao
