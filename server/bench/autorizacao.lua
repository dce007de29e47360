-- Adds the student's ID token to every request wrk sends.
wrk.headers["Authorization"] = "Bearer " .. os.getenv("LUMARIS_TOKEN")
