#pragma once
// Classificação de cada NF-e em balde antes da conciliação com a EFD.

#include <string>
#include <string_view>

#include "core/chave.hpp"
#include "core/nfe.hpp"
#include "rules/catalogo.hpp"

namespace conferix {

enum class Balde { Tradicional, Hibrido, SoIbsCbs };

// Rótulo mostrado ao usuário: "tradicional", "híbrida", "só IBS/CBS".
std::string_view rotulo_balde(Balde balde);
// Nome usado em mensagens: "Tradicional", "Hibrido", "SoIbsCbs".
std::string_view nome_balde(Balde balde);

struct ClassificacaoNfe {
    Chave chave;
    Balde balde;
    std::string motivo;
};

ClassificacaoNfe classificar(const NFe& nfe, const ConfigClassificacao& config);

}  // namespace conferix
