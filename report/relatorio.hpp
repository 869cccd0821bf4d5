#pragma once
// Planilha .xlsx de entrega: Resumo, Bloco A e, com EFD, Bloco B e Classificação.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "rules/achado.hpp"
#include "rules/bloco_b.hpp"

namespace conferix {

struct DadosRelatorio {
    std::string competencia;             // "AAAA-MM"; vazio sem EFD
    const std::vector<Achado>& achados_a;
    std::size_t nfe_analisadas = 0;
    const ResultadoBlocoB* resultado_b = nullptr;  // presente exatamente quando houve EFD
};

struct ErroRelatorio {
    std::string mensagem_gravador;  // a mensagem do próprio gravador de planilhas
    std::string mensagem() const;   // "erro ao gerar o XLSX: {}"
};

std::expected<void, ErroRelatorio> gravar_relatorio(const std::filesystem::path& caminho,
                                                    const DadosRelatorio& dados);

}  // namespace conferix
