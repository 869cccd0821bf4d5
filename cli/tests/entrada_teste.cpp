// Leitura de arquivos e pastas, criação de pastas e gravação, com as frases de contexto.

#include "cli/entrada.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace conferix {
namespace {
namespace fs = std::filesystem;

std::string ler_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void escrever(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::string& nfe_valida() {
    static const std::string bytes = ler_bytes(fs::path(CONFERIX_DADOS_TESTE) / "nfe-valida.xml");
    return bytes;
}

// Outra NF-e, de outra chave: duas cópias da mesma nota ganhariam o aviso de chave repetida.
std::string outra_nfe() {
    std::string bytes = nfe_valida();
    const std::string chave = "35260911222333000181550010000005001333333332";
    for (std::size_t p = bytes.find(chave); p != std::string::npos; p = bytes.find(chave, p))
        bytes.replace(p, chave.size(), "35260911222333000181550010000005011333333330");
    return bytes;
}

// Pasta de trabalho própria de cada teste, vazia no início.
class EntradaTeste : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        pasta_ = fs::path("entrada_teste") / info->name();
        fs::remove_all(pasta_);
        fs::create_directories(pasta_);
        ASSERT_FALSE(nfe_valida().empty());
    }
    std::string caminho(std::string_view nome) const { return (pasta_ / nome).string(); }
    fs::path pasta_;
};

TEST_F(EntradaTeste, LerArquivoGuardaOsBytesInteiros) {
    // Maior que um bloco de leitura, com NUL e bytes altos.
    std::string grande;
    for (std::size_t i = 0; i < 200'000; ++i) grande += static_cast<char>((i * 7919) % 256);
    escrever(caminho("grande.bin"), grande);
    escrever(caminho("vazio.bin"), "");

    auto lido = ler_arquivo(caminho("grande.bin"));
    ASSERT_TRUE(lido.has_value()) << lido.error().texto();
    EXPECT_EQ(*lido, grande);

    // O buffer reaproveitado não guarda restos do arquivo anterior.
    std::string buffer = grande;
    ASSERT_TRUE(ler_arquivo(caminho("vazio.bin"), buffer).has_value());
    EXPECT_TRUE(buffer.empty());
}

TEST_F(EntradaTeste, FalhasDeLeituraLevamOCaminhoComoDado) {
    fs::create_directories(pasta_ / "sub");
    for (const std::string& p : {caminho("falta.xml"), caminho("sub")}) {
        SCOPED_TRACE(p);
        auto lido = ler_arquivo(p);
        ASSERT_FALSE(lido.has_value());
        ASSERT_EQ(lido.error().cadeia().size(), 2u);
        EXPECT_EQ(lido.error().cadeia()[0], "lendo " + p);
        EXPECT_FALSE(lido.error().cadeia()[1].empty());
    }
}

TEST_F(EntradaTeste, PastaSoLeExtensaoXmlExataEAvisaOQueNaoEhNfe) {
    // Dois válidos de tamanhos diferentes: o buffer da pasta é reaproveitado entre eles.
    escrever(caminho("a.xml"), nfe_valida() + std::string(5000, '\n'));
    escrever(caminho("b.xml"), outra_nfe());
    escrever(caminho("c.XML"), nfe_valida());
    escrever(caminho("d.txt"), nfe_valida());
    escrever(caminho(".xml"), nfe_valida());
    escrever(caminho("semxml"), nfe_valida());
    escrever(caminho("x.xml"), "apenas texto");
    fs::create_directories(pasta_ / "sub");
    escrever((pasta_ / "sub" / "e.xml").string(), nfe_valida());

    ::testing::internal::CaptureStderr();
    auto documentos = ler_pasta_nfe(pasta_.string());
    const std::string erros = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(documentos.has_value()) << documentos.error().texto();
    EXPECT_EQ(documentos->size(), 2u);
    EXPECT_EQ(erros, "aviso: " + caminho("x.xml") + " ignorado (campo obrigatório ausente: infNFe/@Id)\n");
}

TEST_F(EntradaTeste, PastaVaziaDaListaVazia) {
    ::testing::internal::CaptureStderr();
    auto documentos = ler_pasta_nfe(pasta_.string());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(documentos.has_value());
    EXPECT_TRUE(documentos->empty());
}

TEST_F(EntradaTeste, SubpastaComNomeXmlParaALeitura) {
    escrever(caminho("a.xml"), nfe_valida());
    fs::create_directories(pasta_ / "notas.xml");
    auto documentos = ler_pasta_nfe(pasta_.string());
    ASSERT_FALSE(documentos.has_value());
    ASSERT_EQ(documentos.error().cadeia().size(), 2u);
    EXPECT_EQ(documentos.error().cadeia()[0], "lendo " + caminho("notas.xml"));
}

TEST_F(EntradaTeste, PastaQueNaoSeAbre) {
    escrever(caminho("arquivo.xml"), nfe_valida());
    for (const std::string& p : {caminho("arquivo.xml"), caminho("falta")}) {
        SCOPED_TRACE(p);
        auto documentos = ler_pasta_nfe(p);
        ASSERT_FALSE(documentos.has_value());
        ASSERT_EQ(documentos.error().cadeia().size(), 2u);
        EXPECT_EQ(documentos.error().cadeia()[0], "abrindo a pasta " + p);
    }
}

TEST_F(EntradaTeste, CarregarEfdPoeOContextoCerto) {
    escrever(caminho("vazia.txt"), "\r\n");
    auto vazia = carregar_efd(caminho("vazia.txt"));
    ASSERT_FALSE(vazia.has_value());
    EXPECT_EQ(vazia.error().texto(), "lendo a EFD " + caminho("vazia.txt") + ": arquivo da EFD vazio");

    auto falta = carregar_efd(caminho("falta.txt"));
    ASSERT_FALSE(falta.has_value());
    EXPECT_EQ(falta.error().cadeia()[0], "lendo " + caminho("falta.txt"));
}

// Outro livro do SPED dado como EFD: o erro é o de sempre, e um aviso antes diz o que o arquivo
// parece ser. Uma EFD que não se lê por outro motivo não ganha aviso.
TEST_F(EntradaTeste, CarregarEfdDeOutroLivroAvisaAntesDoErro) {
    escrever(caminho("ecd.txt"), "|0000|LECD|01012026|31122026|EMPRESA|12345678000195|SP|1|3550308||0|0|0|0||0|G||N|N|0|0|1|\n");
    escrever(caminho("icms.txt"), "|0000|017|0|01092026|30092026|EMPRESA|12345678000195||SP|1|3550308|||A|1|\n|C190|\n");
    struct Caso {
        std::string arquivo;
        std::string erro;
        std::string aviso;
    };
    const Caso casos[] = {
        {caminho("ecd.txt"), "campo COD_FIN inválido (01012026): esperado inteiro",
         "aviso: " + caminho("ecd.txt") +
             " parece ser a ECD (Escrituração Contábil Digital), e não a EFD ICMS/IPI: --efd recebe a EFD ICMS/IPI "
             "da competência\n"},
        {caminho("icms.txt"), "registro C190 (linha 2) sem C100 anterior", ""},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.arquivo);
        ::testing::internal::CaptureStderr();
        auto efd = carregar_efd(caso.arquivo);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), caso.aviso);
        ASSERT_FALSE(efd.has_value());
        EXPECT_EQ(efd.error().texto(), "lendo a EFD " + caso.arquivo + ": " + caso.erro);
    }
}

