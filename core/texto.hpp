#pragma once
// Utilitários de texto UTF-8 usados por todas as partes: aparar por White_Space Unicode,
// forma citada, alinhamento que conta caracteres. A decodificação está em core/codificacao.hpp.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/codificacao.hpp"

namespace conferix {

// Verdadeiro para os caracteres com a propriedade Unicode White_Space.
bool espaco_unicode(char32_t c);

// Remove do início e do fim todo caractere White_Space (sequências UTF-8 inválidas não são espaço).
std::string_view aparar(std::string_view texto);

// Número de caracteres (escalares Unicode); cada byte inválido conta como um.
std::size_t contar_caracteres(std::string_view texto);

// Completa com espaços à direita (esquerda) até `largura` caracteres; texto maior sai inteiro.
std::string alinhar_esquerda(std::string_view texto, std::size_t largura);
std::string alinhar_direita(std::string_view texto, std::size_t largura);

// Verdadeiro quando o texto tem um caractere de controle (Cc: U+0000 a U+001F, U+007F a
// U+009F), que num console quebra a linha ou comanda o terminal.
bool tem_controle(std::string_view texto);

// Forma citada: entre aspas, com \" \\ \t \r \n \0 e \u{…} (hexadecimal minúsculo) para os
// demais caracteres não imprimíveis: controle (Cc), formato (Cf), separadores que não o espaço
// (Zl, Zp e Zs exceto U+0020), uso privado (Co), substitutos (Cs) e não atribuídos (Cn).
// Bytes UTF-8 inválidos são mostrados como U+FFFD.
std::string forma_citada(std::string_view texto);

// Um texto vindo de um arquivo (nome de elemento, campo, valor) pronto para uma mensagem: no
// máximo maximo_trecho caracteres, com "…" no lugar do resto, e bytes inválidos como U+FFFD.
// trecho() o põe ainda na forma citada quando há caractere de controle, como os nomes de
// arquivo: um arquivo não forja linhas do console nem comanda o terminal.
inline constexpr std::size_t maximo_trecho = 80;
std::string cortado(std::string_view texto);
std::string trecho(std::string_view texto);

}  // namespace conferix
