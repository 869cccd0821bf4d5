/*
 * Parses literals through Decimal::ler, works on them and compares the printed form, so both the
 * value and the number of decimal places kept are checked. Most operands enter through the helper
 * d, so a parsing regression also surfaces in the comparison, arithmetic and rounding tests.
 * Equality ignores scale, which is why expected results are mostly compared through texto(). Cases
 * gather around 2^64, the 96-bit mantissa limit and 28 places, where the arithmetic is most likely
 * to go wrong. The last test carries such values through DecimalCurto and back.
 */
#include "core/decimal.hpp"
#include "core/decimal_curto.hpp"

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

// On unreadable text this records a failure without stopping the test and hands back zero, so a
// later mismatch against 0 can be a mere consequence. ADD_FAILURE is needed because the fatal
// ASSERT macros cannot be used in a function that returns a value.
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
    // The scale is the count of digits written after the point, with underscores dropped:
    // "1_0_0.0_0" becomes 100.00 with scale 2. Trailing zeros count, leading ones do not. Zero
    // loses its minus sign but keeps its places, so "-0.000" gives "0.000" with scale 3.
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
        // em volta dos 19 bytes depois do sinal, que a conta em 64 bits lê
        {"9999999999999999999", "9999999999999999999", 0},
        {"-9999999999999999999", "-9999999999999999999", 0},
        {"+.999999999999999999", "0.999999999999999999", 18},
        {"1_2_3_4_5_6_7_8_9_0", "1234567890", 0},
        {"18446744073709551615", "18446744073709551615", 0},  // 2^64 - 1
        {"18446744073709551616", "18446744073709551616", 0},  // 2^64
        {"99999999999999999999", "99999999999999999999", 0},
        {"-1234567890.123456789", "-1234567890.123456789", 9},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        const auto v = Decimal::ler(c.entrada);
        // Has to be fatal, since the next lines dereference the optional.
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(v->texto(), c.forma);
        EXPECT_EQ(v->escala(), c.escala);
    }
}

