// Password hashes: the stored format shared with libsodium, damaged hashes, and the hashing
// threads with their queue limit.
#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "apoio.h"
#include "hash_libsodium.h"
#include "identidade/senhas.h"

namespace lumaris::servidor::teste_identidade {
namespace {

using identidade::FilaSenhasCheia;
using identidade::PoolSenhas;
using identidade::senha_confere;

TEST(SenhasTeste, HashesDaLibsodiumConferemAquiDiretoENoPool) {
  // sodium_init gives 0 the first time, 1 when the library is already set up and -1 on failure.
  // Both tests that call it can therefore run in one process, in either order.
  ASSERT_GE(sodium_init(), 0);
  struct Caso {
    const char* nome;
    std::string hash;
  };
  const std::string senha = "Senha çom acento 🙂";
  // libsodium takes the memory limit in bytes, so 32u << 20 is 32 MiB and 96u << 20 is 96 MiB.
  // Each hash carries its own limits and variant, and the check must follow those, not the values
  // used for new hashes. Argon2i gets 3 passes because libsodium accepts no fewer for it.
  const std::vector<Caso> casos = {
      {"the stored kind", hash_libsodium(senha, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                         crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13)},
      {"other limits within 64 MiB", hash_libsodium(senha, 3, 32u << 20, crypto_pwhash_ALG_ARGON2ID13)},
      {"more memory than a work area", hash_libsodium(senha, 1, 96u << 20, crypto_pwhash_ALG_ARGON2ID13)},
      {"Argon2i", hash_libsodium(senha, 3, 32u << 20, crypto_pwhash_ALG_ARGON2I13)},
  };
  PoolSenhas pool(2, 4);
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    EXPECT_TRUE(senha_confere(caso.hash, senha));
    EXPECT_FALSE(senha_confere(caso.hash, senha + "x"));
    EXPECT_TRUE(pool.confere(caso.hash, senha));
    // Only the cedilla is missing here. The passwords must be compared as typed, with no folding
    // of accents.
    EXPECT_FALSE(pool.confere(caso.hash, "Senha com acento 🙂"));
  }
}

TEST(SenhasTeste, HashFeitoAquiEOQueALibsodiumGuardaria) {
  ASSERT_GE(sodium_init(), 0);
  PoolSenhas pool(2, 4);
  const std::string senha = "outra-senha";
  for (const std::string& hash : {identidade::gerar_hash_senha(senha), pool.gerar_hash(senha)}) {
    SCOPED_TRACE(hash);
    // The m field counts KiB, so m=65536 is 64 MiB, with two passes and one lane. An equal total
    // length, checked next, means that the salt and the result together take as much room as in
    // libsodium's own string.
    EXPECT_EQ(hash.rfind("$argon2id$v=19$m=65536,t=2,p=1$", 0), 0u);
    EXPECT_EQ(hash.size(), hash_libsodium(senha, crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                          crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13)
                               .size());
    EXPECT_EQ(crypto_pwhash_str_verify(hash.c_str(), senha.data(), senha.size()), 0);
    // The 11 is the length of this text, which differs from the password only in the case of its
    // last letter.
    EXPECT_NE(crypto_pwhash_str_verify(hash.c_str(), "outra-senhA", 11), 0);
    // Same limits: libsodium would not ask for it to be hashed again.
    EXPECT_EQ(crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                             crypto_pwhash_MEMLIMIT_INTERACTIVE),
              0);
    EXPECT_TRUE(pool.confere(hash, senha));
  }
  EXPECT_NE(identidade::gerar_hash_senha(senha), identidade::gerar_hash_senha(senha));  // fresh salt
}

TEST(SenhasTeste, HashDanificadoNuncaConfere) {
  const std::string senha = "senha-boa";
  const std::string bom = identidade::gerar_hash_senha(senha);
  // The prefix "$argon2id$v=19$m=65536,t=2,p=1$" takes positions 0 to 30, so the salt starts at 31
  // and this finds the '$' that ends it. Below, bom.substr(30) starts at the '$' before the salt
  // and keeps salt and result intact behind changed parameters. If the default parameters change
  // length, these positions must move too.
  const auto sal = bom.find('$', 31);
  // Some entries are cut short, too long or not base64. Others have parameters that are zero,
  // negative or too big for 32 bits, such as m=99999999999. Those with t=3 or p=2 are well formed
  // and fail only because the computed result differs. Each must give false and not an exception,
  // which would end the test.
  const std::vector<std::string> danificados = {
      "",
      "$argon2id$",
      "$argon2id$v=19$m=65536,t=2,p=1$",
      bom.substr(0, bom.size() - 4),
      bom + "A",
      bom.substr(0, sal) + "$" + bom.substr(sal + 1).replace(3, 1, "*"),
      bom.substr(0, 31) + "c2Fs$" + bom.substr(sal + 1),  // salt too short
      "$argon2id$v=19$m=0,t=2,p=1" + bom.substr(30),
      "$argon2id$v=19$m=65536,t=0,p=1" + bom.substr(30),
      "$argon2id$v=19$m=99999999999,t=2,p=1" + bom.substr(30),
      "$argon2id$v=19$m=65536,t=3,p=1" + bom.substr(30),  // other passes, other result
      "$argon2id$v=19$m=65536,t=2,p=2" + bom.substr(30),
      "$argon2id$v=16$m=65536,t=2,p=1" + bom.substr(30),
      "$argon2d$v=19$m=65536,t=2,p=1" + bom.substr(30),
      "$argon2id$v=19$m=-1,t=2,p=1" + bom.substr(30),
      "$argon2id$v=19$m=65536,,t=2,p=1" + bom.substr(30),
  };
  // The undamaged hash has to pass first, or a check that refuses everything would also pass this
  // test.
  ASSERT_TRUE(senha_confere(bom, senha));
  for (const auto& hash : danificados) {
    SCOPED_TRACE(hash);
    EXPECT_FALSE(senha_confere(hash, senha));
  }
}

