// Encrypts the secrets the server must be able to read back later (the students' app
// passwords for sending e-mail, the identity's private signing keys), with a key kept in its
// own file in the data folder, so that a copy of the database alone reveals nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lumaris::servidor {

// The key file's name in the data folder.
inline constexpr const char* kArquivoCofre = "cofre.chave";

class Cofre {
 public:
  // Reads the key file, creating it (mode 0600, random key) on the first start.
  // Throws std::runtime_error when the file cannot be created or holds no valid key.
  explicit Cofre(const std::filesystem::path& arquivo_chave);
  ~Cofre();
  Cofre(const Cofre&) = delete;
  Cofre& operator=(const Cofre&) = delete;

  // Base64url of a fresh random nonce followed by the authenticated ciphertext.
  std::string cifrar(std::string_view texto) const;
  // nullopt when the value was not made by this key or was altered.
  std::optional<std::string> decifrar(std::string_view cifrado) const;

 private:
  std::string chave_;
};

}  // namespace lumaris::servidor
