/*
 * Checks decimal fields that keep the received text beside the parsed number, and numeric codes
 * that map to named cases. In both, unexpected input is kept rather than dropped: unreadable text
 * stays available without a value, and an unknown code becomes Outro with its number in the text.
 * Nothing here expects an exception.
 */
#include "core/valores.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/impressao.hpp"

namespace conferix {
namespace {

TEST(ValorDecimal, ApararAntesDeLerEGuardarTextoOriginal) {
    struct Caso {
        std::string entrada;
        std::string valor;  // forma simples esperada
    };
    // Trimming affects only what is parsed. For " 42.10 " the number prints as "42.10", while the
    // stored text keeps both spaces.
    const std::vector<Caso> casos = {
        {"100.00", "100.00"},
        {" 42.10 ", "42.10"},
        {"\u00A0" "42.10" "\u3000", "42.10"},
        {"\t-5\n", "-5"},
        {"+0.5", "0.5"},
        // espaço só numa das pontas
        {"42.10 ", "42.10"},
        {"\u00A0" "42.10", "42.10"},
        {"-42.10" "\u2003", "-42.10"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        const ValorDecimal v = ValorDecimal::ler(c.entrada);
        EXPECT_EQ(v.texto, c.entrada);
        ASSERT_TRUE(v.valor.has_value());
        EXPECT_EQ(v.valor->texto(), c.valor);
    }
}

TEST(ValorDecimal, TextoInvalidoFicaSemValorMasComTexto) {
    // Blank text has no number left after trimming. U+200B is not white space, so it stays in
    // front of the 1 and blocks the reading, as does the inner space of "10 00".
    for (std::string entrada : {"", "   ", "1,50", "1e3", "12.3.4", "R$ 10", "10 00", "\u200B1"}) {
        SCOPED_TRACE(entrada);
        const ValorDecimal v = ValorDecimal::ler(entrada);
        EXPECT_EQ(v.texto, entrada);
        EXPECT_FALSE(v.valor.has_value());
    }
}

TEST(Enumeracoes, CodigosConhecidosEOutro) {
    EXPECT_EQ(Ambiente::de_codigo(1).tipo(), Ambiente::Tipo::Producao);
    EXPECT_EQ(Ambiente::de_codigo(2).texto(), "homologação");
    EXPECT_EQ(Ambiente::de_codigo(3).tipo(), Ambiente::Tipo::Outro);
    EXPECT_EQ(Ambiente::de_codigo(3).texto(), "Outro(3)");
    EXPECT_EQ(Ambiente::de_codigo(3), Ambiente::de_codigo(3));
    // Equality has to tell different codes apart.
    EXPECT_NE(Ambiente::de_codigo(3), Ambiente::de_codigo(0));

    struct CasoStatus {
        std::uint16_t codigo;
        StatusProtocolo::Tipo tipo;
        const char* texto;
    };
    for (const auto& c : std::vector<CasoStatus>{
             {100, StatusProtocolo::Tipo::Autorizada, "Autorizada"},
             {150, StatusProtocolo::Tipo::AutorizadaForaDePrazo, "AutorizadaForaDePrazo"},
             {110, StatusProtocolo::Tipo::Denegada, "Denegada"},
             {101, StatusProtocolo::Tipo::Cancelada, "Cancelada"},
             {135, StatusProtocolo::Tipo::Outro, "Outro(135)"},
             {65535, StatusProtocolo::Tipo::Outro, "Outro(65535)"}}) {
        SCOPED_TRACE(c.codigo);
        const auto s = StatusProtocolo::de_codigo(c.codigo);
        EXPECT_EQ(s.tipo(), c.tipo);
        EXPECT_EQ(s.texto(), c.texto);
        // The raw code must be recoverable even for Outro, up to 65535, the largest uint16_t.
        EXPECT_EQ(s.codigo(), c.codigo);
    }

    // The order matters: each position is both the code passed in and the numeric value expected
    // of the enumerator, so inserting a name in the middle shifts all later ones.
    const std::vector<std::string> nomes = {
        "Regular", "RegularExtemporaneo", "Cancelado", "CanceladoExtemporaneo", "Denegado",
        "NumeracaoInutilizada", "Complementar", "ComplementarExtemporaneo", "RegimeEspecial"};
    for (std::uint8_t cod = 0; cod < nomes.size(); ++cod) {
        SCOPED_TRACE(cod);
        const auto s = SituacaoDocumento::de_codigo(cod);
        EXPECT_EQ(s.texto(), nomes[cod]);
        EXPECT_EQ(static_cast<int>(s.tipo()), cod);
    }
    // The first code past the nine names.
    EXPECT_EQ(SituacaoDocumento::de_codigo(9).tipo(), SituacaoDocumento::Tipo::Outro);
    EXPECT_EQ(SituacaoDocumento::de_codigo(9).texto(), "Outro(9)");
}

}  // namespace
}  // namespace conferix
