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
constexpr std::string_view rotulo_balde(Balde balde) {
    switch (balde) {
        case Balde::Tradicional: return "tradicional";
        case Balde::Hibrido: return "híbrida";
        case Balde::SoIbsCbs: return "só IBS/CBS";
    }
    return {};
}

// Nome usado em mensagens: "Tradicional", "Hibrido", "SoIbsCbs".
constexpr std::string_view nome_balde(Balde balde) {
    switch (balde) {
        case Balde::Tradicional: return "Tradicional";
        case Balde::Hibrido: return "Hibrido";
        case Balde::SoIbsCbs: return "SoIbsCbs";
    }
    return {};
}

struct ClassificacaoNfe {
    Chave chave;
    Balde balde;
    std::string motivo;
};

ClassificacaoNfe classificar(const NFe& nfe, const ConfigClassificacao& config);

}  // namespace conferix
