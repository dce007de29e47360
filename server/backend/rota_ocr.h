// POST ocr/extrair.php: {"imagemBase64": JPEG as Base64} → {"texto": what the photo says}.
#pragma once

#include <nlohmann/json.hpp>

#include "backend/api.h"
#include "ocr/servico_ocr.h"

namespace lumaris::servidor {

nlohmann::json extrair_texto(ocr::ServicoOcr& servico, const Chamada& chamada);

}  // namespace lumaris::servidor
