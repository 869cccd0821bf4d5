/*
 * Checks how an error stacks context phrases around its original message, and how the result
 * helpers pass failures and successes through. A counter in the phrase lambda shows when that text
 * gets built.
 */
#include "cli/erro.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "core/chave.hpp"

namespace conferix {
namespace {

TEST(Erro, CadeiaComContextoMaisExternoPrimeiro) {
    Erro e("arquivo não encontrado");
    e.envolver("lendo nota.xml").envolver("auditando");
    EXPECT_EQ(e.texto(), "auditando: lendo nota.xml: arquivo não encontrado");
    EXPECT_EQ(e.cadeia().size(), 3u);
}

TEST(Erro, ComContextoSoMontaAFraseNaFalha) {
    int chamadas = 0;
    auto frase = [&] {
        ++chamadas;
        return std::string("lendo a chave");
    };
    const Resultado<Chave> ruim = com_contexto(Chave::de_texto("123"), frase);
    ASSERT_FALSE(ruim.has_value());
    EXPECT_EQ(ruim.error().texto(),
              "lendo a chave: chave de acesso deve ter 44 dígitos, encontrado 3");

    const Resultado<Chave> bom =
        com_contexto(Chave::de_texto("35260900000000000000550010000000011123456788"), frase);
    EXPECT_TRUE(bom.has_value());
    // Still 1 after both calls: the three-character key built the phrase once, the valid key not
    // at all.
    EXPECT_EQ(chamadas, 1);

    // A failure with no phrase to add keeps its text exactly as it was.
    const Resultado<void> sem = sem_contexto(std::expected<void, Erro>(std::unexpected(Erro("x"))));
    ASSERT_FALSE(sem.has_value());
    EXPECT_EQ(sem.error().texto(), "x");
}

}  // namespace
}  // namespace conferix
