// O conteúdo das planilhas é conferido por conferir_planilhas.py (openpyxl); aqui ficam os
// caminhos de erro, que não geram arquivo para ler.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "report/relatorio.hpp"

namespace {

using namespace conferix;
namespace fs = std::filesystem;

const std::string prefixo = "erro ao gerar o XLSX: ";

class Relatorio : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Sufixo aleatório: builds diferentes (normal, sanitizadores) podem rodar juntos.
        pasta_ = fs::temp_directory_path() /
                 (std::string("conferix-report-") + info->name() + "-" +
                  std::to_string(std::random_device{}()));
        fs::remove_all(pasta_);
        fs::create_directories(pasta_);
    }
    void TearDown() override { fs::remove_all(pasta_); }

    Achado achado(std::string mensagem) const {
        return Achado{*Chave::de_texto("35260900000000000000550010000000011123456788"),
                      1,
                      "A-IBSCBS-001",
                      Severidade::Erro,
                      std::move(mensagem),
                      Decimal::ler("10.00"),
                      "NT"};
    }

    fs::path pasta_;
};

TEST_F(Relatorio, GravaArquivoXlsx) {
    const std::vector<Achado> achados{achado("item 1 sem grupo")};
    const ResultadoBlocoB b;
    const fs::path caminho = pasta_ / "r.xlsx";
    auto feito = gravar_relatorio(caminho, DadosRelatorio{"2026-09", achados, 1, &b});
    ASSERT_TRUE(feito) << feito.error().mensagem();
    std::ifstream arquivo(caminho, std::ios::binary);
    std::string assinatura(2, '\0');
    arquivo.read(assinatura.data(), 2);
    EXPECT_EQ(assinatura, "PK");  // um .xlsx é um zip
}

// Falhas de criação do arquivo: mensagem em português com o texto do sistema, e nada no
// stderr (o gravador escreveria ali a sua própria linha em inglês).
TEST_F(Relatorio, FalhaAoCriarOArquivo) {
    std::ofstream(pasta_ / "arquivo.txt") << "x";
    struct Caso {
        const char* nome;
        fs::path caminho;
        std::errc esperado;
    };
    const std::vector<Caso> casos{
        {"pasta inexistente", pasta_ / "nao-existe" / "r.xlsx", std::errc::no_such_file_or_directory},
        {"caminho é uma pasta", pasta_, std::errc::is_a_directory},
        {"pai é um arquivo", pasta_ / "arquivo.txt" / "r.xlsx", std::errc::not_a_directory},
    };
    const std::vector<Achado> achados{achado("m")};
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        ::testing::internal::CaptureStderr();
        auto feito = gravar_relatorio(caso.caminho, DadosRelatorio{"", achados, 1, nullptr});
        const std::string saida_erro = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(feito);
        EXPECT_EQ(feito.error().mensagem(),
                  prefixo + "não foi possível criar o arquivo: " +
                      std::make_error_code(caso.esperado).message());
        EXPECT_EQ(saida_erro, "");
    }
    EXPECT_FALSE(fs::exists(pasta_ / "nao-existe"));
}

// Um erro no meio da montagem (texto acima do limite de uma célula) aborta sem gravar nada.
TEST_F(Relatorio, TextoAcimaDoLimiteDaCelulaNaoGravaArquivo) {
    const std::vector<Achado> achados{achado(std::string(40000, 'x'))};
    const fs::path caminho = pasta_ / "r.xlsx";
    auto feito = gravar_relatorio(caminho, DadosRelatorio{"", achados, 1, nullptr});
    ASSERT_FALSE(feito);
    EXPECT_EQ(feito.error().mensagem(),
              prefixo + "texto maior que o limite de 32767 caracteres de uma célula");
    EXPECT_FALSE(fs::exists(caminho));
}

}  // namespace