TEST(DecimalLer, FormasRejeitadas) {
    // An underscore needs a digit somewhere before it: "._5" is refused while "1._5" is accepted
    // above. The limit of 28 places applies to the text as written, so a 1 followed by 29 zero
    // places is refused although its value is just 1. Excess digits are never rounded away here.
    // The NUL case needs its explicit length, because a plain literal would end at "1" and be
    // accepted.
    const std::vector<std::string> casos = {
        "", "+", "-", ".", "+.", "_1", "+_1", "._5", " 1", "1 ", "10 00", "1,50", "1e3",
        "1E3", "12.3.4", "R$ 10", "--1", "+-1", "1-", "0x10", "abc", "1.5a", "\xD9\xA3",
        std::string("1\0", 2),
        // não cabem: mantissa acima de 2^96 - 1 e mais de 28 casas
        "79228162514264337593543950336",
        "7922816251426433759354395033.6",
        "0.00000000000000000000000000001",
        "1.00000000000000000000000000000",
        // com até 19 bytes, as mesmas formas recusadas
        "999999999999999999x", "-99999999999999999.9.", "_999999999999999999",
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
    // The magnitude here is 2^63, one more than int64_t can hold, so negating the argument in its
    // own type would overflow.
    EXPECT_EQ(Decimal::de_inteiro(std::numeric_limits<std::int64_t>::min()).texto(),
              "-9223372036854775808");
    EXPECT_EQ(d("0.05").texto(), "0.05");
    EXPECT_EQ(d("-0.001").texto(), "-0.001");
    EXPECT_FALSE(d("-0.00").negativo());
    EXPECT_TRUE(d("-0.00").zero());
}

TEST(DecimalComparacao, PorValorEntreEscalas) {
    EXPECT_EQ(d("1.0"), d("1.00"));
    // Equal values at the two extremes of scale, 0 and 28 places.
    EXPECT_EQ(d("1"), d("1.0000000000000000000000000000"));
    EXPECT_EQ(d("-0.00"), d("0"));
    EXPECT_NE(d("1.0000000000000000000000000001"), d("1"));
    EXPECT_LT(d("1.49"), d("1.5"));
    EXPECT_LT(d("-1.5"), d("-1.49"));
    EXPECT_LT(d("-0.01"), d("0"));
    EXPECT_GT(d("1.0000000000000000000000000001"), d("1"));
    // Alinhar 2^96 - 1 a 28 casas passaria de 128 bits; a comparação deve acertar assim mesmo.
    EXPECT_GT(d(mantissa_maxima), d("0.0000000000000000000000000001"));
    // With negatives the order flips: the larger magnitude is the smaller number.
    EXPECT_LT(d("-" + mantissa_maxima), d("-0.0000000000000000000000000001"));
    EXPECT_GT(d(mantissa_maxima), d("7.9228162514264337593543950335"));
    EXPECT_GT(d("7922816251426433759354395033.5"), d("7922816251426433759354395033"));
    EXPECT_LT(d("7922816251426433759354395033.4"), d("7922816251426433759354395033.5"));
}

TEST(DecimalComparacao, OrdemTotalConsistente) {
    // Must stay strictly ascending, with no value written twice in different scales. The loops
    // take the position as the expected order, so "1" and "1.0" side by side would fail.
    const std::vector<std::string> crescente = {
        "-" + mantissa_maxima, "-18446744073709551616", "-18446744073709551615", "-1.5", "-1.49", "-1.48",
        "-0.0000000000000000000000000001", "0", "0.0000000000000000000000000001", "0.1", "0.25", "0.26", "1",
        "1.0000000000000000000000000001", "18446744073709551615", "18446744073709551616",
        "7922816251426433759354395033.5", mantissa_maxima};
    for (std::size_t i = 0; i < crescente.size(); ++i) {
        for (std::size_t j = 0; j < crescente.size(); ++j) {
            SCOPED_TRACE(crescente[i] + " vs " + crescente[j]);
            // Each pair is compared in both directions and each value with itself, so an
            // asymmetric comparison or a value unequal to itself is caught as well.
            EXPECT_EQ(d(crescente[i]) <=> d(crescente[j]), i <=> j);
        }
    }
}

TEST(DecimalAritmetica, SomaESubtracaoExatasNaMaiorEscala) {
    struct Caso {
        std::string a, b, soma, diferenca;
    };
    // The result takes the larger scale of the two operands, even when it is zero or whole: 1 +
    // 1.000 is 2.000 and 1 - 1.000 is 0.000. In the last row 2^64 + (2^64 - 1) gives 2^65 - 1,
    // which needs a carry out of the low 64 bits.
    const std::vector<Caso> casos = {
        {"100.00", "0.5", "100.50", "99.50"},
        {"0.1", "0.2", "0.3", "-0.1"},
        {"1", "1.000", "2.000", "0.000"},
        {"-5", "2.25", "-2.75", "-7.25"},
        {"-1.10", "-2.205", "-3.305", "1.105"},
        {"10.00", "-10", "0.00", "20.00"},
        {"0", "-0.0000000000000000000000000001", "-0.0000000000000000000000000001",
         "0.0000000000000000000000000001"},
        {mantissa_maxima, "-" + mantissa_maxima, "0", "ESTOURO"},
        // Mesma escala: os sinais, o zero sem sinal e o vai-um além de 64 bits.
        {"-1.50", "-2.25", "-3.75", "0.75"},
        {"-2.25", "-1.50", "-3.75", "-0.75"},
        {"-1.5", "-1.5", "-3.0", "0.0"},
        {"2.50", "2.50", "5.00", "0.00"},
        {"18446744073709551615", "1", "18446744073709551616", "18446744073709551614"},
        {"18446744073709551616", "18446744073709551615", "36893488147419103231", "1"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.a + " e " + c.b);
        const auto soma = d(c.a).somar(d(c.b));
        ASSERT_TRUE(soma.has_value());
        EXPECT_EQ(soma->texto(), c.soma);
        const auto dif = d(c.a).subtrair(d(c.b));
        // "ESTOURO" is a marker, not a number: it stands for an empty result. Only the difference
        // can be marked so; every sum in the table must exist.
        if (c.diferenca == "ESTOURO") {
            EXPECT_FALSE(dif.has_value());
        } else {
            ASSERT_TRUE(dif.has_value());
            EXPECT_EQ(dif->texto(), c.diferenca);
        }
    }
}

TEST(DecimalAritmetica, EstouroDevolveNulloptSemQuebrar) {
    const Decimal maximo = d(mantissa_maxima);
    const Decimal um = Decimal::de_inteiro(1);
    EXPECT_FALSE(maximo.somar(um).has_value());                       // 2^96
    EXPECT_FALSE(d("-" + mantissa_maxima).subtrair(um).has_value());  // -2^96
    // One below the limit, 2^96 - 2, so adding 1 lands exactly on the maximum again.
    const auto quase = maximo.subtrair(um);
    ASSERT_TRUE(quase.has_value());
    EXPECT_EQ(quase->somar(um), maximo);
    // Alinhar o inteiro a uma casa já passa de 96 bits, mesmo que a conta "caberia".
    EXPECT_FALSE(maximo.somar(d("0.0")).has_value());
    // The right-hand operand is the one that has to be aligned here, so the limit must hold on
    // both sides.
    EXPECT_FALSE(d("0.0").subtrair(maximo).has_value());
    EXPECT_FALSE(maximo.somar(d("0.0000000000000000000000000001")).has_value());
    // Alinhamento que cabe no limite exato.
    const auto limite = d("7922816251426433759354395033").somar(d("0.5"));
    // Aligned to one place the integer becomes 79228162514264337593543950330, and adding 5 gives
    // exactly 2^96 - 1.
    ASSERT_TRUE(limite.has_value());
    EXPECT_EQ(limite->texto(), "7922816251426433759354395033.5");
}

TEST(DecimalAritmetica, AbsolutoMantemEscala) {
    EXPECT_EQ(d("-2.50").absoluto().texto(), "2.50");
    EXPECT_EQ(d("3.0").absoluto().texto(), "3.0");
    EXPECT_EQ(Decimal{}.absoluto().texto(), "0");
}

TEST(DecimalArredondamento, DuasCasasEmpateParaOPar) {
    struct Caso {
        std::string entrada, esperado;
    };
    // A tie goes to the even last digit: 2.345 lies midway between 2.34 and 2.35 and becomes 2.34,
    // while 2.355 becomes 2.36. Any digit beyond the tie decides it, so 2.3451 goes up to 2.35.
    // Values with two places or fewer come back unchanged, without padding: 1.5 stays "1.5".
    const std::vector<Caso> casos = {
        {"2.345", "2.34"},   {"2.355", "2.36"},  {"0.125", "0.12"},   {"0.135", "0.14"},
        {"-2.345", "-2.34"}, {"-2.355", "-2.36"}, {"2.3451", "2.35"}, {"2.3449999", "2.34"},
        {"0.005", "0.00"},   {"-0.004", "0.00"},  {"9.995", "10.00"}, {"1.5", "1.5"},
        {"7", "7"},          {"1.20", "1.20"},    {"-0.015", "-0.02"},
        {"7.9228162514264337593543950335", "7.92"},
        {"7922816251426433759354395033.5", "7922816251426433759354395033.5"},
        {"79228162514264337593543950.335", "79228162514264337593543950.34"},
        // Em volta da conta em 64 bits: divisor 10^19 com mantissa abaixo e acima de 2^64, e 10^20.
        {"0.015000000000000000000", "0.02"},  {"-0.014999999999999999999", "-0.01"},
        {"0.025000000000000000000", "0.02"},  {"0.0150000000000000000000", "0.02"},
        {"18.446744073709551615", "18.45"},   {"18.446744073709551616", "18.45"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        const Decimal r = d(c.entrada).arredondado_duas_casas();
        EXPECT_EQ(r.texto(), c.esperado);
        // A small negative such as -0.004 rounds to zero, and its sign must go with it.
        EXPECT_FALSE(r.zero() && r.negativo());
    }
}

TEST(DecimalParaDouble, ArredondadoCorretamente) {
    // The comparisons are exact on purpose: the result must be the very double the compiler picks
    // for the same literal. Dividing the mantissa by a power of ten in double could miss it at 28
    // places, because 10^28 is not exactly representable and the division would round a second
    // time.
    EXPECT_EQ(d("0.1").para_double(), 0.1);
    EXPECT_EQ(d("-1234.56").para_double(), -1234.56);
    EXPECT_EQ(d("100.00").para_double(), 100.0);
    EXPECT_EQ(Decimal{}.para_double(), 0.0);
    EXPECT_EQ(d(mantissa_maxima).para_double(), 79228162514264337593543950335.0);
    EXPECT_EQ(d("0.0000000000000000000000000001").para_double(), 1e-28);
}

// O DecimalCurto devolve o mesmo valor, com a mesma escala e o mesmo sinal, nas duas formas
// (no objeto e no heap), inclusive depois de copiado e movido.
TEST(DecimalCurto, GuardaQualquerDecimalInteiro) {
    // 144115188075855871 and its successor are 2^57 - 1 and 2^57; the former also appears negated.
    // Zero is present with and without places because its scale has to survive too.
    const std::vector<std::string> textos = {
        "0", "0.00", "-1.5", "15000.00", "144115188075855871", "-144115188075855871", "144115188075855872",
        "-1441151880758558720.5", "0.0000000000000000000000000001", mantissa_maxima, "-" + mantissa_maxima,
        "7.9228162514264337593543950335"};
    for (const std::string& t : textos) {
        SCOPED_TRACE(t);
        const Decimal original = d(t);
        const DecimalCurto curto(original);
        ASSERT_TRUE(curto.has_value());
        EXPECT_EQ(curto.valor()->texto(), original.texto());
        EXPECT_EQ(curto.valor()->escala(), original.escala());
        DecimalCurto copia = curto;
        DecimalCurto movido = std::move(copia);
        // Reading the object after the move is deliberate: the moved-from one must report itself
        // empty.
        EXPECT_FALSE(copia.has_value());
        EXPECT_EQ(movido.valor()->texto(), original.texto());
        // Assigning into the emptied object checks that it can be used again.
        copia = movido;
        EXPECT_EQ(copia, curto);
    }
    // A default object and one built from an empty optional both mean "no value".
    EXPECT_FALSE(DecimalCurto().has_value());
    EXPECT_FALSE(DecimalCurto(std::optional<Decimal>()).valor().has_value());
}

}  // namespace
}  // namespace conferix
