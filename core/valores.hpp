#pragma once
// Valores pequenos compartilhados pelos dois leitores: valor monetário lido de um arquivo,
// registro de valor ilegível e as enumerações de códigos fiscais.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "core/texto_curto.hpp"

namespace conferix {

// Um valor como encontrado no arquivo: o texto recebido e, se ele for um decimal válido, o número.
struct ValorDecimal {
    TextoCurto texto;                // exatamente o texto passado a ler()
    std::optional<Decimal> valor;    // ausente quando o texto não é número

    // Apara espaços Unicode (White_Space) e lê a forma simples; nunca falha.
    static ValorDecimal ler(std::string_view texto);

    bool operator==(const ValorDecimal&) const = default;
};

// O número de um campo opcional: ausente quando o campo falta ou não é número.
inline std::optional<Decimal> valor_de(const std::optional<ValorDecimal>& campo) {
    if (!campo) return std::nullopt;
    return campo->valor;
}

// Valor ilegível de um documento: onde estava (caminho fixo da NF-e ou nome do campo da EFD)
// e o texto como lido.
struct ValorInvalido {
    std::string_view caminho;  // sempre um literal do programa
    std::string texto;

    bool operator==(const ValorInvalido&) const = default;
};

// tpAmb da NF-e.
class Ambiente {
public:
    enum class Tipo : std::uint8_t { Producao, Homologacao, Outro };
    static Ambiente de_codigo(std::uint8_t tp_amb);
    Tipo tipo() const;
    std::uint8_t codigo() const { return codigo_; }
    std::string texto() const;  // "produção", "homologação" ou Outro(3)
    bool operator==(const Ambiente&) const = default;

private:
    std::uint8_t codigo_ = 1;
};

// cStat do protocolo de autorização.
class StatusProtocolo {
public:
    enum class Tipo : std::uint8_t { Autorizada, AutorizadaForaDePrazo, Denegada, Cancelada, Outro };
    static StatusProtocolo de_codigo(std::uint16_t c_stat);
    Tipo tipo() const;
    std::uint16_t codigo() const { return codigo_; }
    std::string texto() const;  // Autorizada, ..., Outro(135)
    bool operator==(const StatusProtocolo&) const = default;

private:
    std::uint16_t codigo_ = 100;
};

// COD_SIT de um documento da EFD.
class SituacaoDocumento {
public:
    enum class Tipo : std::uint8_t {
        Regular,
        RegularExtemporaneo,
        Cancelado,
        CanceladoExtemporaneo,
        Denegado,
        NumeracaoInutilizada,
        Complementar,
        ComplementarExtemporaneo,
        RegimeEspecial,
        Outro
    };
    // O COD_SIT que não se leu como número: fora da tabela, como um código desconhecido.
    static constexpr std::uint8_t codigo_ilegivel = 255;
    static SituacaoDocumento de_codigo(std::uint8_t cod_sit);
    Tipo tipo() const;
    std::uint8_t codigo() const { return codigo_; }
    std::string texto() const;  // Regular, ..., Outro(9)
    bool operator==(const SituacaoDocumento&) const = default;

private:
    std::uint8_t codigo_ = 0;
};

}  // namespace conferix
