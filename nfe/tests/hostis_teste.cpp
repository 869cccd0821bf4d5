// Entradas hostis ao leitor de NF-e: arquivos cortados, aninhamento e textos enormes, milhões
// de atributos, entidades declaradas, NUL, UTF-8 inválido e substitutos UTF-16 isolados. Cada
// uma dá o erro ou o documento esperado, em tempo e memória proporcionais à entrada.
#include "nfe/ler_nfe.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace conferix {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view chave = "35260900000000000000550010000000011123456788";

// NF-e mínima válida, com pontos de inserção: atributos de <infNFe> antes do Id, o conteúdo
// de natOp, marcações extras dentro de <emit> e um DOCTYPE antes da raiz.
class Partes {
public:
    Partes& atributos(std::string s) { return definir(attrs_inf_, std::move(s)); }
    Partes& natop(std::string s) { return definir(natop_, std::move(s)); }
    Partes& emit(std::string s) { return definir(emit_extra_, std::move(s)); }
    Partes& doctype(std::string s) { return definir(doctype_, std::move(s)); }

    std::string texto() const {
        std::string s;
        s.reserve(attrs_inf_.size() + natop_.size() + emit_extra_.size() + doctype_.size() + 2048);
        s += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
        s += doctype_;
        s += "<NFe><infNFe versao=\"4.00\"";
        s += attrs_inf_;
        s += " Id=\"NFe";
        s += chave;
        s += "\"><ide><cUF>35</cUF><natOp>";
        s += natop_;
        s += "</natOp><mod>55</mod><serie>1</serie><nNF>1</nNF><dhEmi>2026-09-15T10:00:00-03:00</dhEmi>"
             "<tpNF>1</tpNF><idDest>1</idDest><tpEmis>1</tpEmis><tpAmb>1</tpAmb><finNFe>1</finNFe></ide>"
             "<emit><CNPJ>11222333000181</CNPJ>";
        s += emit_extra_;
        s += "</emit><det nItem=\"1\"><prod><cProd>P1</cProd><NCM>96081000</NCM><CFOP>5102</CFOP>"
             "<vProd>10.00</vProd></prod></det><total><ICMSTot><vProd>10.00</vProd><vICMS>0</vICMS>"
             "<vNF>10.00</vNF></ICMSTot></total></infNFe></NFe>\n";
        return s;
    }

private:
    Partes& definir(std::string& campo, std::string s) {
        campo = std::move(s);
        return *this;
    }
    std::string attrs_inf_, natop_ = "Venda", emit_extra_, doctype_;
};

std::string mensagem(const std::expected<NFe, ErroNfe>& r) { return r ? "(leu)" : r.error().mensagem(); }

bool comeca_com(const std::string& texto, std::string_view inicio) { return texto.starts_with(inicio); }

std::string repetir(std::string_view pedaco, std::size_t vezes) {
    std::string s;
    s.reserve(pedaco.size() * vezes);
    for (std::size_t i = 0; i < vezes; ++i) s += pedaco;
    return s;
}

TEST(Hostis, DocumentoBaseLe) {
    auto r = ler_nfe(Partes().texto());
    ASSERT_TRUE(r) << mensagem(r);
    EXPECT_EQ(r->chave.como_str(), chave);
}

// Prefixos de todas as amostras, com passo: nenhum derruba o leitor e, numa amostra que lê,
// nenhum prefixo que corte antes do fim do elemento raiz é lido como documento.
TEST(Hostis, PrefixosDasAmostrasComPasso) {
    const fs::path pasta{CONFERIX_AMOSTRAS};
    if (!fs::is_directory(pasta)) GTEST_SKIP() << "sem a pasta de amostras " << pasta.string();
    std::size_t arquivos = 0;
    for (const auto& entrada : fs::directory_iterator(pasta)) {
        if (entrada.path().extension() != ".xml") continue;
        SCOPED_TRACE(entrada.path().filename().string());
        std::ifstream f(entrada.path(), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(f), {});
        ++arquivos;
        const bool le = ler_nfe(bytes).has_value();
        const std::size_t fim_raiz = bytes.find_last_of('>');
        const std::size_t passo = 1 + bytes.size() / 300;
        for (std::size_t n = 0; n < bytes.size(); n += passo) {
            auto r = ler_nfe(std::string_view(bytes).substr(0, n));
            if (r && le && n <= fim_raiz) ADD_FAILURE() << "prefixo de " << n << " bytes foi lido";
            if (!r && r.error().mensagem().empty()) ADD_FAILURE() << "erro sem mensagem em " << n;
        }
    }
    EXPECT_GT(arquivos, 0u);
}

