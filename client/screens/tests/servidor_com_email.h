// A lumaris-server whose mail goes to a real SMTP server on loopback, for the screens that send
// e-mail; the SMTP server accepts the mailbox aluno@gmail.test with key abcdefghijklmnop.
#pragma once

#include <lumaris_teste/servidor_smtp.h>

#include <fstream>
#include <memory>

namespace lumaris::teste {

struct ServidorComEmail {
  ServidorSmtp smtp;
  PastaTemporaria pasta;
  std::unique_ptr<ServidorLocal> servidor;
  ServidorComEmail() {
    const auto config = pasta.caminho() / "servidor.json";
    std::ofstream(config) << nlohmann::json{
        {"SMTP_HOST", "127.0.0.1"},
        {"SMTP_PORT", smtp.porta()},
        {"SMTP_CA_FILE",
         smtp.ca().string()}}.dump();
    servidor = std::make_unique<ServidorLocal>(std::vector<std::string>{"--config", config.string()},
                                               pasta.caminho() / "dados");
  }
};

}  // namespace lumaris::teste
