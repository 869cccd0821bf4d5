// Arquivos públicos de terceiros (pasta de amostras, fora do projeto): cada um é lido ou
// falha com o erro que o seu conteúdo explica.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include "efd/efd.hpp"

namespace conferix {
namespace {

struct Lido {
    std::size_t c100;
    std::optional<std::uint32_t> qtd_lin;
    const char* competencia;
    std::size_t valores_invalidos;
};

struct CasoAmostra {
    const char* arquivo;
    std::variant<Lido, ErroEfd> esperado;
};

std::string ler_arquivo(const std::filesystem::path& caminho) {
    std::ifstream f(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(Amostras, ArquivosPublicosDaEfd) {
    const std::filesystem::path pasta = CONFERIX_AMOSTRAS;
    if (!std::filesystem::is_directory(pasta)) GTEST_SKIP() << "sem a pasta de amostras " << pasta;

    using namespace erro_efd;
    const CasoAmostra casos[] = {
        // Leiaute 020 (2026), LF: dois C100, o segundo com COD_SIT 08 e VL_DOC vazio (ausente,
        // não listado); 9999 declara 103.
        {"efd-icms-ipi-leiaute020-2026-lf-codsit08-vldoc-vazio__java-efd-icms_efd.txt",
         Lido{2, 103, "2026-01", 0}},
        // CR LF e UTF-8 sem marca (lido como Windows-1252, sem efeito nos campos guardados);
        // sete C100; o 9999 declara 230 num arquivo de 242 linhas, e isso não é conferido.
        {"efd-icms-ipi-leiaute016-crlf-utf8-sem-bom-qtdlin-divergente__pyspedfiscal_arquivo_teste."
         "txt",
         Lido{7, 230, "2022-07", 0}},
        // Bloco 0 em Windows-1252, sem C100 nem 9999.
        {"efd-fragmento-0000-bloco0-windows1252-sem-9999__coffeepot_Bloco0.txt",
         Lido{0, std::nullopt, "2013-06", 0}},
        // Fora do leiaute: a linha 3 é um comentário (REG desconhecido, ignorado) e o C100 da
        // linha 4 tem só 21 campos.
        {"efd-invalida-c100-21-campos-c190-8-campos__analise-sped-fiscal_sped_exemplo.txt",
         ErroEfd{PoucosCampos{"C100", 4, 29, 21}}},
        // EFD-Contribuições: o 0000 desse leiaute tem 14 campos.
        {"efd-contribuicoes-nao-e-icms-ipi-0000-14-campos__extrator-spedfiscal_SPED_test.txt",
         ErroEfd{PoucosCampos{"0000", 1, 15, 14}}},
        // Fragmento do bloco C, começa no C001.
        {"efd-fragmento-bloco-c-sem-0000__coffeepot_BlocoCTest.txt",
         ErroEfd{PrimeiraLinhaNao0000{"C001"}}},
    };

    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.arquivo);
        const std::filesystem::path caminho = pasta / caso.arquivo;
        ASSERT_TRUE(std::filesystem::is_regular_file(caminho));
        const auto r = ler_efd(ler_arquivo(caminho));
        if (const auto* e = std::get_if<ErroEfd>(&caso.esperado)) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), *e) << r.error().mensagem();
            continue;
        }
        const Lido& l = std::get<Lido>(caso.esperado);
        ASSERT_TRUE(r.has_value()) << r.error().mensagem();
        EXPECT_EQ(r->c100.size(), l.c100);
        EXPECT_EQ(r->qtd_lin, l.qtd_lin);
        EXPECT_EQ(r->competencia(), l.competencia);
        EXPECT_EQ(r->valores_invalidos.size(), l.valores_invalidos);
    }
}

// Só a EFD-Contribuições é reconhecida como outro livro; as EFD ICMS/IPI (e os fragmentos) não.
TEST(Amostras, OutroLivroSoNaEfdContribuicoes) {
    const std::filesystem::path pasta = CONFERIX_AMOSTRAS;
    if (!std::filesystem::is_directory(pasta)) GTEST_SKIP() << "sem a pasta de amostras " << pasta;
    for (const auto& entrada : std::filesystem::directory_iterator(pasta)) {
        const std::string nome = entrada.path().filename().string();
        if (!nome.starts_with("efd-")) continue;
        SCOPED_TRACE(nome);
        const auto livro = reconhecer_outro_livro(ler_arquivo(entrada.path()));
        if (nome.starts_with("efd-contribuicoes-")) {
            EXPECT_EQ(livro, OutroLivroSped::EfdContribuicoes);
        } else {
            EXPECT_EQ(livro, std::nullopt);
        }
    }
}

// Detalhes que os arquivos exercitam e os casos pequenos não: valor sem decimais, VL_DOC
// vazio, C190 depois de C170/C171, VL_OPR vazio e C100 sem C190.
TEST(Amostras, DetalhesDosDocumentos) {
    const std::filesystem::path pasta = CONFERIX_AMOSTRAS;
    if (!std::filesystem::is_directory(pasta)) GTEST_SKIP() << "sem a pasta de amostras " << pasta;

    {
        SCOPED_TRACE("leiaute 020");
        const auto r = ler_efd(ler_arquivo(
            pasta / "efd-icms-ipi-leiaute020-2026-lf-codsit08-vldoc-vazio__java-efd-icms_efd.txt"));
        ASSERT_TRUE(r.has_value()) << r.error().mensagem();
        ASSERT_EQ(r->c100.size(), 2u);
        EXPECT_EQ(r->c100[0].vl_doc, ValorDecimal::ler("14062"));
        ASSERT_EQ(r->c100[0].c190.size(), 1u);
        EXPECT_EQ(r->c100[0].c190[0].cfop, "1652");
        EXPECT_EQ(r->c100[1].situacao.tipo(), SituacaoDocumento::Tipo::RegimeEspecial);
        EXPECT_EQ(r->c100[1].vl_doc, std::nullopt);
        EXPECT_EQ(r->registro_0000.ind_perfil, "A");
    }
    {
        SCOPED_TRACE("leiaute 016");
        const auto r =
            ler_efd(ler_arquivo(pasta / "efd-icms-ipi-leiaute016-crlf-utf8-sem-bom-qtdlin-"
                                        "divergente__pyspedfiscal_arquivo_teste.txt"));
        ASSERT_TRUE(r.has_value()) << r.error().mensagem();
        ASSERT_EQ(r->c100.size(), 7u);
        EXPECT_EQ(r->c100[0].vl_doc, ValorDecimal::ler("41961.29"));
        EXPECT_EQ(r->c100[5].cod_mod, "01");
        EXPECT_EQ(r->c100[5].chv_nfe, std::nullopt);
        ASSERT_EQ(r->c100[5].c190.size(), 1u);
        EXPECT_EQ(r->c100[5].c190[0].vl_opr.texto, "");
        EXPECT_EQ(r->c100[5].c190[0].vl_opr.valor, std::nullopt);
        EXPECT_TRUE(r->c100[6].c190.empty());
    }
}

}  // namespace
}  // namespace conferix
