# Gera um .cpp com o texto do catálogo embutido: regras/bloco-a.toml seguido de
# regras/bloco-b.toml, como vetor de bytes em hexadecimal (evita o limite de tamanho dos
# literais de string e qualquer dúvida de codificação com o texto não ASCII).
#
# Uso: cmake -DBLOCO_A=<toml> -DBLOCO_B=<toml> -DSAIDA=<cpp> -P embutir_catalogo.cmake

foreach(var BLOCO_A BLOCO_B SAIDA)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embutir_catalogo.cmake: falta -D${var}=...")
  endif()
endforeach()

set(hexa "")
foreach(arquivo "${BLOCO_A}" "${BLOCO_B}")
  file(READ "${arquivo}" parte HEX)
  if(parte STREQUAL "")
    message(FATAL_ERROR "${arquivo}: arquivo de regras vazio")
  endif()
  string(APPEND hexa "${parte}")
endforeach()

# Um byte por par de dígitos hexadecimais, dezesseis por linha.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hexa}")
# O catálogo é UTF-8 com fim de linha LF; um CR indica arquivo salvo no formato errado.
string(FIND "${bytes}" "0x0d," posicao_cr)
if(NOT posicao_cr EQUAL -1)
  message(FATAL_ERROR "regras/*.toml devem usar só LF como fim de linha (CR encontrado)")
endif()
# (a regex do CMake não tem quantificador {n}: o padrão de um byte é repetido)
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 linha_de_bytes)
string(REGEX REPLACE "(${linha_de_bytes})" "\\1\n" bytes "${bytes}")

file(WRITE "${SAIDA}"
"// Gerado por rules/embutir_catalogo.cmake a partir de regras/bloco-a.toml e\n"
"// regras/bloco-b.toml. Não editar: edite os .toml.\n"
"#include \"rules/catalogo.hpp\"\n"
"\n"
"namespace conferix {\n"
"namespace {\n"
"constexpr unsigned char bytes_catalogo[] = {\n"
"${bytes}\n"
"};\n"
"}  // namespace\n"
"\n"
"std::string_view texto_catalogo_embutido() {\n"
"    return {reinterpret_cast<const char*>(bytes_catalogo), sizeof bytes_catalogo};\n"
"}\n"
"\n"
"}  // namespace conferix\n")