TEST(PoolSenhasTeste, FilaCheiaRecusaNaHoraEOsOutrosTerminam) {
  // Two workers, nobody waiting: a third call while both are busy is refused at once.
  PoolSenhas pool(2, 0);
  std::promise<void> soltar;
  // A shared future lets both tasks wait on one promise, so a single set_value releases them
  // together.
  std::shared_future<void> solto = soltar.get_future().share();
  std::latch ocupados(2);
  // executar returns only when its task is done, so each call that keeps a worker busy needs a
  // thread of its own.
  auto ocupar = [&] {
    pool.executar([&] {
      ocupados.count_down();
      solto.wait();
    });
  };
  std::thread a(ocupar), b(ocupar);
  // The latch opens once both tasks are really running. Without it the next call could find a free
  // worker and no exception would come.
  ocupados.wait();
  // The workers are released only after this line, so a call that waited for a place here would
  // hang the test instead of failing it.
  EXPECT_THROW(pool.executar([] {}), FilaSenhasCheia);
  soltar.set_value();
  a.join();
  b.join();
  bool rodou = false;
  pool.executar([&] { rodou = true; });
  EXPECT_TRUE(rodou);
  // The exception is thrown in the task but must reach the caller of executar with its own type,
  // so that it is not mistaken for a full queue.
  EXPECT_THROW(pool.executar([] { throw std::logic_error("na tarefa"); }), std::logic_error);
}

TEST(PoolSenhasTeste, UmLugarNaFilaDeixaEsperarUmSo) {
  // One worker busy and one place in the queue: of two more calls, exactly one waits (and
  // runs afterwards) and the other is refused.
  PoolSenhas pool(1, 1);
  std::promise<void> soltar;
  std::shared_future<void> solto = soltar.get_future().share();
  std::latch ocupado(1);
  std::thread a([&] {
    pool.executar([&] {
      ocupado.count_down();
      solto.wait();
    });
  });
  ocupado.wait();
  std::atomic<int> recusadas = 0, rodadas = 0;
  std::latch decididas(1);
  auto tentar = [&] {
    try {
      pool.executar([&] { ++rodadas; });
    } catch (const FilaSenhasCheia&) {
      ++recusadas;
      decididas.count_down();
    }
  };
  std::thread b(tentar), c(tentar);
  // Waiting for the refusal before releasing the worker makes the counts certain. While the worker
  // is held, the two calls compete for the one place; released sooner, it could serve both and
  // nobody would be refused.
  decididas.wait();
  soltar.set_value();
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(recusadas, 1);
  EXPECT_EQ(rodadas, 1);
}

TEST(PoolSenhasTeste, EntradasDemaisOuvemMuitasTentativas) {
  ConfigIdentidade config;
  config.trabalhadores_senha = 1;
  config.fila_senhas = 0;
  IdentidadeEmTeste identidade(config);
  ASSERT_EQ(identidade.cliente().post_json("/v1/accounts:signUp", cadastro("ana@x.example", "certa1")).status,
            200);
  // Six clients at once against one hashing thread, each trying a few times until one is refused.
  std::atomic<int> recusadas = 0, aceitas = 0, outras = 0;
  std::vector<std::thread> clientes;
  for (int i = 0; i < 6; ++i) {
    clientes.emplace_back([&] {
      Cliente cliente = identidade.cliente();
      // recusadas is shared, so the first refusal ends the loop in each thread. The limit of 8
      // tries keeps the test finite, at 48 sign-ins or fewer, if no refusal comes.
      for (int tentativa = 0; tentativa < 8 && recusadas == 0; ++tentativa) {
        auto r = cliente.post_json("/v1/accounts:signInWithPassword", cadastro("ana@x.example", "certa1"));
        if (r.status == 200)
          ++aceitas;
        else if (r.status == 400 && r.corpo["error"]["message"] ==
                                        "TOO_MANY_ATTEMPTS_TRY_LATER : Too many attempts, try again later.")
          ++recusadas;
        else
          ++outras;
      }
    });
  }
  for (auto& t : clientes) t.join();
  EXPECT_GT(recusadas, 0);
  EXPECT_GT(aceitas, 0);
  EXPECT_EQ(outras, 0);
  // The burst is over: a lone sign-in gets its thread again.
  EXPECT_EQ(identidade.cliente()
                .post_json("/v1/accounts:signInWithPassword", cadastro("ana@x.example", "certa1"))
                .status,
            200);
}

}  // namespace
}  // namespace lumaris::servidor::teste_identidade
