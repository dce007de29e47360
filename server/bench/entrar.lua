-- Every request signs in with the benchmark's account (LUMARIS_EMAIL, LUMARIS_SENHA).
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"email":"' .. os.getenv("LUMARIS_EMAIL") .. '","password":"' .. os.getenv("LUMARIS_SENHA") ..
  '","returnSecureToken":true}'
