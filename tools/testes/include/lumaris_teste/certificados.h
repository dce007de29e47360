// Throw-away certificates made with the openssl program: a CA, a certificate for 127.0.0.1
// signed by it, and an unrelated second CA.
#pragma once

#include <lumaris_teste/servidor_local.h>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace lumaris::teste {

// Makes its files once, in the constructor, inside a temporary folder that it owns as a member.
// The openssl steps run in order because the signing step reads files left by the earlier ones,
// and arquivo() then gives the path of one of them by name.
class Certificados {
 public:
  Certificados() {
    const std::string d = pasta_.caminho().string();
    std::ofstream(pasta_.caminho() / "ext.cnf") << "subjectAltName=IP:127.0.0.1\n"
                                                   "basicConstraints=CA:FALSE\n"
                                                   "extendedKeyUsage=serverAuth\n";
    const std::string ca = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 ";
    executar(ca + "-keyout " + d + "/ca.key -out " + d + "/ca.pem -subj '/CN=Lumaris Teste CA'");
    executar(ca + "-keyout " + d + "/outra.key -out " + d + "/outra.pem -subj '/CN=Outra CA'");
    executar("openssl req -newkey rsa:2048 -nodes -keyout " + d + "/servidor.key -out " + d +
             "/servidor.csr -subj '/CN=127.0.0.1'");
    // Needs ca.key, ca.pem, servidor.csr and ext.cnf on disk already. The address has to come in
    // through ext.cnf, since TLS clients match an IP against subjectAltName.
    executar("openssl x509 -req -in " + d + "/servidor.csr -CA " + d + "/ca.pem -CAkey " + d +
             "/ca.key -CAcreateserial -days 2 -extfile " + d + "/ext.cnf -out " + d + "/servidor.pem");
  }
  // ca.pem, outra.pem, servidor.pem, servidor.key
  std::string arquivo(const char* nome) const { return (pasta_.caminho() / nome).string(); }

 private:
  static void executar(const std::string& comando) {
    // Any non-zero status throws, so a test never gets a half-made set.
    if (std::system((comando + " >/dev/null 2>&1").c_str()) != 0)
      throw std::runtime_error("failed: " + comando);
  }
  PastaTemporaria pasta_;
};

}  // namespace lumaris::teste
