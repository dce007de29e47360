-- Creates one task page per request in the notebook named by LUMARIS_CADERNO.
wrk.method = "POST"
wrk.headers["Authorization"] = "Bearer " .. os.getenv("LUMARIS_TOKEN")
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"cadernoId":"' .. os.getenv("LUMARIS_CADERNO") .. '","titulo":"Carga","conteudo":"texto de carga",'
  .. '"tipo":"tarefa","dataEntrega":"2025-03-05"}'
