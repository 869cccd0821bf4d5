// Arquivos inteiros: os erros levam o mesmo código em toda plataforma.

#include "sistema/arquivo.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace conferix {
namespace {
namespace fs = std::filesystem;

TEST(ArquivoInteiro, GravaELeDeVoltaNoMesmoBuffer) {
    const fs::path pasta = "arquivo_teste";
    fs::remove_all(pasta);
    fs::create_directories(pasta);
    // Maior que um bloco de leitura, com NUL e bytes altos.
    std::string grande;
    for (std::size_t i = 0; i < 200'000; ++i) grande += static_cast<char>((i * 7919) % 256);
    ASSERT_FALSE(gravar_arquivo_inteiro(pasta / "grande.bin", grande));
    ASSERT_FALSE(gravar_arquivo_inteiro(pasta / "vazio.bin", ""));

    std::string buffer;
    ASSERT_FALSE(ler_arquivo_inteiro(pasta / "grande.bin", buffer));
    EXPECT_TRUE(buffer == grande);
    ASSERT_FALSE(ler_arquivo_inteiro(pasta / "vazio.bin", buffer));
    EXPECT_TRUE(buffer.empty());

    // Arquivo existente maior é truncado.
    ASSERT_FALSE(gravar_arquivo_inteiro(pasta / "grande.bin", "novo"));
    ASSERT_FALSE(ler_arquivo_inteiro(pasta / "grande.bin", buffer));
    EXPECT_EQ(buffer, "novo");
}

// Uma pasta no lugar do arquivo é "Is a directory" para ler e para gravar, não "Permission
// denied", como o sistema diria em algumas plataformas.
TEST(ArquivoInteiro, PastaEArquivoQueFaltaComOCodigoDoCaso) {
    const fs::path pasta = "arquivo_teste_erros";
    fs::remove_all(pasta);
    fs::create_directories(pasta / "sub.xml");
    std::string buffer = "resto";
    EXPECT_EQ(ler_arquivo_inteiro(pasta / "sub.xml", buffer), std::errc::is_a_directory);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(gravar_arquivo_inteiro(pasta / "sub.xml", "x"), std::errc::is_a_directory);
    EXPECT_EQ(ler_arquivo_inteiro(pasta / "falta.xml", buffer), std::errc::no_such_file_or_directory);
    EXPECT_EQ(gravar_arquivo_inteiro(pasta / "falta" / "r.txt", "x"), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace conferix
