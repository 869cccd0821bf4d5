#pragma once
// Auditoria completa de uma pasta: Bloco A em cada NF-e e, com EFD, Bloco B; a planilha de
// entrega e as duas linhas de fechamento do `auditar`. O demo reaproveita rodar_auditoria.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/comando.hpp"
#include "cli/erro.hpp"
#include "core/nfe.hpp"
#include "rules/achado.hpp"
#include "rules/bloco_b.hpp"

namespace conferix {

struct ResultadoAuditoria {
    std::vector<Achado> achados_a;              // na ordem dos documentos e, em cada um, das regras
    std::optional<ResultadoBlocoB> resultado_b;  // presente exatamente quando houve EFD
    std::string competencia;                    // "AAAA-MM" da EFD; vazio sem EFD
};

// Bloco A em todos os documentos; só depois, com `caminho_efd`, lê a EFD e roda o Bloco B.
Resultado<ResultadoAuditoria> rodar_auditoria(const std::vector<NFe>& documentos,
                                              std::optional<std::string_view> caminho_efd);

// Grava a planilha de entrega do resultado em `caminho` ("gravando {}" na falha). Não cria pastas.
Resultado<void> gravar_planilha(std::string_view caminho, const ResultadoAuditoria& resultado,
                                std::size_t nfe_analisadas);

// Achados de severidade Erro nos dois blocos.
std::size_t contar_erros(const ResultadoAuditoria& resultado);

// O pipeline do `auditar`: lê a pasta, audita, grava a planilha em `saida` e fecha com o resumo.
// Antes de ler qualquer coisa, recusa uma `saida` que seja o próprio arquivo da EFD ou um
// arquivo da pasta. Os achados do Bloco A seguem para a planilha à medida que cada NF-e é
// auditada, sem ficarem todos na memória. Reprovado quando algum achado é Erro.
Resultado<StatusSaida> auditar(std::string_view pasta, std::optional<std::string_view> caminho_efd,
                               std::string_view saida);

// As duas linhas de fechamento do `auditar`.
std::string formatar_resumo_auditoria(std::string_view saida, std::size_t nfe, std::size_t achados_a,
                                      std::size_t achados_b, std::size_t erros);
void mostrar_resumo_auditoria(std::string_view saida, std::size_t nfe, std::size_t achados_a,
                              std::size_t achados_b, std::size_t erros);

}  // namespace conferix
