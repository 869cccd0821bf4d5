// Entradas hostis ao leitor da EFD: arquivos cortados, uma linha de 100 MB (recusada), o bloco binário
// da assinatura depois do 9999, NUL, UTF-8 inválido e substitutos UTF-16 isolados. Cada uma dá
// o erro ou o arquivo esperado, em tempo e memória proporcionais à entrada.
#include "efd/efd.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <string>

namespace conferix {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Arquivo mínimo com um C100 e o seu C190; `nome` é o NOME do 0000 e `meio` entra entre o
// C100 e o C190.
std::string efd(std::string_view nome = "EMPRESA TESTE LTDA", std::string_view meio = "") {
    std::string s = "|0000|017|0|01092026|30092026|";
    s += nome;
    s += "|12345678000195||SP|110042490114|3550308|||A|1|\n"
         "|C100|1|0||55|00|1|123||05092026|05092026|1000,00|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0|\n";
    s += meio;
    s += "|C190|000|5102|18,00|1000,00|1000,00|180,00|0|0|0|0||\n"
         "|9999|5|\n";
    return s;
}

std::string mensagem(const std::expected<ArquivoEfd, ErroEfd>& r) { return r ? "(leu)" : r.error().mensagem(); }

TEST(Hostis, ArquivoBaseLe) {
    auto r = ler_efd(efd());
    ASSERT_TRUE(r) << mensagem(r);
    ASSERT_EQ(r->c100.size(), 1u);
    EXPECT_EQ(r->c100[0].c190.size(), 1u);
    EXPECT_EQ(r->qtd_lin, 5u);
}

// Prefixos de todas as amostras, com passo: nenhum derruba o leitor, todo erro tem mensagem e
// um prefixo lido nunca tem mais documentos que o arquivo inteiro.
TEST(Hostis, PrefixosDasAmostrasComPasso) {
    const fs::path pasta{CONFERIX_AMOSTRAS};
    if (!fs::is_directory(pasta)) GTEST_SKIP() << "sem a pasta de amostras " << pasta.string();
    std::size_t arquivos = 0;
    for (const auto& entrada : fs::directory_iterator(pasta)) {
        if (entrada.path().extension() != ".txt") continue;
        SCOPED_TRACE(entrada.path().filename().string());
        std::ifstream f(entrada.path(), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(f), {});
        ++arquivos;
        const auto inteiro = ler_efd(bytes);
        const std::size_t passo = 1 + bytes.size() / 500;
        for (std::size_t n = 0; n < bytes.size(); n += passo) {
            auto r = ler_efd(std::string_view(bytes).substr(0, n));
            if (!r && r.error().mensagem().empty()) ADD_FAILURE() << "erro sem mensagem em " << n;
            if (r && inteiro && r->c100.size() > inteiro->c100.size())
                ADD_FAILURE() << "prefixo de " << n << " bytes com mais C100 que o arquivo";
        }
    }
    EXPECT_GT(arquivos, 0u);
}

// Anexa cópias de `pedaco` até somar `tamanho` bytes, em blocos de 1 MB (memória nova e
// milhões de anexos pequenos custam mais que a própria leitura).
void encher(std::string& s, std::string_view pedaco, std::size_t tamanho) {
    std::string bloco;
    while (bloco.size() < (1u << 20)) bloco += pedaco;
    const std::size_t alvo = s.size() + tamanho;
    while (s.size() + bloco.size() <= alvo) s += bloco;
}

// O arquivo base com uma linha enorme (`cabeca` e cópias de `pedaco`) entre o C100 e o C190,
// montado em `s`, que guarda a capacidade de uma montagem para a outra.
const std::string& com_linha_enorme(std::string& s, std::string_view cabeca, std::string_view pedaco) {
    constexpr std::size_t tamanho = 100u << 20;
    const std::string base = efd("EMPRESA TESTE LTDA", "@\n");
    const std::size_t meio = base.find("@\n");
    s.clear();
    s.reserve(base.size() + tamanho + 64);
    s.append(base, 0, meio);
    s += cabeca;
    encher(s, pedaco, tamanho);
    s.append(base, meio + 1);
    return s;
}

// Uma linha de 100 MB (um registro de milhões de campos, só de "|", um C100 enorme) passa
// do limite de uma linha da EFD: o erro diz qual é, sem ler o resto.
TEST(Hostis, LinhaDe100MB) {
    std::string texto;
    for (const auto& [cabeca, pedaco] : {std::pair{"|C170|", "1|abc|2,50|"}, std::pair{"", "|"},
                                          std::pair{"|C100|1|0||55|00|1|124||05092026|05092026|7,00", "|0"}}) {
        SCOPED_TRACE(cabeca);
        const auto r = ler_efd(com_linha_enorme(texto, cabeca, pedaco));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), (ErroEfd{erro_efd::LinhaLonga{3}}));
    }
}

