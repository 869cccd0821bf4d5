// O que só o Windows tem: a planilha aberta no Excel durante o auditar (a execução não se
// perde, o relatório novo fica ao lado com " (2)" e a planilha aberta fica como estava) e a
// unidade que não existe.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/auditoria.hpp"
#include "cli/entrada.hpp"
#include "sistema/tests/arquivo_preso.hpp"

namespace conferix {
namespace {
namespace fs = std::filesystem;

const fs::path pasta_demo = fs::path(CONFERIX_DADOS_TESTE) / ".." / ".." / ".." / "gen" / "tests" / "dados" / "demo";

TEST(AuditarComPlanilhaPresa, GravaAoLadoComOutroNome) {
    const fs::path pasta = fs::temp_directory_path() / "planilha_presa";
    fs::remove_all(pasta);
    fs::create_directories(pasta);
    std::ofstream(pasta / "r.xlsx", std::ios::binary) << "aberta no Excel";
    ArquivoPreso preso(pasta / "r.xlsx");
    ASSERT_TRUE(preso.preso());

    std::string gravado;
    const auto status = auditar((pasta_demo / "xmls").string(), (pasta_demo / "efd-setembro-2026.txt").string(),
                                (pasta / "r.xlsx").string(), &gravado);
    ASSERT_TRUE(status.has_value()) << status.error().texto();
    EXPECT_EQ(*status, StatusSaida::Reprovado);  // os achados de erro do demo decidem
    EXPECT_EQ(gravado, (pasta / "r (2).xlsx").string());
    EXPECT_GT(fs::file_size(pasta / "r (2).xlsx"), 0u);
    preso.soltar();
    std::ifstream in(pasta / "r.xlsx", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "aberta no Excel");
    // Nada da pasta de trabalho ficou para trás.
    std::size_t entradas = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(pasta)) ++entradas;
    EXPECT_EQ(entradas, 2u);
}

// Q: não existe no prefixo do wine (nem, em geral, num Windows): a mensagem diz isso, e não
// "nome longo demais".
TEST(CriarPasta, UnidadeQueNaoExiste) {
    const auto criada = criar_pasta("Q:\\relatorios\\2026", [] { return std::string("criando a pasta Q:\\relatorios"); });
    ASSERT_FALSE(criada.has_value());
    EXPECT_EQ(criada.error().texto(), "criando a pasta Q:\\relatorios: unidade ou dispositivo não encontrado");
}

}  // namespace
}  // namespace conferix
