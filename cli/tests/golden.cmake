# Roda um caso de console do conferix e compara saída, erros, status e arquivos gravados
# byte a byte com o que está guardado na pasta do caso.
#
#   cmake -DPROGRAMA=<conferix> -DCASO=<pasta do caso> -DTRABALHO=<pasta de trabalho> -P golden.cmake
#
# Pasta do caso: `comando` (um argumento por linha, literal), `saida`, `erros` (ausentes =
# vazios), `status`, e opcionalmente `entrada/` (copiada para a pasta de trabalho vazia, que é
# o diretório corrente do programa) e `esperados/` (cada arquivo deve existir igual no fim).

foreach(var PROGRAMA CASO TRABALHO)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "golden.cmake: falta -D${var}=...")
  endif()
endforeach()

set(exec "${TRABALHO}/exec")
file(REMOVE_RECURSE "${TRABALHO}")
file(MAKE_DIRECTORY "${exec}")
if(IS_DIRECTORY "${CASO}/entrada")
  file(COPY "${CASO}/entrada/" DESTINATION "${exec}")
endif()

# Os argumentos vão para um script gerado, cada um como argumento entre colchetes: assim
# passam intactos argumentos vazios, com ";" ou com bytes que não são UTF-8. As linhas são
# cortadas à mão, sem listas do CMake, pelo mesmo motivo.
if(NOT EXISTS "${CASO}/comando")
  message(FATAL_ERROR "caso sem arquivo comando: ${CASO}")
endif()
file(READ "${CASO}/comando" conteudo)
set(chamada "execute_process(COMMAND [==[${PROGRAMA}]==]")
while(NOT conteudo STREQUAL "")
  string(FIND "${conteudo}" "\n" fim)
  if(fim EQUAL -1)
    set(linha "${conteudo}")
    set(conteudo "")
  else()
    string(SUBSTRING "${conteudo}" 0 ${fim} linha)
    math(EXPR resto "${fim} + 1")
    string(SUBSTRING "${conteudo}" ${resto} -1 conteudo)
  endif()
  string(FIND "${linha}" "]==]" colide)
  if(NOT colide EQUAL -1)
    message(FATAL_ERROR "argumento com ]==] não é suportado: ${linha}")
  endif()
  string(APPEND chamada "\n  [==[${linha}]==]")
endwhile()
string(APPEND chamada "
  WORKING_DIRECTORY [==[${exec}]==]
  OUTPUT_FILE [==[${TRABALHO}/saida]==]
  ERROR_FILE [==[${TRABALHO}/erros]==]
  RESULT_VARIABLE status_obtido)
")
file(WRITE "${TRABALHO}/rodar.cmake" "${chamada}")
include("${TRABALHO}/rodar.cmake")

set(falhas 0)
find_program(DIFF diff)

function(comparar nome esperado obtido)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${esperado}" "${obtido}"
                  RESULT_VARIABLE diferente OUTPUT_QUIET ERROR_QUIET)
  if(NOT diferente EQUAL 0)
    file(READ "${esperado}" texto_esperado)
    if(EXISTS "${obtido}")
      file(READ "${obtido}" texto_obtido)
    else()
      set(texto_obtido "(arquivo ausente)")
    endif()
    message("---- ${nome}: esperado ----\n${texto_esperado}---- ${nome}: obtido ----\n${texto_obtido}----")
    if(DIFF AND EXISTS "${obtido}")
      execute_process(COMMAND "${DIFF}" -u "${esperado}" "${obtido}")
    endif()
    math(EXPR f "${falhas} + 1")
    set(falhas ${f} PARENT_SCOPE)
  endif()
endfunction()

# Saída e erros: ausentes no caso valem como vazios.
foreach(fluxo saida erros)
  set(esperado "${CASO}/${fluxo}")
  if(NOT EXISTS "${esperado}")
    set(esperado "${TRABALHO}/${fluxo}.vazio")
    file(WRITE "${esperado}" "")
  endif()
  comparar("${fluxo}" "${esperado}" "${TRABALHO}/${fluxo}")
endforeach()

file(READ "${CASO}/status" status_esperado)
string(STRIP "${status_esperado}" status_esperado)
if(NOT status_obtido STREQUAL status_esperado)
  message("---- status: esperado ${status_esperado}, obtido ${status_obtido}")
  math(EXPR falhas "${falhas} + 1")
endif()

if(IS_DIRECTORY "${CASO}/esperados")
  file(GLOB_RECURSE arquivos RELATIVE "${CASO}/esperados" "${CASO}/esperados/*")
  foreach(arquivo IN LISTS arquivos)
    comparar("esperados/${arquivo}" "${CASO}/esperados/${arquivo}" "${exec}/${arquivo}")
  endforeach()
endif()

if(falhas GREATER 0)
  message(FATAL_ERROR "${falhas} divergência(s) no caso ${CASO}")
endif()
