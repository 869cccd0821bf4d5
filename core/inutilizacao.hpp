#pragma once
// Uma inutilização de numeração de NF-e: a faixa de números que o emitente declarou que não
// vai usar, e o retorno da SEFAZ. Lida por nfe/ler_inutilizacao; usada na conferência da
// numeração do Bloco B.

#include <cstdint>
#include <optional>

#include "core/nfe.hpp"

namespace conferix {

struct InutilizacaoNfe {
    Documento emitente;  // infInut/CNPJ (ou CPF), como lido
    std::uint8_t modelo = 0;
    std::uint16_t serie = 0;
    std::uint32_t inicio = 0;  // nNFIni
    std::uint32_t fim = 0;     // nNFFin, nunca menor que inicio
    std::uint16_t ano = 0;     // os dois dígitos de infInut/ano
    std::optional<std::uint16_t> c_stat;  // do retorno; ausente sem ele

    // cStat 102: inutilização de número homologada.
    bool concedida() const { return c_stat && *c_stat == 102; }
    bool operator==(const InutilizacaoNfe&) const = default;
};

}  // namespace conferix
