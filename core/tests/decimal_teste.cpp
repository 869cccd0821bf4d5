#include "core/decimal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/tests/impressao.hpp"

namespace conferix {
namespace {

const std::string mantissa_maxima = "79228162514264337593543950335";  // 2^96 - 1

Decimal d(const std::string& texto) {
    const auto v = Decimal::ler(texto);
    if (!v) ADD_FAILURE() << "texto não lido: " << texto;
    return v.value_or(Decimal{});
}

TEST(DecimalLer, FormasAceitasGuardamEscalaComoEscrita) {
    struct Caso {
        std::string entrada;
        std::string forma;
        int escala;
    };
    const std::vector<Caso> casos = {
        {"100.00", "100.00", 2},
        {"-5", "-5", 0},
        {"+0.5", "0.5", 1},
        {".5", "0.5", 1},
        {"5.", "5", 0},
        {"-.25", "-0.25", 2},
        {"1_000.00", "1000.00", 2},
        {"1_0_0.0_0", "100.00", 2},
        {"1._5", "1.5", 1},
        {"5._", "5", 0},
        {"007.50", "7.50", 2},
        {"-0", "0", 0},
        {"-0.000", "0.000", 3},
        {"0.0000000000000000000000000001", "0.0000000000000000000000000001", 28},
        {mantissa_maxima, mantissa_maxima, 0},
        {"000000" + mantissa_maxima, mantissa_maxima, 0},  // zeros à esquerda não contam
        {"7.9228162514264337593543950335", "7.9228162514264337593543950335", 28},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        const auto v = Decimal::ler(c.entrada);
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->texto(), c.forma);
        EXPECT_EQ(v->escala(), c.escala);
    }
}

TEST(DecimalLer, FormasRejeitadas) {
    const std::vector<std::string> casos = {
        "", "+", "-", ".", "+.", "_1", "+_1", "._5", " 1", "1 ", "10 00", "1,50", "1e3",
        "1E3", "12.3.4", "R$ 10", "--1", "+-1", "1-", "0x10", "abc", "1.5a", "\xD9\xA3",
        std::string("1\0", 2),
        // não cabem: mantissa acima de 2^96 - 1 e mais de 28 casas
        "79228162514264337593543950336",
        "7922816251426433759354395033.6",
        "0.00000000000000000000000000001",
        "1.00000000000000000000000000000",
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(Decimal::ler(c).has_value());
    }
}

TEST(DecimalTexto, FormaSimples) {
    EXPECT_EQ(Decimal{}.texto(), "0");
    EXPECT_EQ(Decimal::de_inteiro(-42).texto(), "-42");
    EXPECT_EQ(Decimal::de_inteiro(0).negativo(), false);
    EXPECT_EQ(Decimal::de_inteiro(std::numeric_limits<std::int64_t>::min()).texto(),
              "-9223372036854775808");
    EXPECT_EQ(d("0.05").texto(), "0.05");
    EXPECT_EQ(d("-0.001").texto(), "-0.001");
    EXPECT_FALSE(d("-0.00").negativo());
    EXPECT_TRUE(d("-0.00").zero());
}

TEST(DecimalComparacao, PorValorEntreEscalas) {
    EXPECT_EQ(d("1.0"), d("1.00"));
    EXPECT_EQ(d("1"), d("1.0000000000000000000000000000"));
    EXPECT_EQ(d("-0.00"), d("0"));
    EXPECT_NE(d("1.0000000000000000000000000001"), d("1"));
    EXPECT_LT(d("1.49"), d("1.5"));
    EXPECT_LT(d("-1.5"), d("-1.49"));
    EXPECT_LT(d("-0.01"), d("0"));
    EXPECT_GT(d("1.0000000000000000000000000001"), d("1"));
    // Alinhar 2^96 - 1 a 28 casas passaria de 128 bits; a comparação deve acertar assim mesmo.
    EXPECT_GT(d(mantissa_maxima), d("0.0000000000000000000000000001"));
    EXPECT_LT(d("-" + mantissa_maxima), d("-0.0000000000000000000000000001"));
    EXPECT_GT(d(mantissa_maxima), d("7.9228162514264337593543950335"));
    EXPECT_GT(d("7922816251426433759354395033.5"), d("7922816251426433759354395033"));
    EXPECT_LT(d("7922816251426433759354395033.4"), d("7922816251426433759354395033.5"));
}

TEST(DecimalComparacao, OrdemTotalConsistente) {
    const std::vector<std::string> crescente = {
        "-" + mantissa_maxima, "-1.5", "-1.49", "-0.0000000000000000000000000001", "0",
        "0.0000000000000000000000000001", "0.1", "0.25", "1", "1.0000000000000000000000000001",
        "7922816251426433759354395033.5", mantissa_maxima};
    for (std::size_t i = 0; i < crescente.size(); ++i) {
        for (std::size_t j = 0; j < crescente.size(); ++j) {
            SCOPED_TRACE(crescente[i] + " vs " + crescente[j]);
            EXPECT_EQ(d(crescente[i]) <=> d(crescente[j]), i <=> j);
        }
    }
}

}  // namespace
}  // namespace conferix
