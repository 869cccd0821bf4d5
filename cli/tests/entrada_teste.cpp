// Leitura de arquivos, pastas e .zip, criação de pastas e gravação, com as frases de contexto.

#include "cli/entrada.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sistema/argumentos.hpp"
#include "sistema/tests/zip_de_teste.hpp"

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
std::string outra_nfe(const std::string& nova = "35260911222333000181550010000005011333333330") {
    std::string bytes = nfe_valida();
    const std::string chave = "35260911222333000181550010000005001333333332";
    for (std::size_t p = bytes.find(chave); p != std::string::npos; p = bytes.find(chave, p))
        bytes.replace(p, chave.size(), nova);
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

TEST_F(EntradaTeste, PastaLeExtensaoXmlEmQualquerCaixaEAvisaOQueNaoEhNfe) {
    // Dois válidos de tamanhos diferentes: o buffer da pasta é reaproveitado entre eles.
    escrever(caminho("a.xml"), nfe_valida() + std::string(5000, '\n'));
    escrever(caminho("b.xml"), outra_nfe());
    escrever(caminho("c.XML"), outra_nfe("35260911222333000181550010000005021333333337"));
    escrever(caminho("d.txt"), nfe_valida());
    escrever(caminho(".xml"), nfe_valida());
    escrever(caminho("semxml"), nfe_valida());
    escrever(caminho("x.Xml"), "apenas texto");
    fs::create_directories(pasta_ / "sub");
    escrever((pasta_ / "sub" / "e.xml").string(), nfe_valida());

    ::testing::internal::CaptureStderr();
    auto documentos = ler_pasta_nfe(pasta_.string());
    const std::string erros = ::testing::internal::GetCapturedStderr();

    ASSERT_TRUE(documentos.has_value()) << documentos.error().texto();
    EXPECT_EQ(documentos->size(), 3u);
    EXPECT_EQ(erros, "aviso: " + caminho("x.Xml") + " ignorado (não é um XML de NF-e: nenhum elemento XML)\n");
}

// Os membros .xml de um .zip, em qualquer pasta dele, na ordem do arquivo, com o caminho do
// .zip e o nome do membro; cada membro que não se lê é um aviso no lugar dele, e o resto segue.
// O mesmo com o .zip dado no lugar da pasta.
TEST_F(EntradaTeste, ZipLeOsMembrosEAvisaCadaUmQueNaoLe) {
    const fs::path demo = fs::path(CONFERIX_DADOS_TESTE) / "../../../gen/tests/dados/demo/xmls";
    const std::string limpa = ler_bytes(demo / "a-limpa.xml");
    const std::string hibrida = ler_bytes(demo / "b-ok-hibrida.xml");
    ASSERT_FALSE(limpa.empty());
    ASSERT_FALSE(hibrida.empty());
    const std::string zeros(20 << 20, '0');
    teste::gravar_zip(pasta_ / "setembro.zip",
                      {{.nome = "notas/a-limpa.xml", .dados = limpa},
                       {.nome = "leia-me.txt", .dados = "só texto"},
                       {.nome = "antigas.zip", .dados = "PK"},
                       {.nome = "notas/B-OK-HIBRIDA.XML", .dados = hibrida},
                       {.nome = "crc.xml", .dados = limpa, .crc = 1},
                       {.nome = "Devolu\x87\xC6o/texto.xml", .dados = "apenas texto"},  // CP850
                       {.nome = "bomba.xml", .dados = zeros}});
    const auto aviso = [](const fs::path& zip, const std::string& membro, const std::string& motivo) {
        return "aviso: " + texto_de((zip / caminho_de(membro)).make_preferred()) + " ignorado (" + motivo + ")\n";
    };
    for (const fs::path& entrada : {pasta_, pasta_ / "setembro.zip"}) {
        SCOPED_TRACE(entrada.string());
        ::testing::internal::CaptureStderr();
        auto documentos = ler_pasta_nfe(entrada.string());
        const std::string erros = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(documentos.has_value()) << documentos.error().texto();
        ASSERT_EQ(documentos->size(), 2u);
        EXPECT_EQ((*documentos)[0].chave.como_str(), "35260957390264000116550018847630941310800501");
        EXPECT_EQ((*documentos)[1].chave.como_str(), "35260957390264000116550010009000011809000016");
        const fs::path zip = pasta_ / "setembro.zip";
        EXPECT_EQ(erros, aviso(zip, "antigas.zip", ".zip dentro de .zip não é aberto") +
                             aviso(zip, "crc.xml", "membro do .zip danificado: o CRC não confere") +
                             aviso(zip, "Devolução/texto.xml", "não é um XML de NF-e: nenhum elemento XML") +
                             aviso(zip, "bomba.xml",
                                   "membro do .zip que descomprime a mais de 200 vezes o tamanho: bomba de .zip"));
    }
}

// O .zip que não é .zip é um aviso; o que o sistema não deixa ler para a leitura, como
// qualquer arquivo da pasta.
TEST_F(EntradaTeste, ZipDanificadoAvisaEZipQueNaoSeLeParaALeitura) {
    escrever(caminho("a.xml"), nfe_valida());
    escrever(caminho("quebrado.ZIP"), "PK\x03\x04 cortado aqui");
    ::testing::internal::CaptureStderr();
    auto documentos = ler_pasta_nfe(pasta_.string());
    const std::string erros = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(documentos.has_value()) << documentos.error().texto();
    EXPECT_EQ(documentos->size(), 1u);
    EXPECT_EQ(erros, "aviso: " + caminho("quebrado.ZIP") +
                         " ignorado (arquivo .zip danificado, incompleto ou que não é .zip)\n");

    ::testing::internal::CaptureStderr();
    auto parou = ler_pasta_nfe(caminho("falta.zip"));
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(parou.has_value());
    ASSERT_EQ(parou.error().cadeia().size(), 2u);
    EXPECT_EQ(parou.error().cadeia()[0], "lendo " + caminho("falta.zip"));
}

TEST_F(EntradaTeste, PastaVaziaDaListaVazia) {
    ::testing::internal::CaptureStderr();
    auto documentos = ler_pasta_nfe(pasta_.string());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(documentos.has_value());
    EXPECT_TRUE(documentos->empty());
}

// Subpastas ficam de fora, também com nome de XML ou de .zip, sem aviso; um link quebrado
// fica de fora com aviso. Nenhum para a leitura.
TEST_F(EntradaTeste, SubpastasELinksQuebradosFicamDeFora) {
    escrever(caminho("a.xml"), nfe_valida());
    fs::create_directories(pasta_ / "notas.xml");
    fs::create_directories(pasta_ / "antigas.zip");
    std::error_code sem_link;
    fs::create_symlink("nao-existe.xml", pasta_ / "x.xml", sem_link);
    ::testing::internal::CaptureStderr();
    auto documentos = ler_pasta_nfe(pasta_.string());
    const std::string erros = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(documentos.has_value()) << documentos.error().texto();
    EXPECT_EQ(documentos->size(), 1u);
    EXPECT_EQ(erros, sem_link ? "" : "aviso: " + caminho("x.xml") + " ignorado (link quebrado)\n");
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

// O que a leitura de uma pasta produz, na ordem: cada NF-e (com a natureza da operação, que
// distingue as cópias da mesma nota), cada cancelamento, os avisos e o resultado.
std::string percorrer(const std::string& pasta, unsigned threads) {
    std::string s;
    const ReceberNfe receber = [&](NFe&& nfe) {
        s += "nfe ";
        s += nfe.chave.como_str();
        s += " " + nfe.ide.nat_op + "\n";
    };
    const ReceberCancelamento cancelar = [&](const Chave& chave) {
        s += "cancelada ";
        s += chave.como_str();
        s += "\n";
    };
    ::testing::internal::CaptureStderr();
    const auto lidas = percorrer_pasta_nfe(pasta, receber, cancelar, threads);
    s += ::testing::internal::GetCapturedStderr();
    return s + (lidas ? "lidas " + std::to_string(*lidas) : "erro " + lidas.error().cadeia()[0]) + "\n";
}

// Com várias threads lendo e analisando, a saída é a de uma só, byte a byte: entregas, avisos
// (de arquivo ignorado, de membro de .zip danificado e de chave repetida) e o erro de leitura,
// que para a pasta no mesmo ponto. Bem mais arquivos que a janela em trânsito, para as vagas
// serem reaproveitadas, e um .zip cujos membros caem em trechos de threads diferentes.
TEST_F(EntradaTeste, PastaComVariasThreadsDaAMesmaSaidaQueComUma) {
    const std::string chave = "35260911222333000181550010000005001333333332";
    const std::string cancelamento =
        "<procEventoNFe versao=\"1.00\"><evento><infEvento Id=\"ID110111" + chave + "01\"><chNFe>" + chave +
        "</chNFe><tpEvento>110111</tpEvento></infEvento></evento><retEvento><infEvento><cStat>135</cStat><chNFe>" +
        chave + "</chNFe></infEvento></retEvento></procEventoNFe>";
    for (int i = 0; i < 150; ++i) {
        const std::string nome = "n" + std::to_string(i) + ".xml";
        std::string bytes = i % 2 ? outra_nfe() : nfe_valida();
        bytes.replace(bytes.find("<natOp>Venda"), 12, "<natOp>Venda " + std::to_string(i));
        if (i % 17 == 5) bytes = "apenas texto";
        if (i == 60) bytes = cancelamento;
        escrever(caminho(nome), bytes);
    }
    std::vector<teste::MembroDeTeste> membros;
    for (int i = 0; i < 40; ++i) {
        std::string bytes = i % 3 ? outra_nfe() : nfe_valida();
        bytes.replace(bytes.find("<natOp>Venda"), 12, "<natOp>Zip " + std::to_string(i));
        membros.push_back({.nome = "z" + std::to_string(i) + ".xml", .dados = bytes, .crc = i == 7 ? std::optional<std::uint32_t>(1) : std::nullopt});
    }
    teste::gravar_zip(pasta_ / "lote.zip", membros);
    const std::string sozinha = percorrer(pasta_.string(), 1);
    EXPECT_NE(sozinha.find("cancelada " + chave), std::string::npos);
    EXPECT_NE(sozinha.find(" ignorado ("), std::string::npos);
    EXPECT_NE(sozinha.find("z7.xml ignorado (membro do .zip danificado"), std::string::npos);
    EXPECT_NE(sozinha.find(" Zip 39\n"), std::string::npos);
    EXPECT_NE(sozinha.find("lidas 179"), std::string::npos);
    for (const unsigned threads : {2u, 3u, 8u}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(percorrer(pasta_.string(), threads), sozinha);
    }

    // Um arquivo que o sistema não deixa ler (/proc/self/mem é um arquivo comum cuja posição 0
    // dá EIO, mesmo para o root; só no Linux): o erro vem no lugar dele na listagem.
#ifdef __linux__
    fs::create_symlink("/proc/self/mem", pasta_ / "m.xml");
    const std::string com_erro = percorrer(pasta_.string(), 1);
    EXPECT_NE(com_erro.find("erro lendo " + caminho("m.xml")), std::string::npos);
    for (const unsigned threads : {2u, 8u}) {
        SCOPED_TRACE(threads);
        EXPECT_EQ(percorrer(pasta_.string(), threads), com_erro);
    }
#endif
}

TEST(Threads, PedidoValidoOuUmaPorNucleo) {
    struct Caso {
        std::optional<std::string_view> pedido;
        unsigned nucleos;
        unsigned threads;
    };
    const Caso casos[] = {
        {std::nullopt, 4, 4}, {"2", 4, 2},   {"1", 16, 1},    {"256", 2, 256}, {"257", 2, 2},
        {"0", 2, 2},          {"-1", 2, 2},  {"2x", 2, 2},    {"", 3, 3},      {" 2", 2, 2},
        {std::nullopt, 0, 1}, {"abc", 0, 1}, {std::nullopt, 1000, 256},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(std::string(caso.pedido.value_or("(ausente)")) + " / " + std::to_string(caso.nucleos));
        EXPECT_EQ(threads_de_leitura(caso.pedido, caso.nucleos), caso.threads);
        // Um pedido que não vale é avisado (o vazio vale como ausente).
        const bool vale = caso.pedido && !caso.pedido->empty() && threads_de_leitura(caso.pedido, 0) == caso.threads &&
                          threads_de_leitura(caso.pedido, 7) == caso.threads;
        if (caso.pedido) {
            EXPECT_EQ(aviso_threads(*caso.pedido).has_value(), !vale && !caso.pedido->empty());
        }
    }
    EXPECT_EQ(aviso_threads("2x"), "aviso: CONFERIX_THREADS ignorado (\"2x\" não é um inteiro de 1 a 256); uma thread "
                                   "por núcleo\n");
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
