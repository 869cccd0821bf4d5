// Arquivos .zip: a lista dos membros, os nomes, a leitura e cada defeito que vira aviso.

#include "sistema/zip.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sistema/tests/zip_de_teste.hpp"

namespace conferix {
namespace {
namespace fs = std::filesystem;
using teste::MembroDeTeste;

class ZipTeste : public ::testing::Test {
protected:
    void SetUp() override {
        pasta_ = fs::path("zip_teste") / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(pasta_);
        fs::create_directories(pasta_);
    }
    std::string gravar(const std::string& nome, const std::vector<MembroDeTeste>& membros) {
        return teste::gravar_zip(pasta_ / nome, membros);
    }
    fs::path pasta_;
};

std::string texto_repetido(std::size_t tamanho) {
    std::string s;
    for (std::size_t i = 0; s.size() < tamanho; ++i) s += "<det nItem=\"" + std::to_string(i) + "\"><prod/></det>";
    s.resize(tamanho);
    return s;
}

std::uint32_t crc_de(const std::string& dados) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(dados.data()), static_cast<uInt>(dados.size())));
}

std::vector<std::string> nomes(const ListagemZip& listagem) {
    std::vector<std::string> n;
    for (const MembroZip& m : listagem.membros) n.push_back(m.nome + (m.aninhado ? " (zip)" : ""));
    return n;
}

// Na ordem do arquivo, em qualquer pasta de dentro dele, extensão em qualquer caixa; pastas,
// outras extensões e nomes que são só a extensão ficam de fora; .zip aninhados entram
// marcados.
TEST_F(ZipTeste, ListaOsXmlEOsZipNaOrdemDoArquivo) {
    // Vazio é .zip válido, sem membros.
    gravar("vazio.zip", {});
    auto vazio = ZipAberto::abrir(pasta_ / "vazio.zip");
    ASSERT_TRUE(vazio.has_value()) << vazio.error().message();
    EXPECT_FALSE(vazio->listar("xml").erro);

    const std::string bytes = gravar("a.zip", {{.nome = "z.xml", .dados = "1"},
                                               {.nome = "notas/", .dados = ""},
                                               {.nome = "notas/setembro/A.XML", .dados = "2"},
                                               {.nome = "leia.txt", .dados = "3"},
                                               {.nome = "antigas.Zip", .dados = "4"},
                                               {.nome = "notas/.xml", .dados = "5"},
                                               {.nome = "b.xmlx", .dados = "6"},
                                               {.nome = "c.Xml", .dados = "7", .guardado = true}});
    for (const bool na_memoria : {false, true}) {
        SCOPED_TRACE(na_memoria ? "memória" : "disco");
        auto zip = na_memoria ? ZipAberto::abrir(std::string_view(bytes)) : ZipAberto::abrir(pasta_ / "a.zip");
        ASSERT_TRUE(zip.has_value()) << zip.error().message();
        const ListagemZip listagem = zip->listar("xml");
        EXPECT_FALSE(listagem.erro);
        EXPECT_EQ(nomes(listagem), (std::vector<std::string>{"z.xml", "notas/setembro/A.XML", "antigas.Zip (zip)", "c.Xml"}));
        std::string lido = "resto de outra leitura";
        const std::vector<std::string> esperado{"1", "2", "", "7"};
        for (std::size_t i = 0; i < listagem.membros.size(); ++i) {
            const std::error_code erro = zip->ler(listagem.membros[i], lido);
            EXPECT_EQ(erro, listagem.membros[i].aninhado ? make_error_code(ProblemaZip::Aninhado) : std::error_code{});
            EXPECT_EQ(lido, esperado[i]);
        }
    }
}

// Com a marca de UTF-8, UTF-8 (o inválido vira U+FFFD); sem ela, o UTF-8 válido fica e o resto
// é da página 850, a do Windows em português.
TEST_F(ZipTeste, NomesComAcentoComESemAMarcaDeUtf8) {
    gravar("a.zip", {{.nome = "Devolução/São João.xml", .dados = "a", .utf8 = true},
                     {.nome = "Devolu\x87\xC6o/S\xC6o Jo\xC6o.xml", .dados = "b"},
                     {.nome = "Devolução/Ação.xml", .dados = "c"},
                     {.nome = "quebrado\xC6.xml", .dados = "d", .utf8 = true}});
    auto zip = ZipAberto::abrir(pasta_ / "a.zip");
    ASSERT_TRUE(zip.has_value());
    EXPECT_EQ(nomes(zip->listar("xml")), (std::vector<std::string>{"Devolução/São João.xml", "Devolução/São João.xml",
                                                                    "Devolução/Ação.xml", "quebrado\uFFFD.xml"}));
}

