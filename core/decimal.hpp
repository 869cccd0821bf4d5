#pragma once
// Decimal exato de base 10: mantissa inteira de 96 bits e escala de 0 a 28 casas.
// Guarda a escala com que foi escrito (100.00 tem duas casas) e compara por valor.
// Nenhuma conta passa por ponto flutuante; só para_double() converte, para a planilha.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace conferix {

namespace detalhe {
struct DecimalInterno;  // acesso à mantissa na implementação
}

class Decimal {
public:
    static constexpr std::uint8_t escala_maxima = 28;

    // Zero com escala 0.
    Decimal() = default;

    // Inteiro exato, escala 0.
    static Decimal de_inteiro(std::int64_t valor);

    // Forma simples estrita, sem aparar nada: sinal opcional ("+" ou "-"), dígitos com no
    // máximo um "." e ao menos um dígito; "_" depois do primeiro dígito é ignorado.
    // Devolve nullopt para texto inválido ou que não cabe (mais de 28 casas, mantissa > 96 bits).
    static std::optional<Decimal> ler(std::string_view texto);

    // Soma e subtração exatas, na maior escala dos operandos; nullopt em estouro.
    std::optional<Decimal> somar(const Decimal& outro) const {
        // Mesma escala e mesmo sinal, mantissas de 64 bits e a soma sem vai-um: o caso de quase
        // toda soma de valores fiscais, sem alinhar nem passar por 128 bits.
        if (escala_ == outro.escala_ && negativo_ == outro.negativo_ && (alto_ | outro.alto_) == 0) {
            const std::uint64_t soma = baixo_ + outro.baixo_;
            if (soma >= baixo_) {
                Decimal d = *this;
                d.baixo_ = soma;
                return d;
            }
        }
        return somar_alinhado(outro);
    }
    std::optional<Decimal> subtrair(const Decimal& outro) const {
        // Mesma escala e mesmo sinal, mantissas de 64 bits: a diferença das magnitudes, com o
        // sinal da maior (zero sem sinal), como na conta geral.
        if (escala_ == outro.escala_ && negativo_ == outro.negativo_ && (alto_ | outro.alto_) == 0) {
            Decimal d = *this;
            if (baixo_ >= outro.baixo_) {
                d.baixo_ = baixo_ - outro.baixo_;
                d.negativo_ = negativo_ && d.baixo_ != 0;
            } else {
                d.baixo_ = outro.baixo_ - baixo_;
                d.negativo_ = !negativo_;
            }
            return d;
        }
        return subtrair_alinhado(outro);
    }

    Decimal absoluto() const;

    // Arredonda para duas casas, empate para o par (2.345 -> 2.34, 2.355 -> 2.36).
    // Escala do resultado: min(escala, 2).
    Decimal arredondado_duas_casas() const;

    double para_double() const;

    // Forma simples: "-" opcional, dígitos inteiros e, com escala > 0, "." e exatamente
    // `escala` dígitos. Zero nunca leva sinal.
    std::string texto() const;

    std::uint8_t escala() const { return escala_; }
    bool negativo() const { return negativo_; }
    bool zero() const { return baixo_ == 0 && alto_ == 0; }

    // Comparação por valor: 1.0 == 1.00.
    friend std::strong_ordering operator<=>(const Decimal& a, const Decimal& b) {
        // Mesma escala e mantissas de 64 bits: a ordem é a das mantissas, com o sinal.
        if (a.escala_ == b.escala_ && (a.alto_ | b.alto_) == 0) {
            if (a.negativo_ != b.negativo_) return a.negativo_ ? std::strong_ordering::less : std::strong_ordering::greater;
            return a.negativo_ ? b.baixo_ <=> a.baixo_ : a.baixo_ <=> b.baixo_;
        }
        return comparar_alinhado(a, b);
    }
    friend bool operator==(const Decimal& a, const Decimal& b) { return (a <=> b) == 0; }

private:
    friend struct detalhe::DecimalInterno;

    std::optional<Decimal> somar_alinhado(const Decimal& outro) const;
    std::optional<Decimal> subtrair_alinhado(const Decimal& outro) const;
    static std::strong_ordering comparar_alinhado(const Decimal& a, const Decimal& b);

    std::uint64_t baixo_ = 0;  // 64 bits baixos da mantissa
    std::uint32_t alto_ = 0;   // 32 bits altos da mantissa
    std::uint8_t escala_ = 0;
    bool negativo_ = false;    // nunca verdadeiro para zero
};

}  // namespace conferix
