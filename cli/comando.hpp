#pragma once
// Ponto de entrada: argumentos -> subcomando -> pipeline -> status de saída.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/erro.hpp"

namespace conferix {

// Status de saída do processo.
enum class StatusSaida : int {
    Sucesso = 0,    // ajuda mostrada, ou o subcomando rodou e nada reprovou
    Reprovado = 1,  // o teste do subcomando falhou, ou um subcomando por arquivo parou num erro
    Erro = 2,       // linha de comando errada, ou conciliar/auditar/demo pararam num erro
};

// Texto de uso, sem a quebra de linha final.
std::string_view texto_uso();

// Procura `nome` ("--xmls", "--efd", "--saida") nos argumentos que vêm depois do nome do
// subcomando. Vale o argumento seguinte à primeira ocorrência, seja ele qual for; a opção
// como último argumento não tem valor (vazio aqui; os subcomandos a recusam como erro de uso).
std::optional<std::string_view> valor_opcao(std::span<const std::string> argumentos,
                                            std::string_view nome);

// A única impressão de erro: "erro: " + cadeia + "\n" na saída de erros.
void imprimir_erro(const Erro& erro);

// Roda a linha de comando (sem o caminho do programa) e devolve o status de saída. Uma
// falha ao escrever na saída padrão ou na de erros (também no esvaziamento final) e a
// memória que acaba param a execução com erro (status 2), avisado na saída de erros quando
// ela funciona: "erro: gravando a saída padrão: {}" ou "erro: memória insuficiente".
StatusSaida executar(std::span<const std::string> argumentos);

}  // namespace conferix