TEST_F(EntradaTeste, CriarPastaEGravarArquivo) {
    const std::string funda = caminho("relatorios/2026/09");
    ASSERT_TRUE(criar_pasta(funda, [] { return std::string("nunca"); }).has_value());
    ASSERT_TRUE(criar_pasta(funda, [] { return std::string("nunca"); }).has_value());  // já existe
    EXPECT_TRUE(fs::is_directory(funda));

    // Arquivo existente maior é truncado.
    const std::string arquivo = funda + "/r.txt";
    escrever(arquivo, std::string(100, 'x'));
    ASSERT_TRUE(gravar_arquivo(arquivo, "novo", [] { return std::string("nunca"); }).has_value());
    EXPECT_EQ(ler_bytes(arquivo), "novo");

    // Falhas: a frase dada pelo chamador vem por fora da mensagem do sistema.
    auto sem_pasta = gravar_arquivo(caminho("falta/r.txt"), "x", [] { return std::string("gravando r.txt"); });
    ASSERT_FALSE(sem_pasta.has_value());
    ASSERT_EQ(sem_pasta.error().cadeia().size(), 2u);
    EXPECT_EQ(sem_pasta.error().cadeia()[0], "gravando r.txt");

    auto sobre_arquivo = criar_pasta(arquivo + "/sub", [&] { return "criando a pasta " + arquivo + "/sub"; });
    ASSERT_FALSE(sobre_arquivo.has_value());
    EXPECT_EQ(sobre_arquivo.error().cadeia()[0], "criando a pasta " + arquivo + "/sub");

    auto pasta_como_arquivo = gravar_arquivo(funda, "x", [] { return std::string("gravando pasta"); });
    ASSERT_FALSE(pasta_como_arquivo.has_value());
    EXPECT_EQ(pasta_como_arquivo.error().cadeia()[0], "gravando pasta");
}

}  // namespace
}  // namespace conferix