// Cada defeito de um membro é um problema dele, e os outros membros seguem legíveis.
TEST_F(ZipTeste, DefeitosDeMembro) {
    const std::string xml = texto_repetido(300'000);
    const std::string deflate = teste::deflate_cru(xml);
    // Mais que um pedaço da leitura pelo zlib: não vai pela libdeflate de uma vez.
    const std::string grande = texto_repetido(3 << 20);
    const std::string zeros(10 << 20, '\0');
    const std::string bomba = teste::deflate_cru(zeros);
    const struct {
        const char* caso;
        MembroDeTeste membro;
        std::error_code esperado;
    } casos[] = {
        {"deflate", {.dados = xml}, {}},
        {"guardado", {.dados = xml, .guardado = true}, {}},
        {"vazio", {.dados = ""}, {}},
        {"maior que um pedaço", {.dados = grande}, {}},
        // O comprimido declarado vai além do fim do deflate: o que sobra não é lido.
        {"sobra depois do deflate",
         {.dados = deflate + std::string(1000, 'x'), .bruto = true, .crc = crc_de(xml), .descomprimido = xml.size()},
         {}},
        {"CRC errado", {.dados = xml, .crc = crc_de(xml) ^ 1}, ProblemaZip::CrcNaoConfere},
        // O minizip para no tamanho declarado; o que sobra não entra no CRC.
        {"declara menos", {.dados = xml, .descomprimido = xml.size() - 1}, ProblemaZip::CrcNaoConfere},
        {"declara mais", {.dados = xml, .descomprimido = xml.size() + 1}, ProblemaZip::Danificado},
        {"deflate cortado",
         {.dados = deflate.substr(0, deflate.size() / 2), .bruto = true, .crc = crc_de(xml), .descomprimido = xml.size()},
         ProblemaZip::Danificado},
        {"lixo no lugar do deflate",
         {.dados = std::string(4000, '\xFF'), .bruto = true, .crc = 0, .descomprimido = 100'000},
         ProblemaZip::Danificado},
        {"cifrado", {.dados = xml, .cifrado = true}, ProblemaZip::Cifrado},
        {"bzip2", {.dados = "BZh9", .bruto = true, .crc = 0, .descomprimido = 4, .metodo = 12}, ProblemaZip::MetodoDesconhecido},
        {"mais de 1 GiB declarado", {.dados = xml, .descomprimido = limite_membro_zip + 1}, ProblemaZip::GrandeDemais},
        // 10 MiB de zeros em uns 10 KB: a razão declarada já passa do limite.
        {"bomba declarada", {.dados = bomba, .bruto = true, .crc = crc_de(zeros), .descomprimido = zeros.size()},
         ProblemaZip::RazaoAbsurda},
        // O mesmo núcleo com 50 KB de enchimento depois: a razão declarada (uns 170) passa, a
        // medida enquanto descomprime não.
        {"bomba disfarçada",
         {.dados = bomba + std::string(50'000, 'x'), .bruto = true, .crc = crc_de(zeros), .descomprimido = zeros.size()},
         ProblemaZip::RazaoAbsurda},
    };
    std::vector<MembroDeTeste> membros;
    for (const auto& c : casos) {
        membros.push_back(c.membro);
        membros.back().nome = std::string(c.caso) + ".xml";
    }
    const std::string bytes = gravar("a.zip", membros);
    for (const bool na_memoria : {false, true}) {
        SCOPED_TRACE(na_memoria ? "memória" : "disco");
        auto zip = na_memoria ? ZipAberto::abrir(std::string_view(bytes)) : ZipAberto::abrir(pasta_ / "a.zip");
        ASSERT_TRUE(zip.has_value());
        const ListagemZip listagem = zip->listar("xml");
        ASSERT_FALSE(listagem.erro);
        ASSERT_EQ(listagem.membros.size(), std::size(casos));
        std::string lido;
        // Duas voltas: um membro com defeito não estraga a leitura dos seguintes.
        for (int volta = 0; volta < 2; ++volta) {
            for (std::size_t i = 0; i < std::size(casos); ++i) {
                SCOPED_TRACE(casos[i].caso);
                const std::error_code erro = zip->ler(listagem.membros[i], lido);
                EXPECT_EQ(erro, casos[i].esperado) << erro.message();
                // O único bruto que se lê descomprime no xml.
                EXPECT_TRUE(lido == (erro ? "" : casos[i].membro.bruto ? xml : casos[i].membro.dados));
            }
        }
    }
}

// Um .zip que não se abre: pelo sistema (erro dele) ou pelo formato (ProblemaZip).
TEST_F(ZipTeste, ArquivosQueNaoAbremComoZip) {
    const std::string bytes = gravar("bom.zip", {{.nome = "a.xml", .dados = texto_repetido(5000)}});
    const auto escrever = [&](const std::string& nome, const std::string& conteudo) {
        std::ofstream(pasta_ / nome, std::ios::binary) << conteudo;
    };
    escrever("truncado.zip", bytes.substr(0, bytes.size() - 30));
    escrever("metade.zip", bytes.substr(0, bytes.size() / 2));
    escrever("texto.zip", "não sou um zip");
    escrever("vazio.zip", "");
    fs::create_directories(pasta_ / "pasta.zip");
    const struct {
        const char* nome;
        std::error_code esperado;
    } casos[] = {
        {"truncado.zip", ProblemaZip::Ilegivel},
        {"metade.zip", ProblemaZip::Ilegivel},
        {"texto.zip", ProblemaZip::Ilegivel},
        {"vazio.zip", ProblemaZip::Ilegivel},
        {"falta.zip", std::make_error_code(std::errc::no_such_file_or_directory)},
        {"pasta.zip", std::make_error_code(std::errc::is_a_directory)},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        auto zip = ZipAberto::abrir(pasta_ / c.nome);
        ASSERT_FALSE(zip.has_value());
        EXPECT_EQ(zip.error(), c.esperado) << zip.error().message();
    }
}

// Membros que apontam para os mesmos bytes (a bomba que repete um núcleo por milhares de
// entradas do diretório central): a soma do comprimido passa do tamanho do arquivo.
TEST_F(ZipTeste, MembrosSobrepostos) {
    std::string bytes = gravar("a.zip", {{.nome = "grande.xml", .dados = teste::deflate_cru(texto_repetido(50'000)),
                                          .guardado = true},
                                         {.nome = "outro.xml", .dados = "x"}});
    // A segunda entrada do diretório central passa a descrever a primeira.
    const std::string assinatura = "PK\x01\x02";
    const std::size_t primeira = bytes.find(assinatura);
    const std::size_t segunda = bytes.find(assinatura, primeira + 1);
    ASSERT_NE(segunda, std::string::npos);
    std::memcpy(bytes.data() + segunda + 16, bytes.data() + primeira + 16, 12);  // CRC e tamanhos
    std::memcpy(bytes.data() + segunda + 42, bytes.data() + primeira + 42, 4);   // onde está o membro

    auto zip = ZipAberto::abrir(std::string_view(bytes));
    ASSERT_TRUE(zip.has_value());
    const ListagemZip listagem = zip->listar("xml");
    EXPECT_EQ(listagem.erro, ProblemaZip::Sobreposto);
    EXPECT_TRUE(listagem.membros.empty());
}

// O registro do fim conta os membros em 16 bits: um .zip de mais de 65 535 membros gravado
// sem o zip64 declara o resto da divisão (70 000 viram 4 464, 65 536 viram 0). O diretório
// central é lido até o registro do fim, e a diferença fica anotada. Aqui, três membros com a
// conta trocada no registro do fim.
TEST_F(ZipTeste, ContaDeMembrosDoRegistroDoFimNaoCortaALista) {
    const std::string bytes = gravar("a.zip", {{.nome = "a.xml", .dados = "1"},
                                               {.nome = "leia.txt", .dados = "2"},
                                               {.nome = "c.xml", .dados = "3"}});
    const std::size_t fim = bytes.rfind("PK\x05\x06");
    ASSERT_NE(fim, std::string::npos);
    for (const std::uint16_t declarados : {1, 2, 0, 0xFFFF, 3, 5}) {
        SCOPED_TRACE(declarados);
        std::string alterado = bytes;
        for (const std::size_t campo : {fim + 8, fim + 10}) {  // no disco e no total
            alterado[campo] = static_cast<char>(declarados & 0xFF);
            alterado[campo + 1] = static_cast<char>(declarados >> 8);
        }
        auto zip = ZipAberto::abrir(std::string_view(alterado));
        ASSERT_TRUE(zip.has_value()) << zip.error().message();
        const ListagemZip listagem = zip->listar("xml");
        EXPECT_FALSE(listagem.erro) << listagem.erro.message();
        EXPECT_EQ(nomes(listagem), (std::vector<std::string>{"a.xml", "c.xml"}));
        EXPECT_EQ(listagem.declarados, declarados);
        EXPECT_EQ(listagem.encontrados, 3u);
        std::string lido;
        EXPECT_FALSE(zip->ler(listagem.membros[1], lido));
        EXPECT_EQ(lido, "3");
    }
}

// Um membro não troca o caminho do .zip, nem quando o nome começa por "/".
TEST(CaminhoDoMembro, ZipSeparadorEMembro) {
#ifdef _WIN32
    EXPECT_EQ(caminho_do_membro("notas\\set.zip", "sub/a.xml").native(), L"notas\\set.zip\\sub\\a.xml");
    EXPECT_EQ(caminho_do_membro("set.zip", "/a.xml").native(), L"set.zip\\\\a.xml");
    EXPECT_EQ(caminho_do_membro("set.zip", "São.xml").native(), L"set.zip\\S\u00E3o.xml");
#else
    EXPECT_EQ(caminho_do_membro("notas/set.zip", "sub/a.xml").native(), "notas/set.zip/sub/a.xml");
    EXPECT_EQ(caminho_do_membro("set.zip", "/etc/a.xml").native(), "set.zip//etc/a.xml");
    EXPECT_EQ(caminho_do_membro("set.zip", "sub\\a.xml").native(), "set.zip/sub\\a.xml");
#endif
}

}  // namespace
}  // namespace conferix
