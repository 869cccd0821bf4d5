// Arquivos inteiros: os erros levam o mesmo código em toda plataforma; a gravação troca o
// arquivo de uma vez; a identidade vê o mesmo arquivo por qualquer caminho.

#include "sistema/arquivo.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sistema/pasta.hpp"
#include "sistema/trabalho.hpp"

namespace conferix {
namespace {
namespace fs = std::filesystem;

std::string ler_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Nomes da pasta, para ver que nenhum temporário ficou para trás.
std::vector<std::string> entradas(const fs::path& pasta) {
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(pasta)) nomes.push_back(e.path().filename().string());
    std::sort(nomes.begin(), nomes.end());
    return nomes;
}

fs::path pasta_vazia(const fs::path& pasta) {
    fs::remove_all(pasta);
    fs::create_directories(pasta);
    return pasta;
}

TEST(ArquivoInteiro, GravaELeDeVoltaNoMesmoBuffer) {
    const fs::path pasta = pasta_vazia("arquivo_teste");
    // Maior que um bloco de leitura, com NUL e bytes altos.
    std::string grande;
    for (std::size_t i = 0; i < 200'000; ++i) grande += static_cast<char>((i * 7919) % 256);
    ASSERT_FALSE(gravar_arquivo_atomico(pasta / "grande.bin", grande));
    ASSERT_FALSE(gravar_arquivo_atomico(pasta / "vazio.bin", ""));

    std::string buffer;
    ASSERT_FALSE(ler_arquivo_inteiro(pasta / "grande.bin", buffer));
    EXPECT_TRUE(buffer == grande);
    ASSERT_FALSE(ler_arquivo_inteiro(pasta / "vazio.bin", buffer));
    EXPECT_TRUE(buffer.empty());

    // Arquivo existente maior é substituído inteiro, e nenhum temporário fica na pasta.
    ASSERT_FALSE(gravar_arquivo_atomico(pasta / "grande.bin", "novo"));
    ASSERT_FALSE(ler_arquivo_inteiro(pasta / "grande.bin", buffer));
    EXPECT_EQ(buffer, "novo");
    EXPECT_EQ(entradas(pasta), (std::vector<std::string>{"grande.bin", "vazio.bin"}));
}

// Uma pasta no lugar do arquivo é EISDIR ("é uma pasta") para ler e para gravar, não EACCES
// ("permissão negada"), como o sistema diria em algumas plataformas; a gravação que falha não deixa o
// temporário.
TEST(ArquivoInteiro, PastaEArquivoQueFaltaComOCodigoDoCaso) {
    const fs::path pasta = pasta_vazia("arquivo_teste_erros");
    fs::create_directories(pasta / "sub.xml");
    std::string buffer = "resto";
    EXPECT_EQ(ler_arquivo_inteiro(pasta / "sub.xml", buffer), std::errc::is_a_directory);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(gravar_arquivo_atomico(pasta / "sub.xml", "x"), std::errc::is_a_directory);
    EXPECT_EQ(ler_arquivo_inteiro(pasta / "falta.xml", buffer), std::errc::no_such_file_or_directory);
    EXPECT_EQ(gravar_arquivo_atomico(pasta / "falta" / "r.txt", "x"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(entradas(pasta), std::vector<std::string>{"sub.xml"});
}

#ifndef _WIN32
// Só arquivo comum é lido: um FIFO sem quem escreva (que travaria), um dispositivo sem fim e
// um link para ele são recusados na hora; um link para um arquivo comum é lido.
TEST(ArquivoInteiro, SoArquivoComum) {
    const fs::path pasta = pasta_vazia("arquivo_teste_tipos");
    ASSERT_FALSE(gravar_arquivo_atomico(pasta / "comum.xml", "abc"));
    ASSERT_EQ(::mkfifo((pasta / "fifo.xml").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", pasta / "zero.xml");
    fs::create_symlink("comum.xml", pasta / "link.xml");
    std::string buffer;
    for (const char* nome : {"fifo.xml", "zero.xml"}) {
        SCOPED_TRACE(nome);
        const std::error_code erro = ler_arquivo_inteiro(pasta / nome, buffer);
        EXPECT_EQ(erro, ErroArquivo::NaoEArquivoComum);
        EXPECT_EQ(erro.message(), "não é um arquivo comum");
    }
    EXPECT_EQ(ler_arquivo_inteiro("/dev/null", buffer), ErroArquivo::NaoEArquivoComum);
    ASSERT_FALSE(ler_arquivo_inteiro(pasta / "link.xml", buffer));
    EXPECT_EQ(buffer, "abc");
}
#endif

// A pasta de trabalho nasce no ancestral que existe (o destino ainda pode não ter pasta),
// o arquivo montado nela vai para o destino e ela some com o que restar dentro.
TEST(PastaTemporaria, PertoDoDestinoEApagadaNoFim) {
    const fs::path pasta = pasta_vazia("arquivo_teste_temporaria");
    const fs::path destino = pasta / "ainda" / "nao" / "r.xlsx";
    fs::path usada;
    {
        auto temporaria = PastaTemporaria::criar_perto_de(destino);
        ASSERT_TRUE(temporaria.has_value()) << temporaria.error().message();
        usada = temporaria->caminho();
        EXPECT_EQ(usada.parent_path(), pasta);
        std::ofstream(usada / "resto.tmp") << "x";
        std::ofstream(usada / "r.xlsx") << "planilha";
        fs::create_directories(destino.parent_path());
        ASSERT_FALSE(colocar_no_lugar(usada / "r.xlsx", destino));
    }
    EXPECT_FALSE(fs::exists(usada));
    EXPECT_EQ(ler_bytes(destino), "planilha");
    EXPECT_EQ(entradas(pasta), std::vector<std::string>{"ainda"});
}

// Numa pasta de mais de 300 caracteres (no Windows, além de MAX_PATH, só pela forma longa): a
// pasta de trabalho nasce, trava e fica oculta, recebe o arquivo, que é listado, conferido e
// posto no destino, e ela some no fim com o que tiver dentro.
TEST(PastaTemporaria, EmCaminhoLongo) {
    fs::path pasta = "arquivo_teste_longo";
    trabalho::remover_pasta(pasta);  // a de outra rodada passa de MAX_PATH
    ASSERT_EQ(trabalho::criar_pasta(pasta), 0);
    for (char c : {'a', 'b', 'c', 'd'}) {
        pasta /= std::string(80, c);
        ASSERT_EQ(trabalho::criar_pasta(pasta), 0);
    }
    ASSERT_GT(pasta.native().size(), 300u);
    const fs::path destino = pasta / "r.xlsx";
    fs::path usada;
    {
        auto temporaria = PastaTemporaria::criar_perto_de(destino);
        ASSERT_TRUE(temporaria.has_value()) << temporaria.error().message();
        usada = temporaria->caminho();
        EXPECT_EQ(usada.parent_path(), pasta);
        ASSERT_FALSE(gravar_arquivo_atomico(usada / "r.xlsx", "planilha"));
        ASSERT_FALSE(gravar_arquivo_atomico(usada / "resto.tmp", "x"));
        const auto listagem = listar_pasta(usada, "xlsx");
        ASSERT_TRUE(listagem.has_value()) << listagem.error().message();
        EXPECT_EQ(listagem->nomes.todos(), std::vector<fs::path>{"r.xlsx"});
        ASSERT_FALSE(colocar_no_lugar(usada / "r.xlsx", destino));
    }
    std::error_code erro;
    EXPECT_EQ(tipo_no_caminho(usada, erro), fs::file_type::not_found);
    std::string lido;
    ASSERT_FALSE(ler_arquivo_inteiro(destino, lido));
    EXPECT_EQ(lido, "planilha");
    EXPECT_TRUE(e_pasta(pasta));
}

// O mesmo arquivo por outro caminho, por link simbólico ou por outro nome (link físico) tem a
// mesma identidade; outro arquivo de mesmo conteúdo, não. Na pasta, a entrada que é o
// arquivo é achada também quando é um link para ele.
TEST(Identidade, MesmoArquivoPorQualquerCaminho) {
    const fs::path pasta = pasta_vazia("arquivo_teste_identidade");
    fs::create_directories(pasta / "xmls");
    ASSERT_FALSE(gravar_arquivo_atomico(pasta / "xmls" / "a.xml", "nota"));
    ASSERT_FALSE(gravar_arquivo_atomico(pasta / "xmls" / "b.xml", "nota"));
    ASSERT_FALSE(gravar_arquivo_atomico(pasta / "efd.txt", "efd"));
    const auto a = identidade_arquivo(pasta / "xmls" / "a.xml");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(identidade_arquivo(pasta / "xmls" / ".." / "xmls" / "a.xml"), a);
    EXPECT_NE(identidade_arquivo(pasta / "xmls" / "b.xml"), a);
    EXPECT_EQ(identidade_arquivo(pasta / "falta.xml"), std::nullopt);
    EXPECT_EQ(entrada_que_e(pasta / "xmls", *a, {"xml"}), fs::path("a.xml"));
    EXPECT_EQ(entrada_que_e(pasta / "xmls", *identidade_arquivo(pasta / "efd.txt"), {"xml"}), std::nullopt);
    EXPECT_EQ(entrada_que_e(pasta / "falta", *a, {"xml"}), std::nullopt);
    // Só as entradas com as extensões pedidas contam: a planilha na pasta não é uma delas.
    ASSERT_FALSE(gravar_arquivo_atomico(pasta / "xmls" / "r.XLSX", "planilha"));
    const auto r = identidade_arquivo(pasta / "xmls" / "r.XLSX");
    EXPECT_EQ(entrada_que_e(pasta / "xmls", *r, {"xml", "zip"}), std::nullopt);
    EXPECT_EQ(entrada_que_e(pasta / "xmls", *r, {"xlsx"}), fs::path("r.XLSX"));

    std::error_code sem_link;
    fs::create_hard_link(pasta / "xmls" / "a.xml", pasta / "outro-nome.xlsx", sem_link);
    if (!sem_link) {
        EXPECT_EQ(identidade_arquivo(pasta / "outro-nome.xlsx"), a);
    }
    fs::create_symlink(fs::absolute(pasta / "efd.txt"), pasta / "xmls" / "link.xml", sem_link);
    if (sem_link) GTEST_SKIP() << "links simbólicos indisponíveis aqui";
    EXPECT_EQ(entrada_que_e(pasta / "xmls", *identidade_arquivo(pasta / "efd.txt"), {"xml"}), fs::path("link.xml"));
}

}  // namespace
}  // namespace conferix
