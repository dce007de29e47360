// Writes the nginx config of the district benchmark (server/bench/distrito.sh) into nginx's
// folder: the site shipped to operators, as the district test runs it (plain HTTP on PORTA, in
// front of the instances on the given ports), with a worker per core.
//   lumaris-bench-nginx SITE PASTA PORTA INSTANCIA...   (nginx.conf on the standard output)
#include <lumaris_teste/nginx_implantacao.h>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: lumaris-bench-nginx SITE PASTA PORTA INSTANCIA...\n";
    return 2;
  }
  try {
    namespace teste = lumaris::teste;
    teste::SiteDeTeste site;
    site.porta_publica = std::stoi(argv[3]);
    site.porta_http = teste::porta_livre();
    for (int i = 4; i < argc; ++i) site.instancias.push_back(std::stoi(argv[i]));
    const auto texto = teste::site_de_teste(teste::texto_do_arquivo(argv[1]), site);
    std::cout << teste::nginx_conf_do_site(argv[2], texto, "auto", 4096);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
