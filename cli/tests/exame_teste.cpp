// O laço por arquivo: a moldura, a bandeira de aprovação e a parada num erro do tratador.
// Os despejos em si são cobertos pelos casos de console (golden/).

#include "cli/exame.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace conferix {
namespace {
namespace fs = std::filesystem;

class LacoTeste : public ::testing::Test {
protected:
    void SetUp() override {
        // Uma pasta por caso: o ctest em paralelo roda os casos em processos simultâneos.
        pasta_ = fs::path("exame_teste") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears what an earlier run left before the folder is created again, so each case starts
        // with just its three files.
        fs::remove_all(pasta_);
        fs::create_directories(pasta_);
        // Each file holds its own name as content, so a handler that receives only bytes can tell
        // which file it was given. The temporary stream closes at the end of the statement, so the
        // bytes are on disk before a test reads them.
        for (const char* nome : {"a", "b", "c"}) std::ofstream(pasta_ / nome) << nome;
    }
    std::string caminho(const char* nome) const { return (pasta_ / nome).string(); }
    fs::path pasta_;
};

TEST_F(LacoTeste, ReprovadoNaoParaOLaco) {
    const std::vector<std::string> arquivos = {caminho("a"), caminho("b"), caminho("c")};
    std::vector<std::string> vistos;
    ::testing::internal::CaptureStdout();
    auto r = percorrer_arquivos(arquivos, [&](std::string_view bytes) -> Resultado<bool> {
        vistos.emplace_back(bytes);
        return bytes != "b";
    });
    const std::string saida = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.has_value());
    // A rejected file is a value, not an error: the result exists and holds false, although "c"
    // was approved after "b".
    EXPECT_FALSE(*r);
    EXPECT_EQ(vistos, (std::vector<std::string>{"a", "b", "c"}));
    // The handler prints nothing, so this is the frame alone: a blank line between files and none
    // after the last.
    EXPECT_EQ(saida, "== " + arquivos[0] + " ==\n\n== " + arquivos[1] + " ==\n\n== " + arquivos[2] + " ==\n");
}

TEST_F(LacoTeste, ErroDoTratadorParaOLaco) {
    const std::vector<std::string> arquivos = {caminho("a"), caminho("b"), caminho("c")};
    std::vector<std::string> vistos;
    ::testing::internal::CaptureStdout();
    auto r = percorrer_arquivos(arquivos, [&](std::string_view bytes) -> Resultado<bool> {
        vistos.emplace_back(bytes);
        if (bytes == "b") return std::unexpected(Erro("regra fora do catálogo"));
        return true;
    });
    const std::string saida = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().texto(), "regra fora do catálogo");
    // "b" is recorded before its handler returns the error, and "c" is not handed over.
    EXPECT_EQ(vistos, (std::vector<std::string>{"a", "b"}));
    // The header of "b" is already out when its handler fails.
    EXPECT_EQ(saida, "== " + arquivos[0] + " ==\n\n== " + arquivos[1] + " ==\n");
}

TEST_F(LacoTeste, TodosAprovados) {
    const std::vector<std::string> arquivos = {caminho("a"), caminho("c")};
    ::testing::internal::CaptureStdout();
    auto r = percorrer_arquivos(arquivos, [](std::string_view) -> Resultado<bool> { return true; });
    ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace conferix