TEST(Hostis, AninhamentoDeUmMilhaoDeNiveis) {
    constexpr std::size_t niveis = 1'000'000;
    const std::string abre = repetir("<x>", niveis), fecha = repetir("</x>", niveis);

    // Fechado dentro de <emit>: elementos desconhecidos, o documento lê.
    auto r = ler_nfe(Partes().emit(abre + fecha).texto());
    ASSERT_TRUE(r) << mensagem(r);
    EXPECT_EQ(r->emitente.documento.valor, "11222333000181");

    // Dentro da assinatura, pulada sem recursão.
    r = ler_nfe(Partes().emit("<Signature>" + abre + "<CNPJ>1</CNPJ>" + fecha + "</Signature>").texto());
    ASSERT_TRUE(r) << mensagem(r);
    EXPECT_EQ(r->emitente.documento.valor, "11222333000181");

    // Sem fechar: o mais interno aberto aparece na mensagem.
    EXPECT_EQ(mensagem(ler_nfe("<NFe>" + abre)), "XML incompleto: terminou dentro de <x>");
}

TEST(Hostis, TextoDe200MB) {
    // ASCII, multibyte e entidade; o documento é montado em blocos e uma vez só (memória nova
    // e milhões de anexos pequenos custam mais que a própria leitura).
    const std::string pedaco = "Ação do produto &amp; 12345 ";
    std::string bloco;
    while (bloco.size() < (1u << 20)) bloco += pedaco;
    const std::string base = Partes().emit("<xFant>@</xFant>").texto();
    const std::size_t arroba = base.find('@');
    std::string xml;
    xml.reserve(base.size() + 200 * bloco.size());
    xml.append(base, 0, arroba);
    for (int i = 0; i < 200; ++i) xml += bloco;
    xml.append(base, arroba + 1);

    // Num elemento não lido: só verificado, o documento lê.
    auto r = ler_nfe(xml);
    ASSERT_TRUE(r) << mensagem(r);
    EXPECT_EQ(r->ide.nat_op, "Venda");

    // Um byte ruim no fim do texto enorme ainda é achado.
    xml[xml.find("</xFant>") - 1] = '\xFF';
    EXPECT_PRED2(comeca_com, mensagem(ler_nfe(xml)), "XML inválido: sequência UTF-8 inválida (linha 2, ");
    xml = {};

    // Num campo lido, o texto vem inteiro, com as entidades desfeitas e aparado.
    std::string grande;
    for (int i = 0; i < 100'000; ++i) grande += pedaco;
    r = ler_nfe(Partes().natop(grande).texto());
    ASSERT_TRUE(r) << mensagem(r);
    EXPECT_EQ(r->ide.nat_op.size(), 100'000 * (pedaco.size() - 4) - 1);
    EXPECT_TRUE(r->ide.nat_op.starts_with("Ação do produto & 12345 Ação"));
}

TEST(Hostis, UmMilhaoDeAtributos) {
    constexpr std::size_t quantos = 1'000'000;
    std::string attrs;
    attrs.reserve(quantos * 16);
    for (std::size_t i = 0; i < quantos; ++i) {  // a0="" a1="" ...: sem temporários, que custam sob ASan
        char numero[24];
        const auto fim = std::to_chars(numero, numero + sizeof numero, i).ptr;
        attrs += " a";
        attrs.append(numero, fim);
        attrs += "=\"\"";
    }

    // Em <infNFe>, antes do Id: todos são percorridos e conferidos contra repetição.
    auto r = ler_nfe(Partes().atributos(attrs).texto());
    ASSERT_TRUE(r) << mensagem(r);
    EXPECT_EQ(r->chave.como_str(), chave);

    // A repetição é achada antes e depois de o leitor passar a guardar os nomes num conjunto.
    for (int antes : {14, 15, 16, 17, 1000}) {
        SCOPED_TRACE(antes);
        std::string attrs_b;
        for (int i = 0; i < antes; ++i) attrs_b += " b" + std::to_string(i) + "=\"\"";
        EXPECT_TRUE(ler_nfe(Partes().atributos(attrs_b).texto()));
        for (std::string_view repetido : {"b0", "b13"}) {
            EXPECT_PRED2(comeca_com,
                         mensagem(ler_nfe(Partes().atributos(attrs_b + " " + std::string(repetido) + "=\"x\"").texto())),
                         "atributo XML inválido: atributo " + std::string(repetido) + " repetido (linha 2, ");
        }
    }

    // Num elemento cujos atributos não são lidos: só a marca é percorrida.
    r = ler_nfe(Partes().emit("<xFant" + attrs + "/>").texto());
    ASSERT_TRUE(r) << mensagem(r);
}

TEST(Hostis, EntidadesDeclaradasNuncaSaoExpandidas) {
    // As dez entidades encaixadas que se expandiriam a 10^9 cópias.
    std::string doctype = "<!DOCTYPE NFe [<!ENTITY lol \"lol\">";
    for (int i = 1; i <= 9; ++i) {
        std::string anterior = i == 1 ? "lol" : "lol" + std::to_string(i - 1);
        doctype += "<!ENTITY lol" + std::to_string(i) + " \"" + repetir("&" + anterior + ";", 10) + "\">";
    }
    doctype += "<!ENTITY externa SYSTEM \"file:///etc/passwd\">]>\n";

    auto r = ler_nfe(Partes().doctype(doctype).texto());
    ASSERT_TRUE(r) << mensagem(r);  // declarar não muda nada

    struct Caso {
        std::string_view onde;
        Partes partes;
        std::string_view inicio;
    };
    const Caso casos[] = {
        {"campo lido", Partes().natop("&lol9;").doctype(doctype), "XML inválido: entidade desconhecida &lol9; (linha "},
        {"texto não lido", Partes().emit("<xFant>&lol9;</xFant>").doctype(doctype),
         "XML inválido: entidade desconhecida &lol9; (linha "},
        {"entidade externa", Partes().natop("&externa;").doctype(doctype),
         "XML inválido: entidade desconhecida &externa; (linha "},
        // O primeiro Id é o que vale: o valor dele falha ao ser desfeito.
        {"atributo Id", Partes().atributos(" Id=\"&lol9;\"").doctype(doctype),
         "XML inválido: entidade desconhecida &lol9; (linha "},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.onde);
        EXPECT_PRED2(comeca_com, mensagem(ler_nfe(c.partes.texto())), c.inicio);
    }
}

TEST(Hostis, BytesNul) {
    using namespace std::string_literals;
    // No texto de um campo o NUL é um caractere como outro: fica no valor.
    auto r = ler_nfe(Partes().natop("Ven\0da"s).texto());
    ASSERT_TRUE(r) << mensagem(r);
    EXPECT_EQ(r->ide.nat_op, "Ven\0da"s);

    // Fora do elemento raiz, texto é ignorado.
    r = ler_nfe("\0\0"s + Partes().texto());
    ASSERT_TRUE(r) << mensagem(r);

    // Num nome de elemento, é marcação malformada.
    EXPECT_PRED2(comeca_com, mensagem(ler_nfe(Partes().emit("<xNo\0me/>"s).texto())),
                 "XML inválido: caractere inesperado no nome do elemento <xNo> (linha 2, ");
    // Um arquivo só de NUL não tem elemento algum.
    EXPECT_EQ(mensagem(ler_nfe(std::string(4096, '\0'))), "não é um XML de NF-e: nenhum elemento XML");
}

TEST(Hostis, Utf8Invalido) {
    struct Caso {
        std::string_view onde;
        Partes partes;
        std::string_view inicio;
    };
    const Caso casos[] = {
        {"campo lido", Partes().natop("Ven\xC3(da"), "XML inválido: sequência UTF-8 inválida (linha "},
        {"texto não lido", Partes().emit("<xFant>\xED\xA0\x80</xFant>"), "XML inválido: sequência UTF-8 inválida"},
        {"sobrelongo", Partes().natop("\xC0\xAF"), "XML inválido: sequência UTF-8 inválida"},
        {"truncado no fim do texto", Partes().natop("\xF0\x9F\x98"), "XML inválido: sequência UTF-8 inválida"},
        {"valor de atributo lido", Partes().atributos(" Id=\"NFe\xFF\""), "XML inválido: sequência UTF-8 inválida"},
        {"num comentário", Partes().emit("<!-- \xFF\xFE -->"), "(leu)"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.onde);
        EXPECT_PRED2(comeca_com, mensagem(ler_nfe(c.partes.texto())), c.inicio);
    }
    // No nome da raiz, a mensagem troca os bytes ruins por U+FFFD.
    EXPECT_EQ(mensagem(ler_nfe("<N\xFF\xC3/>")), "elemento raiz inesperado: N\uFFFD\uFFFD (esperado nfeProc, procNFe ou NFe)");
}

std::string para_utf16le(std::u16string_view texto) {
    std::string s = "\xFF\xFE";
    for (char16_t u : texto) {
        s += static_cast<char>(u & 0xFF);
        s += static_cast<char>(u >> 8);
    }
    return s;
}

std::u16string de_ascii(std::string_view s) { return std::u16string(s.begin(), s.end()); }

TEST(Hostis, SubstitutosUtf16Isolados) {
    const std::string base = Partes().natop("@").texto();
    const std::size_t arroba = base.find('@');
    auto com_natop = [&](std::u16string natop) {
        return para_utf16le(de_ascii(base.substr(0, arroba)) + natop + de_ascii(base.substr(arroba + 1)));
    };
    // Na conversão do documento UTF-16 a unidade sem par vira U+FFFD; o documento lê.
    for (std::u16string natop : {u"A\xD800" u"B", u"A\xDC00" u"B", u"A\xDBFF"}) {
        auto r = ler_nfe(com_natop(natop));
        ASSERT_TRUE(r) << mensagem(r);
        EXPECT_EQ(r->ide.nat_op, natop.size() == 3 ? "A\uFFFDB" : "A\uFFFD");
    }
    // Par correto continua um só caractere.
    auto r = ler_nfe(com_natop(u"\xD83D\xDE00"));
    ASSERT_TRUE(r) << mensagem(r);
    EXPECT_EQ(r->ide.nat_op, "\U0001F600");
    // Referência de caractere a um substituto é erro, em qualquer codificação.
    EXPECT_PRED2(comeca_com, mensagem(ler_nfe(Partes().natop("&#xD800;").texto())),
                 "XML inválido: referência a caractere inválido &#xD800; (linha 2, ");
}

}  // namespace
}  // namespace conferix
