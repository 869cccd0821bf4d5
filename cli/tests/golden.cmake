# Roda um caso de console do conferix e compara saída, erros, status e arquivos gravados
# byte a byte com o que está guardado na pasta do caso.
#
#   cmake -DPROGRAMA=<conferix> -DCASO=<pasta do caso> -DTRABALHO=<pasta de trabalho> -P golden.cmake
#
# Na compilação para Windows vêm também -DEMULADOR=<comando que roda o .exe, partes separadas
# por "|"> (o wine) e -DSISTEMA=Windows.
#
# Pasta do caso: `comando` (um argumento por linha, literal), `saida`, `erros` (ausentes =
# vazios), `status`, e opcionalmente `entrada/` (copiada para a pasta de trabalho vazia, que é
# o diretório corrente do programa) e `esperados/` (cada arquivo deve existir igual no fim).
#
# Para não duplicar dados que já existem em outra pasta do projeto:
#   `entrada.ref`   duas linhas: uma pasta (relativa à do caso) e a subpasta da pasta de
#                   trabalho para onde ela é copiada antes de `entrada/`;
#   `esperados.ref` duas linhas no mesmo formato: cada arquivo da pasta deve estar igual na
#                   subpasta no fim.
# Para .zip, montados na hora (nenhum .zip fica guardado no caso):
#   `zipar`         uma linha por .zip, na ordem: a pasta (relativa à de trabalho), o .zip
#                   (relativo a ela) e os padrões dos arquivos dela que viram membros, na
#                   ordem dos padrões; cada arquivo entra com o caminho relativo à pasta e sai
#                   dela. Roda depois de `entrada.ref` e `entrada/`.
# Para arquivos que não se comparam byte a byte (a planilha), uma linha por caminho relativo:
#   `existem`       cada um deve existir no fim, como arquivo não vazio;
#   `ausentes`      nenhum deve existir no fim.
# No Windows o programa junta caminhos com "\": onde isso muda o texto, o caso guarda também
# `saida.windows` e `erros.windows`, que valem no lugar de `saida` e `erros` só lá.

foreach(var PROGRAMA CASO TRABALHO)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "golden.cmake: falta -D${var}=...")
  endif()
endforeach()

set(exec "${TRABALHO}/exec")
file(REMOVE_RECURSE "${TRABALHO}")
file(MAKE_DIRECTORY "${exec}")

# Lê um arquivo .ref do caso: `origem` absoluta e `destino` dentro da pasta de trabalho.
function(ler_referencia arquivo origem destino)
  file(STRINGS "${CASO}/${arquivo}" linhas ENCODING UTF-8)
  list(LENGTH linhas n)
  if(NOT n EQUAL 2)
    message(FATAL_ERROR "${arquivo} deve ter duas linhas (pasta de origem e destino): ${CASO}")
  endif()
  list(GET linhas 0 o)
  list(GET linhas 1 d)
  get_filename_component(o "${o}" ABSOLUTE BASE_DIR "${CASO}")
  if(NOT IS_DIRECTORY "${o}")
    message(FATAL_ERROR "${arquivo}: a pasta ${o} não existe")
  endif()
  set(${origem} "${o}" PARENT_SCOPE)
  set(${destino} "${d}" PARENT_SCOPE)
endfunction()

if(EXISTS "${CASO}/entrada.ref")
  ler_referencia(entrada.ref origem destino)
  file(MAKE_DIRECTORY "${exec}/${destino}")
  file(COPY "${origem}/" DESTINATION "${exec}/${destino}")
endif()
if(IS_DIRECTORY "${CASO}/entrada")
  # O file(COPY) pula o arquivo que já está no destino com a mesma data: num clone novo, o
  # arquivo de entrada/ que substitui um de entrada.ref tem a data dele. Sai antes da cópia.
  file(GLOB_RECURSE proprios RELATIVE "${CASO}/entrada" "${CASO}/entrada/*")
  foreach(proprio IN LISTS proprios)
    file(REMOVE "${exec}/${proprio}")
  endforeach()
  file(COPY "${CASO}/entrada/" DESTINATION "${exec}")
endif()

