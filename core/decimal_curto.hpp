#pragma once
// Um std::optional<Decimal> em 8 bytes, para os índices que guardam centenas de milhares de
// valores (os C100 e C190 de uma EFD grande, as NF-e de um mês): a mantissa de até 57 bits,
// a escala e o sinal ficam no próprio objeto; um valor maior (raro: mais de 1,4 × 10^17 na
// menor casa) vai para o heap, inteiro. Nada se perde: o valor lido de volta é o mesmo, com a
// mesma escala.

#include <cstdint>
#include <optional>
#include <utility>

#include "core/decimal.hpp"

namespace conferix {

class DecimalCurto {
public:
    DecimalCurto() noexcept = default;  // ausente
    DecimalCurto(const std::optional<Decimal>& valor) { guardar(valor); }
    DecimalCurto(const Decimal& valor) { guardar(valor); }
    DecimalCurto(const DecimalCurto& outro) { guardar(outro.valor()); }
    DecimalCurto(DecimalCurto&& outro) noexcept : bits_(outro.bits_) { outro.bits_ = 0; }
    DecimalCurto& operator=(DecimalCurto outro) noexcept {
        std::swap(bits_, outro.bits_);
        return *this;
    }
    ~DecimalCurto() { liberar(); }

    bool has_value() const noexcept { return bits_ != 0; }
    explicit operator bool() const noexcept { return has_value(); }
    std::optional<Decimal> valor() const;
    operator std::optional<Decimal>() const { return valor(); }

    friend bool operator==(const DecimalCurto& a, const DecimalCurto& b) { return a.valor() == b.valor(); }

private:
    // bits_ == 0: ausente. Bit 63 ligado: o valor no objeto (bit 62 o sinal, bits 57 a 61 a
    // escala, o resto a mantissa). Desligado: o endereço de um Decimal no heap (um endereço de
    // usuário nunca tem o bit 63 ligado).
    static constexpr std::uint64_t local = std::uint64_t{1} << 63;
    static constexpr std::uint64_t sinal = std::uint64_t{1} << 62;
    static constexpr unsigned deslocamento_escala = 57;
    static constexpr std::uint64_t maior_mantissa = (std::uint64_t{1} << deslocamento_escala) - 1;

    void guardar(const std::optional<Decimal>& valor);
    void liberar() noexcept;

    std::uint64_t bits_ = 0;
};

static_assert(sizeof(DecimalCurto) == 8);

}  // namespace conferix
