/*
 * Decodes the Base64 image, extracts its text and turns an OCR error into a refused request with
 * the same status and message.
 */
#include "backend/rota_ocr.h"

namespace lumaris::servidor {

nlohmann::json extrair_texto(ocr::ServicoOcr& servico, const Chamada& chamada) {
  const std::string& base64 = chamada.parametros.texto("imagemBase64");
  try {
    return {{"texto", servico.extrair(ocr::decodificar_base64(base64))}};
  } catch (const ocr::ErroOcr& erro) {
    throw ErroPedido(erro.status(), erro.what());
  }
}

}  // namespace lumaris::servidor
