#include "rules/achado.hpp"

#include <utility>

namespace conferix {

void registrar_achado(std::vector<Achado>& achados, const Chave& chave, const RegraMeta& regra,
                      std::optional<std::uint16_t> item, std::string mensagem,
                      std::optional<Decimal> valor_em_risco) {
    achados.push_back(Achado{
        .chave = chave,
        .item = item,
        .regra = regra.id,
        .severidade = regra.severidade,
        .mensagem = std::move(mensagem),
        .valor_em_risco = std::move(valor_em_risco),
        .fonte = regra.nt_origem,
    });
}

}  // namespace conferix
