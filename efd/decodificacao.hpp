#pragma once
// Decodificação do arquivo da EFD para UTF-8: Windows-1252 (o padrão do PVA), UTF-16 e
// UTF-8 com marca. Sequências malformadas viram U+FFFD; decodificar nunca falha. As
// conversões em si estão em core/codificacao.hpp.

#include <string>
#include <string_view>

namespace conferix {

// Escolhe a decodificação só pela marca de ordem de bytes (EF BB BF, FF FE, FE FF; sem
// marca, Windows-1252) e devolve o texto sem a marca. Quando o texto sai igual aos bytes
// (ASCII puro, ou UTF-8 válido com marca) devolve uma vista sobre `bytes`, sem cópia;
// senão o texto fica em `armazenamento` e a vista aponta para ele.
std::string_view decodificar_efd(std::string_view bytes, std::string& armazenamento);

// Sem marca de ordem de bytes o arquivo é Windows-1252, que se decodifica byte a byte: cada
// linha pode ser decodificada sozinha, na hora de ser lida, sem a cópia do arquivo inteiro.
bool sem_marca_de_ordem(std::string_view bytes);

// Um trecho Windows-1252 em UTF-8: o próprio trecho quando é ASCII puro; senão a vista aponta
// para `armazenamento`, que recebe o texto decodificado.
std::string_view windows_1252_trecho(std::string_view trecho, std::string& armazenamento);

}  // namespace conferix
