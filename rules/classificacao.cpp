#include "rules/classificacao.hpp"

#include <string>

namespace conferix {

ClassificacaoNfe classificar(const NFe& nfe, const ConfigClassificacao& config) {
    // As contagens são independentes: um item pode contar num grupo, no outro, nos dois.
    const std::size_t n = nfe.itens.size();
    std::size_t n_ibscbs = 0;
    std::size_t n_icms = 0;
    for (const Item& item : nfe.itens) {
        if (item.ibscbs) ++n_ibscbs;
        if (item.icms && (item.icms->tipo == GrupoIcms::Tipo::Cst || config.csosn_conta_como_icms)) ++n_icms;
    }

    const std::string total = std::to_string(n);
    if (n_ibscbs == 0) {
        return {nfe.chave, Balde::Tradicional, "nenhum dos " + total + " itens tem grupo det/imposto/IBSCBS"};
    }

    const std::string com_ibscbs = std::to_string(n_ibscbs) + "/" + total + " itens com IBS/CBS e ";
    const auto& v_icms = nfe.totais.v_icms.valor;
    const bool vicms_positivo = v_icms && *v_icms > Decimal{};
    if (n_icms == 0 || (config.exige_vicms_positivo && !vicms_positivo)) {
        return {nfe.chave, Balde::SoIbsCbs,
                com_ibscbs + "nenhum grupo ICMS aplicável — exclusivo dos novos tributos"};
    }
    // Na dúvida, híbrida: o documento precisa estar escriturado.
    return {nfe.chave, Balde::Hibrido,
            com_ibscbs + std::to_string(n_icms) + "/" + total + " com grupo ICMS — versa sobre ICMS"};
}

}  // namespace conferix
