// O conteúdo das planilhas é conferido por conferir_planilhas.py (openpyxl); aqui ficam os
// caminhos de erro, o que chega (ou não) ao disco e o corte de textos longos.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/erro_sistema.hpp"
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
    auto feito = gravar_relatorio(caminho, DadosRelatorio{.competencia = "2026-09", .achados_a = achados, .nfe_analisadas = 1, .resultado_b = &b});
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
        auto feito = gravar_relatorio(caso.caminho, DadosRelatorio{.competencia = "", .achados_a = achados, .nfe_analisadas = 1, .resultado_b = nullptr});
        const std::string saida_erro = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(feito);
        EXPECT_EQ(feito.error().mensagem(),
                  prefixo + "não foi possível criar o arquivo: " +
                      texto_do_erro(std::make_error_code(caso.esperado)));
        EXPECT_EQ(saida_erro, "");
    }
    EXPECT_FALSE(fs::exists(pasta_ / "nao-existe"));
}

// Um texto acima do limite de uma célula não impede a planilha: é cortado e o aviso sai uma
// vez por chave, mesmo com vários textos cortados da mesma NF-e em abas diferentes.
TEST_F(Relatorio, TextoAcimaDoLimiteECortadoEAvisadoUmaVezPorChave) {
    const std::string longo(40000, 'x');
    const Chave k1 = *Chave::de_texto("35260900000000000000550010000000011123456788");
    const Chave k2 = *Chave::de_texto("35260900000000000000550010000000021123456785");
    const std::vector<Achado> achados{achado(longo), achado(longo), achado("curto")};
    ResultadoBlocoB b;
    b.achados = {achado(longo)};
    b.classificacoes = {{k1, Balde::Tradicional, longo}, {k2, Balde::Hibrido, longo}};
    std::vector<std::string> avisos;
    OpcoesRelatorio opcoes;
    opcoes.ao_cortar_texto = [&](const Chave& chave) { avisos.emplace_back(chave.como_str()); };

    const fs::path caminho = pasta_ / "r.xlsx";
    auto feito = gravar_relatorio(caminho, DadosRelatorio{.competencia = "2026-09", .achados_a = achados, .nfe_analisadas = 2, .resultado_b = &b}, std::move(opcoes));
    ASSERT_TRUE(feito) << feito.error().mensagem();
    EXPECT_TRUE(fs::exists(caminho));
    EXPECT_EQ(avisos, (std::vector<std::string>{std::string(k1.como_str()), std::string(k2.como_str())}));
}

// O arquivo só aparece no fechamento; sem ele, o escritor descarta tudo ao ser destruído.
TEST_F(Relatorio, NadaNoCaminhoAntesDoFechamento) {
    const fs::path caminho = pasta_ / "r.xlsx";
    {
        EscritorRelatorio escritor(caminho);
        escritor.escrever_achado_a(achado("m"));
        EXPECT_FALSE(fs::exists(caminho));
    }
    EXPECT_FALSE(fs::exists(caminho));

    EscritorRelatorio escritor(caminho);
    escritor.escrever_achado_a(achado("m"));
    auto feito = escritor.fechar(FechamentoRelatorio{"", 1, false});
    ASSERT_TRUE(feito) << feito.error().mensagem();
    EXPECT_TRUE(fs::exists(caminho));
}

std::string repetir(std::string_view pedaco, std::size_t vezes) {
    std::string texto;
    for (std::size_t i = 0; i < vezes; ++i) texto += pedaco;
    return texto;
}

// O limite conta unidades UTF-16, como a planilha: fora do plano básico um caractere vale
// duas. O corte deixa 32766 unidades no máximo e "…", sem partir um caractere UTF-8.
TEST(CortarParaCelula, CortaNaFronteiraDeCaractereDentroDoLimite) {
    const std::string e = "é";             // 2 bytes, 1 unidade
    const std::string euro = "€";          // 3 bytes, 1 unidade
    const std::string emoji = "\xF0\x9F\x98\x80";  // 4 bytes, 2 unidades
    struct Caso {
        const char* nome;
        std::string texto;
        std::optional<std::string> esperado;
    };
    const std::vector<Caso> casos{
        {"vazio", "", std::nullopt},
        {"ASCII no limite", repetir("a", 32767), std::nullopt},
        {"ASCII uma acima", repetir("a", 32768), repetir("a", 32766) + "…"},
        {"2 bytes no limite", repetir(e, 32767), std::nullopt},
        {"2 bytes acima", repetir(e, 32768), repetir(e, 32766) + "…"},
        {"3 bytes acima", repetir(euro, 40000), repetir(euro, 32766) + "…"},
        {"pares no limite", repetir(emoji, 16383) + "a", std::nullopt},
        {"pares uma unidade acima", repetir(emoji, 16384), repetir(emoji, 16383) + "…"},
        {"par no ponto do corte", "a" + repetir(emoji, 16384), "a" + repetir(emoji, 16382) + "…"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        EXPECT_EQ(cortar_para_celula(caso.texto), caso.esperado);
    }
}

}  // namespace
