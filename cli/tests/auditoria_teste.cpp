// Auditoria (Bloco A + B) sobre o mês do demo e a conferência com o gabarito.

#include "cli/auditoria.hpp"
#include "cli/demo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nfe/ler_nfe.hpp"

namespace conferix {
namespace {
namespace fs = std::filesystem;

// Os textos de referência do demo, guardados pelos testes do gerador.
const fs::path pasta_demo = fs::path(CONFERIX_DADOS_TESTE) / ".." / ".." / ".." / "gen" / "tests" / "dados" / "demo";

// Binary mode keeps line endings as they are on disk on any platform. A file that cannot be opened
// yields an empty string rather than an error.
std::string ler_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// As 17 notas em ordem de nome, independente da ordem em que o sistema lista a pasta.
std::vector<NFe> notas_do_demo() {
    std::vector<fs::path> caminhos;
    for (const auto& entrada : fs::directory_iterator(pasta_demo / "xmls")) caminhos.push_back(entrada.path());
    std::ranges::sort(caminhos);
    std::vector<NFe> notas;
    for (const fs::path& caminho : caminhos) {
        auto nfe = ler_nfe(ler_bytes(caminho));
        // ASSERT_TRUE returns without a value, so it cannot be used in a function that returns a
        // vector. A note that fails to parse is reported here and left out, and the loop goes on
        // to the next one.
        EXPECT_TRUE(nfe.has_value()) << caminho;
        if (nfe) notas.push_back(std::move(*nfe));
    }
    return notas;
}

std::string efd_demo() { return (pasta_demo / "efd-setembro-2026.txt").string(); }

std::vector<std::string> regras(const std::vector<Achado>& achados) {
    std::vector<std::string> ids;
    for (const Achado& a : achados) ids.push_back(a.regra);
    return ids;
}

TEST(RodarAuditoria, ComEfdTemCompetenciaEOsDoisBlocos) {
    const std::vector<NFe> notas = notas_do_demo();
    // The counts further down hold for this exact set of notes, so the test stops here if one is
    // missing or extra.
    ASSERT_EQ(notas.size(), 20u);
    const auto resultado = rodar_auditoria(notas, efd_demo());
    ASSERT_TRUE(resultado.has_value()) << resultado.error().texto();

    EXPECT_EQ(resultado->competencia, "2026-09");
    // Notas em ordem de nome: a-a-cfop-001, a-a-cfop-002, a-a-ibscbs-001, ...
    EXPECT_EQ(regras(resultado->achados_a),
              (std::vector<std::string>{"A-CFOP-001", "A-CFOP-002", "A-IBSCBS-001", "A-IBSCBS-002",
                                        "A-TOTAL-001", "A-TOTAL-002"}));
    // Checked with ASSERT because the next lines dereference the optional, which is undefined
    // behaviour when it is empty.
    ASSERT_TRUE(resultado->resultado_b.has_value());
    EXPECT_EQ(resultado->resultado_b->classificacoes.size(), 20u);
    // Fifteen findings here, yet block B adds seven to the error count below (12 less the 5 of
    // block A), so the other eight are not counted as errors.
    EXPECT_EQ(resultado->resultado_b->achados.size(), 15u);
    // 5 do Bloco A + B-LASTRO-001, B-ESCRIT-001, B-SIT-001, B-SIT-003, B-DUP-001, B-ICMS-001 e B-PART-001
    EXPECT_EQ(contar_erros(*resultado), 12u);
}

TEST(RodarAuditoria, AchadosDoBlocoASeguemAOrdemDosDocumentos) {
    std::vector<NFe> notas = notas_do_demo();
    // In name order the block A rule ids also happen to be in alphabetical order, so a sort by
    // rule inside the audit would go unnoticed. Feeding the notes backwards separates the two
    // orders: the ids must come out backwards too.
    std::ranges::reverse(notas);
    const auto resultado = rodar_auditoria(notas, std::nullopt);
    ASSERT_TRUE(resultado.has_value()) << resultado.error().texto();
    EXPECT_EQ(regras(resultado->achados_a),
              (std::vector<std::string>{"A-TOTAL-002", "A-TOTAL-001", "A-IBSCBS-002", "A-IBSCBS-001",
                                        "A-CFOP-002", "A-CFOP-001"}));
}

TEST(RodarAuditoria, SemEfdNaoHaBlocoBNemCompetencia) {
    const auto resultado = rodar_auditoria(notas_do_demo(), std::nullopt);
    ASSERT_TRUE(resultado.has_value()) << resultado.error().texto();
    EXPECT_FALSE(resultado->resultado_b.has_value());
    EXPECT_TRUE(resultado->competencia.empty());
    EXPECT_EQ(contar_erros(*resultado), 5u);  // A-CFOP-002 é alerta
}

TEST(RodarAuditoria, EfdInvalidaViraErroComContexto) {
    const fs::path efd = fs::path("auditoria_teste") / "efd-vazia.txt";
    fs::create_directories(efd.parent_path());
    // Opening for output creates the file or truncates one left by an earlier run, so it is empty
    // either way. The stream is a temporary and closes at the end of this statement, before the
    // audit opens the same path.
    std::ofstream(efd, std::ios::binary).flush();
    const auto resultado = rodar_auditoria(notas_do_demo(), efd.string());
    ASSERT_FALSE(resultado.has_value());
    // The context, with the path exactly as it was passed in, comes before the cause, and ": "
    // joins the two.
    EXPECT_EQ(resultado.error().texto(), "lendo a EFD " + efd.string() + ": arquivo da EFD vazio");
}

// Resultado com um achado por id da lista (repetidos contam de novo), metade em cada bloco.
ResultadoAuditoria resultado_com(const std::vector<std::string>& ids_a, const std::vector<std::string>& ids_b) {
    // One valid key serves all the findings, because these tests look at how many there are per
    // rule id and not at which note they belong to.
    const Chave chave = *Chave::de_texto("35260957390264000116550018847630941310800501");
    auto achado = [&](const std::string& id) {
        return Achado{chave, std::nullopt, id, Severidade::Erro, "m", std::nullopt, "f"};
    };
    ResultadoAuditoria r;
    for (const auto& id : ids_a) r.achados_a.push_back(achado(id));
    // Makes block B present even when ids_b is empty, so "ran and found nothing" stays distinct
    // from "did not run". The test without block B has to undo this with reset().
    r.resultado_b.emplace();
    for (const auto& id : ids_b) r.resultado_b->achados.push_back(achado(id));
    return r;
}

TEST(ConferirGabarito, ContagensIguaisSaoOk) {
    // The expected counts are given with the B rule first and the table comes out with the A rule
    // first, so the order of the input does not decide the order of the lines.
    const auto conferencia = comparar_gabarito({{"B-TOTAL-001", 1}, {"A-CFOP-001", 1}},
                                               resultado_com({"A-CFOP-001"}, {"B-TOTAL-001"}));
    EXPECT_EQ(conferencia.tabela,
              "\noráculo do demo (esperado × obtido):\n"
              "  A-CFOP-001        1 × 1  ok\n"
              "  B-TOTAL-001       1 × 1  ok\n");
    EXPECT_TRUE(conferencia.divergentes.empty());
}

TEST(ConferirGabarito, DivergenciasNaUniaoDosIdsEmOrdemDeBytes) {
    // A-CFOP-001 veio duas vezes (uma em cada bloco); B-LASTRO-002 não veio; "A-EXTRA" não
    // estava no gabarito; um id com mais de 16 caracteres empurra o resto da linha.
    const auto conferencia =
        comparar_gabarito({{"A-CFOP-001", 1}, {"B-LASTRO-002", 1}, {"A-REGRA-COM-ID-LONGO", 10}},
                          resultado_com({"A-CFOP-001", "a-minuscula"}, {"A-CFOP-001", "A-EXTRA"}));
    // The id is padded to 16 columns, followed by a space and the expected count right-aligned in
    // two: A-CFOP-001 has 10 characters, so 6 + 1 + 1 = 8 spaces precede its 1. The lowercase id
    // comes last because in byte order "a" (0x61) is above "B" (0x42).
    EXPECT_EQ(conferencia.tabela,
              "\noráculo do demo (esperado × obtido):\n"
              "  A-CFOP-001        1 × 2  DIVERGENTE\n"
              "  A-EXTRA           0 × 1  DIVERGENTE\n"
              "  A-REGRA-COM-ID-LONGO 10 × 0  DIVERGENTE\n"
              "  B-LASTRO-002      1 × 0  DIVERGENTE\n"
              "  a-minuscula       0 × 1  DIVERGENTE\n");
    EXPECT_EQ(conferencia.divergentes,
              (std::vector<std::string>{"A-CFOP-001", "A-EXTRA", "A-REGRA-COM-ID-LONGO", "B-LASTRO-002",
                                        "a-minuscula"}));
}

TEST(ConferirGabarito, SemBlocoBContaSoOBlocoA) {
    ResultadoAuditoria r = resultado_com({"A-CFOP-001"}, {});
    r.resultado_b.reset();
    const auto conferencia = comparar_gabarito({{"A-CFOP-001", 1}, {"B-TOTAL-001", 1}}, r);
    // With the block absent, B-TOTAL-001 was expected once and obtained zero times, which makes it
    // a divergence like any other.
    EXPECT_EQ(conferencia.divergentes, std::vector<std::string>{"B-TOTAL-001"});
}

TEST(ConferirGabarito, MensagemDeDivergenciaListaOsIdsCitados) {
    EXPECT_EQ(mensagem_divergencia({"A-IBSCBS-001", "B-LASTRO-001"}),
              R"(o demo divergiu do gabarito em ["A-IBSCBS-001", "B-LASTRO-001"])");
    // In a raw literal the backslash is a real character, so a quote inside an id is expected to
    // come out escaped.
    EXPECT_EQ(mensagem_divergencia({"x\"y"}), R"(o demo divergiu do gabarito em ["x\"y"])");
}

}  // namespace
}  // namespace conferix
