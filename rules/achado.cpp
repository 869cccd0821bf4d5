/*
 * Builds findings from a catalogue rule, which supplies id, severity and source, and counts those
 * that are errors.
 */
#include "rules/achado.hpp"

#include <algorithm>
#include <utility>

namespace conferix {

Achado novo_achado(const Chave& chave, const RegraMeta& regra, std::optional<std::uint16_t> item,
                   std::string mensagem, std::optional<Decimal> valor_em_risco) {
    // linha_efd is not set here and stays nullopt; Block B fills it, and sometimes replaces the
    // severity, on the returned object.
    return Achado{
        .chave = chave,
        .item = item,
        .regra = regra.id,
        .severidade = regra.severidade,
        .mensagem = std::move(mensagem),
        .valor_em_risco = std::move(valor_em_risco),
        .fonte = regra.nt_origem,
    };
}

void registrar_achado(std::vector<Achado>& achados, const Chave& chave, const RegraMeta& regra,
                      std::optional<std::uint16_t> item, std::string mensagem,
                      std::optional<Decimal> valor_em_risco) {
    achados.push_back(novo_achado(chave, regra, item, std::move(mensagem), std::move(valor_em_risco)));
}

std::size_t erros_em(const std::vector<Achado>& achados) {
    // Reads each finding's own severity, so one lowered to Alerta after creation is not counted;
    // an empty list gives 0.
    return static_cast<std::size_t>(std::ranges::count(achados, Severidade::Erro, &Achado::severidade));
}

}  // namespace conferix
