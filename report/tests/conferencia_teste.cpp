// Conferência da planilha gravada: a planilha inteira passa; uma parte cortada num zip válido
// (o que o gravador produz quando os temporários dele ficam sem espaço), um byte trocado nos
// dados compactados e um arquivo que não é zip inteiro, não.

#include <gtest/gtest.h>
#include <unzip.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "report/relatorio.hpp"

namespace {

using namespace conferix;
namespace fs = std::filesystem;
using Partes = std::vector<std::pair<std::string, std::string>>;

std::string ler_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::expected<void, ErroRelatorio> conferir(const std::string& arquivo) {
    return conferir_planilha_gravada(arquivo.size(), [&](std::uint64_t posicao, char* dados, std::size_t n) {
        if (posicao >= arquivo.size()) return std::int64_t{0};
        const std::size_t quantos = std::min<std::size_t>(n, arquivo.size() - posicao);
        std::memcpy(dados, arquivo.data() + posicao, quantos);
        return static_cast<std::int64_t>(quantos);
    });
}

class Conferencia : public ::testing::Test {
protected:
    void SetUp() override {
        pasta_ = fs::temp_directory_path() / ("conferix-conferencia-" + std::to_string(std::random_device{}()));
        fs::create_directories(pasta_);
        // Uma planilha de verdade, com achados nos dois blocos.
        const Chave chave = *Chave::de_texto("35260900000000000000550010000000011123456788");
        std::vector<Achado> achados;
        for (int i = 0; i < 200; ++i)
            achados.push_back({chave, i + 1, "A-IBSCBS-001", Severidade::Erro, "item sem grupo IBSCBS",
                               Decimal::ler("10.00"), "NT 2025.002"});
        ResultadoBlocoB b;
        b.achados = achados;
        auto feito = gravar_relatorio(pasta_ / "r.xlsx", DadosRelatorio{.competencia = "2026-09", .achados_a = achados, .nfe_analisadas = 1, .resultado_b = &b});
        ASSERT_TRUE(feito) << feito.error().mensagem();
        planilha_ = ler_bytes(pasta_ / "r.xlsx");
    }
    void TearDown() override { fs::remove_all(pasta_); }

    // As partes da planilha, na ordem do zip.
    Partes partes() const {
        Partes lidas;
        unzFile z = unzOpen64((pasta_ / "r.xlsx").string().c_str());
        for (int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z)) {
            char nome[256];
            unz_file_info64 info{};
            unzGetCurrentFileInfo64(z, &info, nome, sizeof nome, nullptr, 0, nullptr, 0);
            std::string conteudo(info.uncompressed_size, '\0');
            unzOpenCurrentFile(z);
            unzReadCurrentFile(z, conteudo.data(), static_cast<unsigned>(conteudo.size()));
            unzCloseCurrentFile(z);
            lidas.emplace_back(nome, std::move(conteudo));
        }
        unzClose(z);
        return lidas;
    }

    // Um zip válido (CRC certo de cada parte) com as partes dadas.
    std::string zip(const Partes& partes) const {
        const fs::path caminho = pasta_ / "montado.zip";
        zipFile z = zipOpen64(caminho.string().c_str(), 0);
        for (const auto& [nome, conteudo] : partes) {
            zipOpenNewFileInZip64(z, nome.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION, 0);
            zipWriteInFileInZip(z, conteudo.data(), static_cast<unsigned>(conteudo.size()));
            zipCloseFileInZip(z);
        }
        zipClose(z, nullptr);
        return ler_bytes(caminho);
    }

    fs::path pasta_;
    std::string planilha_;
};

TEST_F(Conferencia, PlanilhaInteiraPassa) {
    auto r = conferir(planilha_);
    EXPECT_TRUE(r) << r.error().mensagem();
    // Remontada pelo minizip, com uma parte que é só o elemento raiz vazio, também.
    Partes p = partes();
    p.emplace_back("docProps/custom.xml", "<?xml version=\"1.0\"?>\n<Properties a=\"1\"/>\n");
    r = conferir(zip(p));
    EXPECT_TRUE(r) << r.error().mensagem();
}

// Cortes que deixam o zip válido: no meio de uma linha, logo depois de um ">" que não é o
// fechamento da raiz, e a parte vazia.
TEST_F(Conferencia, ParteCortadaNumZipValido) {
    const Partes originais = partes();
    std::size_t aba = 0;
    while (originais[aba].first != "xl/worksheets/sheet2.xml") ++aba;
    const std::string& folha = originais[aba].second;
    const std::size_t depois_de_row = folha.rfind("</row>") + 6;
    for (const std::size_t corte : {folha.size() / 2, depois_de_row, std::size_t{0}}) {
        SCOPED_TRACE(corte);
        Partes cortadas = originais;
        cortadas[aba].second.resize(corte);
        const auto r = conferir(zip(cortadas));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().mensagem(),
                  "erro ao gerar o XLSX: a parte xl/worksheets/sheet2.xml do arquivo gravado ficou incompleta");
    }
}

TEST_F(Conferencia, DadosCompactadosTrocados) {
    // Um byte no meio dos dados compactados da maior parte.
    unzFile z = unzOpen64((pasta_ / "r.xlsx").string().c_str());
    ASSERT_EQ(unzLocateFile(z, "xl/worksheets/sheet2.xml", 1), UNZ_OK);
    unz_file_info64 info{};
    unzGetCurrentFileInfo64(z, &info, nullptr, 0, nullptr, 0, nullptr, 0);
    unzOpenCurrentFile(z);
    const auto dados = static_cast<std::size_t>(unzGetCurrentFileZStreamPos64(z));
    unzCloseCurrentFile(z);
    unzClose(z);
    std::string trocada = planilha_;
    trocada[dados + info.compressed_size / 2] ^= 0x5A;
    const auto r = conferir(trocada);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().mensagem(),
              "erro ao gerar o XLSX: a parte xl/worksheets/sheet2.xml do arquivo gravado está corrompida");
}

TEST_F(Conferencia, ArquivoQueNaoEZipInteiro) {
    for (const std::string& arquivo : {std::string(), std::string("PK\3\4 nada mais"), planilha_.substr(0, planilha_.size() / 2),
                                       planilha_.substr(0, planilha_.size() - 10)}) {
        SCOPED_TRACE(arquivo.size());
        const auto r = conferir(arquivo);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().mensagem(), "erro ao gerar o XLSX: o arquivo gravado não é um .xlsx legível");
    }
}

}  // namespace