// Arquivos assinados trazem, depois do 9999, o bloco da assinatura: um marcador e bytes
// binários quaisquer (quebras de linha, NUL, "|", bytes altos).
TEST(Hostis, BlocoBinarioDepoisDo9999) {
    std::string assinado = efd() + "SBRCAAEPDR";
    std::uint32_t x = 12345;
    for (int i = 0; i < 64 * 1024; ++i) {
        x = x * 1103515245u + 12345u;  // sequência fixa: o teste é sempre o mesmo
        assinado += static_cast<char>(x >> 24);
    }
    for (std::string_view marca : {"", "\xEF\xBB\xBF"}) {
        SCOPED_TRACE(marca.size());
        auto r = ler_efd(std::string(marca) + assinado);
        ASSERT_TRUE(r) << mensagem(r);
        ASSERT_EQ(r->c100.size(), 1u);
        EXPECT_EQ(r->c100[0].c190.size(), 1u);
        EXPECT_EQ(r->qtd_lin, 5u);
        EXPECT_TRUE(r->valores_invalidos.empty());
    }
}

TEST(Hostis, BytesNul) {
    // Dentro de um campo, o NUL é um caractere como outro.
    auto r = ler_efd(efd("EMPRE\0SA"s));
    ASSERT_TRUE(r) << mensagem(r);
    EXPECT_EQ(r->registro_0000.nome, "EMPRE\0SA"s);

    // Não é espaço: uma linha de NUL antes do 0000 é um registro.
    EXPECT_EQ(mensagem(ler_efd("\0\0\n"s + efd())), "primeira linha não é o registro 0000 (encontrado \"\\0\\0\")"s);
    // NUL no meio de um número é inválido.
    std::string c = efd();
    c.replace(c.find("|123|"), 5, "|1\0"s + "23|");
    EXPECT_EQ(mensagem(ler_efd(c)), "campo NUM_DOC inválido (\"1\\023\"): esperado inteiro"s);
}

TEST(Hostis, Utf8Invalido) {
    struct Caso {
        std::string_view bytes, marca, esperado;
    };
    const Caso casos[] = {
        // Sem marca, cada byte é um caractere Windows-1252: nada é inválido.
        {"\xC3\x28", "", "Ã("},
        {"\xED\xA0\x80", "", "í\xC2\xA0€"},
        // Com a marca UTF-8, cada subparte malformada vira um U+FFFD.
        {"\xC3\x28", "\xEF\xBB\xBF", "\uFFFD("},
        {"\xED\xA0\x80", "\xEF\xBB\xBF", "\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x9F\x98", "\xEF\xBB\xBF", "\uFFFD"},
        {"\xFF", "\xEF\xBB\xBF", "\uFFFD"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)) + (c.marca.empty() ? " sem marca" : " com marca"));
        auto r = ler_efd(std::string(c.marca) + efd("A" + std::string(c.bytes) + "B"));
        ASSERT_TRUE(r) << mensagem(r);
        EXPECT_EQ(r->registro_0000.nome, "A" + std::string(c.esperado) + "B");
    }
}

std::string utf16(std::u16string_view texto, bool little_endian) {
    std::string s = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : texto) {
        const char alto = static_cast<char>(u >> 8), baixo = static_cast<char>(u & 0xFF);
        s += little_endian ? std::string{baixo, alto} : std::string{alto, baixo};
    }
    return s;
}

TEST(Hostis, SubstitutosUtf16Isolados) {
    const std::string base = efd("@");
    const std::size_t arroba = base.find('@');
    const std::u16string antes(base.begin(), base.begin() + static_cast<std::ptrdiff_t>(arroba));
    const std::u16string depois(base.begin() + static_cast<std::ptrdiff_t>(arroba) + 1, base.end());
    for (bool le : {true, false}) {
        SCOPED_TRACE(le ? "LE" : "BE");
        for (std::u16string nome : {u"A\xD800" u"B", u"A\xDC00" u"B", u"\xD800\xD800"}) {
            auto r = ler_efd(utf16(antes + nome + depois, le));
            ASSERT_TRUE(r) << mensagem(r);
            EXPECT_EQ(r->registro_0000.nome, nome.size() == 3 ? "A\uFFFDB" : "\uFFFD\uFFFD");
        }
        // Par correto é um caractere; byte final sem par vira U+FFFD numa linha pulada.
        auto r = ler_efd(utf16(antes + u"\xD83D\xDE00" + depois, le) + "\x41");
        ASSERT_TRUE(r) << mensagem(r);
        EXPECT_EQ(r->registro_0000.nome, "\U0001F600");
        EXPECT_EQ(r->qtd_lin, 5u);
    }
}

}  // namespace
}  // namespace conferix
