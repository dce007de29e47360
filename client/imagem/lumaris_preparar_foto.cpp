// lumaris-preparar-foto ENTRADA SAIDA.jpg: the photo button's image work, from a file to a file.
#include <chrono>
#include <fstream>
#include <iostream>

#include "imagem/preparar_foto.h"

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::cerr << "usage: lumaris-preparar-foto ENTRADA SAIDA.jpg\n";
    return 2;
  }
  try {
    const auto inicio = std::chrono::steady_clock::now();
    const std::string jpeg = lumaris::imagem::preparar_foto(argv[1]);
    // Base64 is part of what the button does, so it is part of the time.
    const std::string texto = lumaris::imagem::base64(jpeg);
    const auto fim = std::chrono::steady_clock::now();
    std::ofstream saida(argv[2], std::ios::binary);
    saida.write(jpeg.data(), static_cast<std::streamsize>(jpeg.size()));
    if (!saida.flush()) {
      std::cerr << "lumaris-preparar-foto: cannot write " << argv[2] << "\n";
      return 1;
    }
    std::cout << std::chrono::duration<double, std::milli>(fim - inicio).count() << " ms, " << texto.size()
              << " Base64 characters\n";
    return 0;
  } catch (const std::exception& erro) {
    std::cerr << "lumaris-preparar-foto: " << erro.what() << "\n";
    return 1;
  }
}
