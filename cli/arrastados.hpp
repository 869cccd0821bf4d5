#pragma once
// Arquivos arrastados para o ícone do programa (no Windows, o Explorador os passa como
// argumentos, sem subcomando): uma pasta ou .zip de NF-e e o .txt da EFD viram um auditar,
// com o relatório ao lado da EFD. No Linux vale o mesmo na linha de comando
// (`conferix <pasta> <efd.txt>`).

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/comando.hpp"

namespace conferix {

struct Arrastados {
    std::vector<std::string> notas;   // pastas e .zip: as NF-e
    std::vector<std::string> efds;    // .txt que se leem como EFD ICMS/IPI
    std::vector<std::string> outros;  // o resto
};

// Separa os argumentos pelo que são; vazio quando algum não existe no disco (aí não é um
// arrasto, e sim um subcomando desconhecido).
std::optional<Arrastados> classificar_arrastados(std::span<const std::string> argumentos);

// O arquivo começa como uma EFD ICMS/IPI: o registro 0000 com as datas de início e fim.
// Devolve a competência (AAAA-MM), ou vazio.
std::optional<std::string> competencia_de_efd(const std::string& caminho);

// Roda o auditar sobre o que foi arrastado, ou diz o que foi entendido e o que falta.
StatusSaida rodar_arrastados(Arrastados arrastados);

}  // namespace conferix
