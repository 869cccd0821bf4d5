# conferix_testes(<nome> FONTES <arquivos...> BIBLIOTECAS <alvos...>)
# Um binário gtest por biblioteca; os casos são descobertos pelo CTest na hora do teste.
# A pasta das amostras públicas chega aos testes por CONFERIX_AMOSTRAS (pode não existir).
function(conferix_testes nome)
  cmake_parse_arguments(T "" "" "FONTES;BIBLIOTECAS" ${ARGN})
  add_executable(${nome} ${T_FONTES})
  target_link_libraries(${nome} PRIVATE ${T_BIBLIOTECAS} GTest::gtest_main conferix_avisos)
  target_compile_definitions(${nome} PRIVATE
    CONFERIX_AMOSTRAS="${PROJECT_SOURCE_DIR}/../shared/amostras"
    CONFERIX_DADOS_TESTE="${CMAKE_CURRENT_SOURCE_DIR}/tests/dados")
  # A listagem dos casos roda o próprio executável; sob o wine (compilação para Windows) a
  # partida leva bem mais que os 5 s padrão.
  gtest_discover_tests(${nome} DISCOVERY_MODE PRE_TEST TEST_PREFIX "${nome}."
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 120)
endfunction()
