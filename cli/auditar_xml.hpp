#pragma once
// auditar-xml: o Bloco A em cada XML dado na linha de comando, com os achados de cada
// arquivo listados sob o seu cabeçalho.

#include <span>
#include <string>

#include "cli/erro.hpp"
#include "rules/achado.hpp"
#include "rules/catalogo.hpp"

namespace conferix {

// Bloco de achados de um arquivo: "  sem achados" ou duas linhas por achado (a chave não
// aparece; o cabeçalho do arquivo já nomeia o documento). A variante formatar_ devolve o texto.
std::string formatar_achados_xml(std::span<const Achado> achados);
void mostrar_achados_xml(std::span<const Achado> achados);

// Verdadeiro quando todo arquivo foi lido como NF-e e nenhum achado é de severidade erro.
// Os valores inválidos do documento não contam. Um erro do catálogo para o laço.
Resultado<bool> auditar_xml(std::span<const std::string> arquivos);

// O mesmo sobre um catálogo já carregado.
Resultado<bool> auditar_xml(std::span<const std::string> arquivos, const Catalogo& catalogo);

}  // namespace conferix
