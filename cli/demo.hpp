#pragma once
// Demonstração: grava a competência sintética numa pasta, lê de volta como se fosse do
// usuário, audita, grava a planilha e confere a contagem de achados com o gabarito do cenário.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cli/auditoria.hpp"
#include "cli/comando.hpp"
#include "cli/erro.hpp"

namespace conferix {

// Id da regra -> quantidade de achados, em ordem de bytes do id.
using ContagemRegras = std::map<std::string, unsigned>;

struct ConferenciaGabarito {
    std::string tabela;                    // o cabeçalho e uma linha por id, já formatados
    std::vector<std::string> divergentes;  // ids cuja contagem não bate, na ordem da tabela
};

// Compara o esperado com o obtido na auditoria, sobre a união dos ids dos dois lados: um id
// que só um lado conhece conta 0 no outro e diverge.
ConferenciaGabarito comparar_gabarito(const ContagemRegras& esperado, const ResultadoAuditoria& resultado);

// Escreve a tabela do oráculo e devolve os ids divergentes.
std::vector<std::string> conferir_gabarito(const ContagemRegras& esperado,
                                           const ResultadoAuditoria& resultado);

// "o demo divergiu do gabarito em [\"A-...\", ...]", com os ids na forma citada.
std::string mensagem_divergencia(const std::vector<std::string>& divergentes);

// O pipeline do `demo` na pasta `saida`. Reprovado quando o resultado diverge do gabarito.
Resultado<StatusSaida> demo(std::string_view saida);

}  // namespace conferix