if(EXISTS "${CASO}/zipar")
  file(STRINGS "${CASO}/zipar" linhas_zipar)
  foreach(linha IN LISTS linhas_zipar)
    separate_arguments(partes UNIX_COMMAND "${linha}")
    list(POP_FRONT partes pasta zip)
    set(membros "")
    foreach(padrao IN LISTS partes)
      file(GLOB achados RELATIVE "${exec}/${pasta}" "${exec}/${pasta}/${padrao}")
      if(NOT achados)
        message(FATAL_ERROR "zipar: nada em ${pasta}/${padrao}")
      endif()
      list(APPEND membros ${achados})
    endforeach()
    execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${zip}" --format=zip ${membros}
                    WORKING_DIRECTORY "${exec}/${pasta}" RESULT_VARIABLE falhou)
    if(falhou)
      message(FATAL_ERROR "zipar: não montou ${pasta}/${zip}")
    endif()
    foreach(membro IN LISTS membros)
      file(REMOVE "${exec}/${pasta}/${membro}")
    endforeach()
  endforeach()
endif()

# Os argumentos vão para um script gerado, cada um como argumento entre colchetes: assim
# passam intactos argumentos vazios, com ";" ou com bytes que não são UTF-8. As linhas são
# cortadas à mão, sem listas do CMake, pelo mesmo motivo.
if(NOT EXISTS "${CASO}/comando")
  message(FATAL_ERROR "caso sem arquivo comando: ${CASO}")
endif()
file(READ "${CASO}/comando" conteudo)
set(chamada "execute_process(COMMAND")
if(DEFINED EMULADOR AND NOT EMULADOR STREQUAL "")
  string(REPLACE "|" ";" partes "${EMULADOR}")
  foreach(parte IN LISTS partes)
    string(APPEND chamada " [==[${parte}]==]")
  endforeach()
endif()
string(APPEND chamada " [==[${PROGRAMA}]==]")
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
# A entrada vazia, nunca o terminal de quem roda os testes: o programa não espera o Enter
# (no wine, um terminal vira o console do Windows) nem lê nada do teclado.
if(EXISTS /dev/null)
  string(APPEND chamada "\n  INPUT_FILE /dev/null")
endif()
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
  if(SISTEMA STREQUAL "Windows" AND EXISTS "${CASO}/${fluxo}.windows")
    set(esperado "${CASO}/${fluxo}.windows")
  endif()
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

# Todo arquivo sob `origem` deve existir com os mesmos bytes em `destino` (relativo à pasta de execução).
function(comparar_pasta origem destino)
  file(GLOB_RECURSE arquivos RELATIVE "${origem}" "${origem}/*")
  foreach(arquivo IN LISTS arquivos)
    comparar("${destino}${arquivo}" "${origem}/${arquivo}" "${exec}/${destino}${arquivo}")
  endforeach()
  set(falhas "${falhas}" PARENT_SCOPE)
endfunction()

if(IS_DIRECTORY "${CASO}/esperados")
  comparar_pasta("${CASO}/esperados" "")
endif()

if(EXISTS "${CASO}/esperados.ref")
  ler_referencia(esperados.ref origem destino)
  comparar_pasta("${origem}" "${destino}/")
endif()

if(EXISTS "${CASO}/existem")
  file(STRINGS "${CASO}/existem" caminhos ENCODING UTF-8)
  foreach(caminho IN LISTS caminhos)
    set(tamanho 0)
    if(EXISTS "${exec}/${caminho}" AND NOT IS_DIRECTORY "${exec}/${caminho}")
      file(SIZE "${exec}/${caminho}" tamanho)
    endif()
    if(tamanho EQUAL 0)
      message("---- ${caminho}: devia existir, não vazio")
      math(EXPR falhas "${falhas} + 1")
    endif()
  endforeach()
endif()

if(EXISTS "${CASO}/ausentes")
  file(STRINGS "${CASO}/ausentes" caminhos ENCODING UTF-8)
  foreach(caminho IN LISTS caminhos)
    if(EXISTS "${exec}/${caminho}")
      message("---- ${caminho}: não devia existir")
      math(EXPR falhas "${falhas} + 1")
    endif()
  endforeach()
endif()

if(falhas GREATER 0)
  message(FATAL_ERROR "${falhas} divergência(s) no caso ${CASO}")
endif()
