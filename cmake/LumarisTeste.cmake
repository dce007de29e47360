# Where the throw-away PostgreSQL cluster of the tests keeps its address and password.
set(LUMARIS_POSTGRES_DIR ${CMAKE_BINARY_DIR}/postgres)

# lumaris_teste(NOME nome FONTES f.cpp... [BIBLIOTECAS lib...] [ROTULOS core|gui|server|e2e...]
#               [TELA] [ATSPI] [EMULADOR] [POSTGRES] [DOIS_BANCOS]
#               [TEMPO segundos])
# Declares a GoogleTest executable and registers it with ctest.
#   TELA     runs it under its own Xvfb and D-Bus session, accessibility bridge off;
#   ATSPI    the same with the accessibility bus and bridge on;
#   EMULADOR needs the Firebase Auth Emulator fixture (Java and npm), and is labelled
#            `emulador`; its base address is in the file named by LUMARIS_EMULADOR_URL_ARQUIVO.
#   POSTGRES needs the throw-away PostgreSQL cluster fixture, and is labelled `postgresql`;
#            LUMARIS_POSTGRES_DIR names its folder (tools/testes/postgres.sh).
#   DOIS_BANCOS registers the test a second time as NOME_postgresql, whose servers
#            (ServidorLocal) each get a database of their own on that cluster
#            (LUMARIS_TESTE_BANCO=postgresql); the first run stays on SQLite.
# Every test finds lumaris-server through LUMARIS_SERVIDOR_EXE.
function(lumaris_teste)
  cmake_parse_arguments(T "TELA;ATSPI;EMULADOR;POSTGRES;DOIS_BANCOS" "NOME;TEMPO" "FONTES;BIBLIOTECAS;ROTULOS" ${ARGN})
  add_executable(${T_NOME} ${T_FONTES})
  target_link_libraries(${T_NOME} PRIVATE ${T_BIBLIOTECAS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NOME} PRIVATE ${PROJECT_SOURCE_DIR}/tools/testes/include)
  set_target_properties(${T_NOME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/testes)

  set(comando $<TARGET_FILE:${T_NOME}>)
  if(T_ATSPI)
    set(comando ${PROJECT_SOURCE_DIR}/tools/testes/com_tela.sh --atspi ${comando})
  elseif(T_TELA)
    set(comando ${PROJECT_SOURCE_DIR}/tools/testes/com_tela.sh ${comando})
  endif()
  add_test(NAME ${T_NOME} COMMAND ${comando})

  if(NOT T_TEMPO)
    set(T_TEMPO 300)
  endif()
  set(ambiente "LUMARIS_FONTES=${PROJECT_SOURCE_DIR}" ${LUMARIS_AMBIENTE_SANITIZADORES})
  if(T_EMULADOR)
    list(APPEND T_ROTULOS emulador)
    list(APPEND ambiente "LUMARIS_EMULADOR_URL_ARQUIVO=${CMAKE_BINARY_DIR}/emulador/url")
    set_tests_properties(${T_NOME} PROPERTIES FIXTURES_REQUIRED emulador)
  endif()
  if(T_POSTGRES)
    list(APPEND T_ROTULOS postgresql)
    list(APPEND ambiente "LUMARIS_POSTGRES_DIR=${LUMARIS_POSTGRES_DIR}")
    set_tests_properties(${T_NOME} PROPERTIES FIXTURES_REQUIRED postgres)
  endif()
  set_tests_properties(${T_NOME} PROPERTIES LABELS "${T_ROTULOS}" TIMEOUT ${T_TEMPO})
  # Target names resolve when the build is generated, so this holds wherever the test is declared.
  list(APPEND ambiente "LUMARIS_SERVIDOR_EXE=$<TARGET_FILE:lumaris-server>")
  add_dependencies(${T_NOME} lumaris-server)
  set_tests_properties(${T_NOME} PROPERTIES ENVIRONMENT "${ambiente}")

  if(T_DOIS_BANCOS)
    add_test(NAME ${T_NOME}_postgresql COMMAND ${comando})
    get_test_property(${T_NOME} FIXTURES_REQUIRED fixturas)
    if(NOT fixturas)
      set(fixturas "")
    endif()
    list(APPEND fixturas postgres)
    list(APPEND T_ROTULOS postgresql)
    list(APPEND ambiente "LUMARIS_TESTE_BANCO=postgresql")
    if(NOT T_POSTGRES)
      list(APPEND ambiente "LUMARIS_POSTGRES_DIR=${LUMARIS_POSTGRES_DIR}")
    endif()
    list(REMOVE_DUPLICATES T_ROTULOS)
    set_tests_properties(${T_NOME}_postgresql PROPERTIES LABELS "${T_ROTULOS}" TIMEOUT ${T_TEMPO}
                         FIXTURES_REQUIRED "${fixturas}" ENVIRONMENT "${ambiente}")
  endif()
endfunction()

# lumaris_teste_leitor(NOME nome SCRIPT arquivo.py [ARGUMENTOS arg...] [ROTULOS ...] [TEMPO segundos])
# A Python check that reads a program as a screen reader does: run under its own Xvfb, D-Bus
# session and AT-SPI bus, with the e2e helpers (client/tests/e2e: leitor_tela, leitor_orca,
# tela_x) importable through LUMARIS_FONTES.
function(lumaris_teste_leitor)
  cmake_parse_arguments(T "" "NOME;SCRIPT;TEMPO" "ARGUMENTOS;ROTULOS" ${ARGN})
  if(NOT T_TEMPO)
    set(T_TEMPO 120)
  endif()
  add_test(NAME ${T_NOME}
    COMMAND ${PROJECT_SOURCE_DIR}/tools/testes/com_tela.sh --atspi /usr/bin/python3 ${T_SCRIPT} ${T_ARGUMENTOS})
  set_tests_properties(${T_NOME} PROPERTIES LABELS "${T_ROTULOS}" TIMEOUT ${T_TEMPO} ENVIRONMENT
    "LUMARIS_FONTES=${PROJECT_SOURCE_DIR};${LUMARIS_AMBIENTE_SANITIZADORES}")
endfunction()
