#pragma once
// Bloco B: conciliação das NF-e de uma pasta com a EFD ICMS/IPI da competência.

#include <expected>
#include <vector>

#include "core/nfe.hpp"
#include "efd/efd.hpp"
#include "rules/achado.hpp"
#include "rules/catalogo.hpp"
#include "rules/classificacao.hpp"

namespace conferix {

struct ResultadoBlocoB {
    std::vector<ClassificacaoNfe> classificacoes;  // uma por NF-e, na ordem recebida
    std::vector<Achado> achados;
};

// As NF-e na ordem dada (uma classificação por documento) contra a EFD. A forma com os
// resumos é a dos pipelines de pasta, que não guardam os documentos inteiros.
std::expected<ResultadoBlocoB, ErroCatalogo> conciliar_bloco_b(const std::vector<ResumoNfe>& nfes,
                                                               const ArquivoEfd& efd,
                                                               const Catalogo& catalogo);
std::expected<ResultadoBlocoB, ErroCatalogo> conciliar_bloco_b(const std::vector<NFe>& nfes,
                                                               const ArquivoEfd& efd,
                                                               const Catalogo& catalogo);

}  // namespace conferix
