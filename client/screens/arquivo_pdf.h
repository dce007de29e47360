// Where an exported notebook PDF goes and under which name. No widget here: the rules and the
// writing are checked without a display.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace lumaris::exportacao {

// The notebook's name with every character that is not a letter, a number, "_", "-" or a blank
// replaced by "_", then ".pdf". An empty name gives "Caderno.pdf": ".pdf" alone would be a
// hidden file that the student never finds.
std::string nome_arquivo_pdf(const std::string& nome_caderno);

// $HOME when it is an absolute path, else the user's entry in the password database.
std::filesystem::path pasta_pessoal();

// `pessoal`/Downloads when it is a folder, else `pessoal` itself; nothing is created.
std::filesystem::path pasta_exportacao(const std::filesystem::path& pessoal);

// A failed write, with the reason in the student's words.
class ErroGravacao : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Writes `conteudo` into `pasta` as `arquivo`, or as "Nome (2).pdf", "Nome (3).pdf", … when that
// name is taken, so that no earlier export is overwritten. The bytes go to a temporary file in
// the same folder first, which then takes the final name: a failed write never leaves a broken
// file under it. Answers the full path written. Throws ErroGravacao.
std::filesystem::path gravar_sem_sobrescrever(const std::filesystem::path& pasta, const std::string& arquivo,
                                              const std::string& conteudo);

}  // namespace lumaris::exportacao
