// auditar-xml: o texto dos achados (inclusive o rótulo INFO, que o catálogo embutido não usa
// no Bloco A) e a parada do laço num erro do catálogo. O resto está nos casos golden/.

#include "cli/auditar_xml.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace conferix {
namespace {
namespace fs = std::filesystem;

Achado achado(Severidade severidade, std::string regra, std::optional<std::uint16_t> item,
              std::string mensagem, std::optional<std::string> valor) {
    return Achado{
        .chave = Chave::de_texto("35260911222333000181550010000005001333333332").value(),
        .item = item,
        .regra = std::move(regra),
        .severidade = severidade,
        .mensagem = std::move(mensagem),
        .valor_em_risco = valor ? Decimal::ler(*valor) : std::nullopt,
        .fonte = "NT 2025.002",
    };
}

TEST(AchadosXml, SemAchados) { EXPECT_EQ(formatar_achados_xml({}), "  sem achados\n"); }

TEST(AchadosXml, RotulosItemEValor) {
    const std::vector<Achado> achados = {
        achado(Severidade::Erro, "A-IBSCBS-001", 3, "item 3 sem grupo", "150.00"),
        achado(Severidade::Alerta, "A-CFOP-002", std::nullopt, "UF errada", "-0.5"),
        achado(Severidade::Info, "A-TOTAL-002", 12, "só item", std::nullopt),
        achado(Severidade::Erro, "A-TOTAL-002", std::nullopt, "nada mais", std::nullopt),
    };
    EXPECT_EQ(formatar_achados_xml(achados),
              "  [ERRO ] A-IBSCBS-001 item 3  item 3 sem grupo  (R$ 150.00)\n"
              "          fonte: NT 2025.002\n"
              "  [ALERTA] A-CFOP-002  UF errada  (R$ -0.5)\n"
              "          fonte: NT 2025.002\n"
              "  [INFO ] A-TOTAL-002 item 12  só item\n"
              "          fonte: NT 2025.002\n"
              "  [ERRO ] A-TOTAL-002  nada mais\n"
              "          fonte: NT 2025.002\n");
}

// Regra usada pelo código e ausente do catálogo: para no primeiro documento, sem frase de
// contexto, e o arquivo seguinte nem é lido.
TEST(AuditarXml, RegraForaDoCatalogoParaOLaco) {
    const auto catalogo = ler_catalogo("");
    ASSERT_TRUE(catalogo.has_value());
    const std::string valida = (fs::path(CONFERIX_DADOS_TESTE) / "nfe-valida.xml").string();
    const std::vector<std::string> arquivos = {valida, "nao-existe.xml"};
    ::testing::internal::CaptureStdout();
    const auto r = auditar_xml(arquivos, *catalogo);
    const std::string saida = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().cadeia(),
              std::vector<std::string>{
                  "regra A-IBSCBS-001: usada no código mas ausente do catálogo (regras/*.toml)"});
    EXPECT_EQ(saida, "== " + valida + " ==\n");
}

}  // namespace
}  // namespace conferix
