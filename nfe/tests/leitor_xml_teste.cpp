// Leitor XML de puxar: eventos, fechamentos conferidos, atributos, entidades, codificações.
#include "nfe/leitor_xml.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace conferix {
namespace {

// Uma linha por evento que `passo()` dá: "nome_evento nome [conteudo]"; erro vira "ERRO descricao".
template <class Passo>
std::string roteiro_de(const LeitorXml& leitor, Passo&& passo) {
    // An error ends the script on the spot, without a line break after it, so an expected value
    // that stops in "ERRO ..." has no final newline, while a complete reading ends in "fim\n".
    std::string saida;
    while (true) {
        auto e = passo();
        if (!e) return saida + "ERRO " + e.error().descricao;
        saida += std::string(nome_evento(*e));
        // Name and content are printed only when they are not empty. The brackets keep blank text
        // visible: a lone line break shows up as "texto [\n]".
        if (!leitor.nome().empty()) saida += " " + std::string(leitor.nome());
        if (!leitor.conteudo().empty()) saida += " [" + std::string(leitor.conteudo()) + "]";
        saida += "\n";
        if (*e == EventoXml::Fim) return saida;
    }
}

std::string roteiro(std::string_view xml) {
    // The lambda advances the same reader whose nome() and conteudo() roteiro_de inspects, so each
    // line describes the event just delivered.
    LeitorXml leitor(xml);
    return roteiro_de(leitor, [&] { return leitor.proximo(); });
}

// Primeiro erro do leitor ao percorrer o documento inteiro (vazio se não houver).
std::string primeiro_erro(std::string_view xml) {
    // Only what proximo() itself reports is seen here. Content is neither decoded nor are
    // attributes walked, so a malformed byte inside a text can still give an empty result.
    LeitorXml leitor(xml);
    while (true) {
        auto e = leitor.proximo();
        if (!e) return e.error().descricao;
        if (*e == EventoXml::Fim) return "";
    }
}

// Lê até o primeiro texto e devolve-o decodificado, ou a descrição do erro.
std::string texto_decodificado(std::string_view xml) {
    LeitorXml leitor(xml);
    std::string destino;
    while (true) {
        auto e = leitor.proximo();
        if (!e) return "ERRO " + e.error().descricao;
        if (*e == EventoXml::Fim) return "SEM TEXTO";
        // Text at depth 0 is skipped, such as a blank before the XML declaration. CDATA does not
        // count either, so a document with nothing but CDATA gives "SEM TEXTO".
        if (*e != EventoXml::Texto || leitor.profundidade() == 0) continue;
        auto d = leitor.decodificar(leitor.conteudo(), destino);
        if (!d) return "ERRO " + d.error().descricao;
        return destino;
    }
}

TEST(LeitorXml, EntregaCadaTipoDeEvento) {
    // The DOCTYPE carries ']' and '>' inside a quoted value, a comment and an instruction. None of
    // them may close the internal subset: ending it at the first "]>" would turn the rest into
    // stray events.
    const std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE r SYSTEM \"r.dtd\" [<!ENTITY e \"a>]b\"> <!-- ] > --> <?pi ]>?>]>"
        "<!-- nota -- livre -->"
        "<?estilo tipo=\"x\"?>"
        "<r a=\"1\">  um &amp; dois \n<![CDATA[<natOp>]]><v/></r>";
    // Content comes out raw: "&amp;" stays as five bytes and the blanks around "um" remain. The
    // CDATA piece is a separate event, so "<natOp>" in it is data and opens no element.
    EXPECT_EQ(roteiro(xml),
              "declaração [ version=\"1.0\"]\n"
              "texto [\n]\n"
              "DOCTYPE [ r SYSTEM \"r.dtd\" [<!ENTITY e \"a>]b\"> <!-- ] > --> <?pi ]>?>]]\n"
              "comentário [ nota -- livre ]\n"
              "instrução de processamento estilo [ tipo=\"x\"]\n"
              "abertura r\n"
              "texto [  um &amp; dois \n]\n"
              "CDATA [<natOp>]\n"
              "elemento vazio v\n"
              "fechamento r\n"
              "fim\n");
}

// Em cada texto ou CDATA, os dados de caractere dali em diante; os demais eventos como vêm.
std::string roteiro_de_dados(std::string_view xml) {
    // dados_de_caractere() swallows more than the current event, so this loop sees only the marks
    // that stop a run of data. Those print by event kind alone, while the runs go in brackets.
    LeitorXml leitor(xml);
    std::string saida, destino;
    while (true) {
        auto e = leitor.proximo();
        if (!e) return saida + "ERRO " + e.error().descricao;
        if (*e == EventoXml::Fim) return saida + "fim";
        if (*e != EventoXml::Texto && *e != EventoXml::Cdata) {
            saida += std::string(nome_evento(*e)) + " ";
            continue;
        }
        // The call needs the kind of the event just read, since "&amp;" must be decoded in a text
        // but stay literal in CDATA. On return the reader stands before the mark that ended the
        // run, which the next proximo() delivers.
        auto d = leitor.dados_de_caractere(*e, destino);
        if (!d) return saida + "ERRO " + d.error().descricao;
        saida += "[" + std::string(*d) + "] ";
    }
}

TEST(LeitorXml, DadosDeCaractereAteAMarcaDeElemento) {
    // Traced: "1", the comment dropped, "2", the CDATA "3&amp;" kept as written, the instruction
    // dropped, and "4&lt;" decoded to "4<" give "123&amp;4<". A DOCTYPE does end a run, which is
    // why 5 and 6 come out apart.
    EXPECT_EQ(roteiro_de_dados("<a>1<!--x-->2<![CDATA[3&amp;]]><?p q?>4&lt;<b/>5<!DOCTYPE d>6</a>"),
              "abertura [123&amp;4<] elemento vazio [5] DOCTYPE [6] fechamento fim");
    // Looking past the comment finds no more data, and the value is still just "x", with no empty
    // second piece.
    EXPECT_EQ(roteiro_de_dados("<a><![CDATA[x]]><!-- y --></a>"), "abertura [x] fechamento fim");
    // The error met while looking for more data wins over the "1" already gathered, which is not
    // returned. The comment starts after the four bytes "<a>1", hence column 5.
    EXPECT_EQ(roteiro_de_dados("<a>1<!-- y </a>"), "abertura ERRO comentário não terminado (linha 1, coluna 5)");

    // Um pedaço só, sem nada a decodificar: a vista é a do próprio documento.
    const std::string xml = "<a> 12.50 </a>";
    // The view obtained below points into this string, so it has to outlive both the reader and
    // the view.
    LeitorXml leitor(xml);
    std::string destino;
    ASSERT_TRUE(leitor.proximo());
    auto texto = leitor.proximo();
    ASSERT_TRUE(texto);
    auto d = leitor.dados_de_caractere(*texto, destino);
    ASSERT_TRUE(d);
    // "<a>" takes three bytes, so the pointer must be exactly three past the start. Equal text at
    // another address would mean that a copy had been made.
    EXPECT_EQ(d->data(), xml.data() + 3);
    EXPECT_EQ(*d, " 12.50 ");
}

// Filtro de teste: dispensa aberturas e fechamentos de nomes com 'x', consome os com 'c'
// (pulando lá dentro os 's'), pula os com 'p', entrega os textos dos elementos com 'v' e só
// verifica os demais; fora da raiz, nem verifica.
struct FiltroDeTeste {
    // The filter asks the reader for its open elements when a text turns up, because texto()
    // receives only the depth.
    const LeitorXml* leitor;
    std::string_view sem_verificar = "s";
    bool dispensado(std::string_view nome) const { return nome.starts_with('x'); }
    // The choice rests on the first letter alone and the depth is ignored. Seguir suppresses the
    // event but still walks the content, whereas Consumir and Pular deal with the element up to
    // its closing mark.
    InteresseAbertura abertura(std::string_view nome, std::size_t) const {
        if (nome.starts_with('c')) return InteresseAbertura::Consumir;
        if (nome.starts_with('p')) return InteresseAbertura::Pular;
        return dispensado(nome) ? InteresseAbertura::Seguir : InteresseAbertura::Entregar;
    }
    InteresseTexto texto(std::size_t profundidade) const {
        // This check has to come first: at depth 0 there is no open element, so abertos().back()
        // would have nothing to return.
        if (profundidade == 0) return InteresseTexto::Ignorar;
        return leitor->abertos().back().starts_with('v') ? InteresseTexto::Entregar : InteresseTexto::Verificar;
    }
    // True means that the closing mark is delivered. It uses the same predicate as abertura(), so
    // a plain element loses both marks or keeps both.
    bool fechamento(std::string_view nome, std::size_t) const { return !dispensado(nome); }
};

std::string roteiro_filtrado(std::string_view xml) {
    LeitorXml leitor(xml);
    // The filter keeps a pointer to this reader, so the reader is declared first and both live
    // until the script is finished.
    FiltroDeTeste filtro{&leitor};
    return roteiro_de(leitor, [&] { return leitor.proximo_filtrado(filtro); });
}

TEST(LeitorXml, ProximoFiltradoDispensaOQueOFiltroNaoQuer) {
    // Com atributo ou vazio, a marca vem pelo caminho completo e sai sem passar pelo filtro.
    EXPECT_EQ(roteiro_filtrado("<r><x>&amp;1</x><v>2</v><x a='1'>3</x><x/></r>\xFF\xFF"),
              "abertura r\n"
              "abertura v\ntexto [2]\nfechamento v\n"
              "abertura x\n"
              "elemento vazio x\n"
              "fechamento r\n"
              "fim\n");
    // O texto só verificado dá o erro de verificar_conteudo(); o entregue não é verificado.
    EXPECT_EQ(roteiro_filtrado("<r><x>ok \xFF</x></r>"),
              "abertura r\nERRO sequência UTF-8 inválida (linha 1, coluna 10)");
    // "<r><x>" is six characters long, so the reference sits at column 7. The opening of x was
    // dispensed with, which is why the error comes straight after r.
    EXPECT_EQ(roteiro_filtrado("<r><x>&bad;</x></r>"), "abertura r\nERRO entidade desconhecida &bad; (linha 1, coluna 7)");
    // The same reference inside a 'v' element passes as raw text. Whoever receives a delivered
    // text gets the error only on decoding it.
    EXPECT_EQ(roteiro_filtrado("<r><v>&bad;</v></r>"),
              "abertura r\nabertura v\ntexto [&bad;]\nfechamento v\nfechamento r\nfim\n");
    // Consumido: textos verificados, sem eventos, e o 's' lá dentro pulado; pulado: nada
    // verificado. O fim da entrada dentro do consumido não é erro; dentro do pulado, é.
    EXPECT_EQ(roteiro_filtrado("<r><c><v>1</v><s>&bad;</s></c><p>&bad;\xFF<v>2</v></p><v>3</v></r>"),
              "abertura r\nabertura v\ntexto [3]\nfechamento v\nfechamento r\nfim\n");
    // Consuming an element hides its events but not its errors: the text in v is still verified.
    // The reference follows the nine characters of "<r><c><v>".
    EXPECT_EQ(roteiro_filtrado("<r><c><v>&bad;</v></c></r>"),
              "abertura r\nERRO entidade desconhecida &bad; (linha 1, coluna 10)");
    EXPECT_EQ(roteiro_filtrado("<r><c><x>"), "abertura r\nfim\n");
    // The error names p, the element being skipped, and not x, the innermost one open. Column 10
    // is one past the last of the nine bytes.
    EXPECT_EQ(roteiro_filtrado("<r><p><x>"), "abertura r\nERRO fim da entrada dentro de <p> (linha 1, coluna 10)");
    // Um fechamento que não é o do elemento aberto dá o erro de sempre.
    EXPECT_EQ(roteiro_filtrado("<r><x></y></r>"),
              "abertura r\nERRO marca de fechamento </y> não corresponde a <x> (linha 1, coluna 7)");
}

// O mesmo filtro, ficando com os textos que lhe chegam como vista, menos os que começam com 'n'.
struct FiltroQueToma : FiltroDeTeste {
    // Belongs to the caller and records each text offered, including those that are then refused.
    std::string* tomados;
    bool tomar_texto(std::string_view t) {
        *tomados += "[" + std::string(t) + "]";
        // True keeps the text, so no event comes out. False hands it back as an ordinary event, so
        // "n2" appears both in the record and in the script.
        return !t.starts_with('n');
    }
};

TEST(LeitorXml, ProximoFiltradoDaAoFiltroOTextoQueSairiaComoVista) {
    struct Caso {
        std::string_view xml, tomados, roteiro;
    };
    // In "1<!--x-->2" the 1 is followed by a comment, so more data may come and it goes out as an
    // event. The 2 stands right before a closing mark, is therefore whole, and is offered to the
    // filter.
    const Caso casos[] = {
        {"<r><v> 1 </v><v>n2</v></r>", "[ 1 ][n2]",
         "abertura r\nabertura v\nfechamento v\nabertura v\ntexto [n2]\nfechamento v\nfechamento r\nfim\n"},
        // Com algo a desfazer ou validar, ou com os dados continuando depois de um comentário,
        // CDATA ou instrução, o texto sai como evento, sem passar pelo filtro.
        {"<r><v>a&amp;b</v><v>\xC3\xA7</v></r>", "",
         "abertura r\nabertura v\ntexto [a&amp;b]\nfechamento v\nabertura v\ntexto [\xC3\xA7]\nfechamento v\n"
         "fechamento r\nfim\n"},
        {"<r><v>1<!--x-->2</v><v>3<?p?></v><v>4<![CDATA[5]]></v></r>", "[2]",
         "abertura r\nabertura v\ntexto [1]\ncomentário [x]\nfechamento v\nabertura v\ntexto [3]\n"
         "instrução de processamento p\nfechamento v\nabertura v\ntexto [4]\nCDATA [5]\nfechamento v\n"
         "fechamento r\nfim\n"},
        // O texto no fim da entrada, sem marca depois.
        {"<r><v>78", "[78]", "abertura r\nabertura v\nfim\n"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.xml);
        LeitorXml leitor(c.xml);
        std::string tomados;
        // The inner braces initialise the FiltroDeTeste base, giving it the reader and leaving
        // sem_verificar at its default. The second value is the pointer to the record.
        FiltroQueToma filtro{{&leitor}, &tomados};
        // This reading fills the record, so it must run before the comparison of tomados below.
        EXPECT_EQ(roteiro_de(leitor, [&] { return leitor.proximo_filtrado(filtro); }), c.roteiro);
        EXPECT_EQ(tomados, c.tomados);
    }
}

TEST(LeitorXml, TextoForaDaRaizNaoEErro) {
    // Blank or not, such text arrives as an event at depth 0, and the caller decides whether to
    // ignore it. The last piece ends with the input, with no mark after it.
    EXPECT_EQ(roteiro(" antes <r/> depois"),
              "texto [ antes ]\nelemento vazio r\ntexto [ depois]\nfim\n");
}

TEST(LeitorXml, FimComElementosAbertosNaoEErroDoLeitor) {
    LeitorXml leitor("<a><b>");
    ASSERT_TRUE(leitor.proximo());
    ASSERT_TRUE(leitor.proximo());
    auto fim = leitor.proximo();
    ASSERT_TRUE(fim);
    EXPECT_EQ(*fim, EventoXml::Fim);
    // Reaching Fim does not mean that the document is complete: a caller that needs this must look
    // at the depth, here 2 for a and b. The innermost element is at the back of abertos().
    ASSERT_EQ(leitor.profundidade(), 2u);
    EXPECT_EQ(leitor.abertos().back(), "b");
}

TEST(LeitorXml, ErrosDeSintaxeComLugar) {
    struct Caso {
        std::string_view xml;
        std::string_view descricao;
    };
    // Places point at the start of the offending piece: an unclosed quote is reported at the
    // opening quote, column 6 in the fifth case. Columns count characters and not bytes: in
    // "<a>ç<" the two-byte ç is column 4 and the '<' is column 5.
    const Caso casos[] = {
        {"<a>\n\n    </b>", "marca de fechamento </b> não corresponde a <a> (linha 3, coluna 5)"},
        {"<a></a></a>", "marca de fechamento </a> sem elemento aberto (linha 1, coluna 8)"},
        {"</a>", "marca de fechamento </a> sem elemento aberto (linha 1, coluna 1)"},
        {"<a>\n  <b", "marca <b> não terminada (linha 2, coluna 3)"},
        {"<a x=\"1>", "valor de atributo sem aspas de fechamento na marca <a> (linha 1, coluna 6)"},
        {"<a <b>", "'<' dentro da marca <a> (linha 1, coluna 4)"},
        {"<a></a", "marca de fechamento </a> não terminada (linha 1, coluna 4)"},
        {"<a></a b>", "marca de fechamento malformada (linha 1, coluna 4)"},
        {"<a><!-- sem fim", "comentário não terminado (linha 1, coluna 4)"},
        {"<a><![CDATA[ sem fim", "seção CDATA não terminada (linha 1, coluna 4)"},
        {"<?pi sem fim", "instrução de processamento não terminada (linha 1, coluna 1)"},
        {"<!DOCTYPE a [ <!ENTITY x \"y\"> ", "DOCTYPE não terminado (linha 1, coluna 1)"},
        {"<!ELEMENT a>", "marcação desconhecida depois de '<!' (linha 1, coluna 1)"},
        {"<a>ç<", "marcação não terminada (linha 1, coluna 5)"},
        {"< a/>", "nome de elemento inválido depois de '<' (linha 1, coluna 2)"},
        {"<a=b/>", "caractere inesperado no nome do elemento <a> (linha 1, coluna 3)"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(primeiro_erro(c.xml), c.descricao);
    }
}

TEST(LeitorXml, ErroFicaRegistrado) {
    LeitorXml leitor("</x><a/>");
    auto primeiro = leitor.proximo();
    ASSERT_FALSE(primeiro);
    // A valid "<a/>" follows the bad mark, yet the reader does not resume there. Going on after an
    // error repeats it, so a loop that ignores errors and waits for Fim would not end.
    auto segundo = leitor.proximo();
    ASSERT_FALSE(segundo);
    EXPECT_EQ(segundo.error(), primeiro.error());
    // The offset counts bytes from zero, unlike the line and column in the description, which
    // start at 1.
    EXPECT_EQ(primeiro.error().deslocamento, 0u);
}

// Todos os atributos de uma marca, ou a descrição do primeiro erro.
std::string listar_atributos(std::string_view xml) {
    // Only the first event is read, so the element has to be the first thing in the input.
    LeitorXml leitor(xml);
    auto e = leitor.proximo();
    if (!e) return "ERRO " + e.error().descricao;
    std::string saida;
    // Taken after the event, since it walks the attributes of the mark the reader has just
    // delivered.
    AtributosXml atributos = leitor.atributos();
    while (true) {
        // Three outcomes are told apart: an error, an empty result once the attributes are over,
        // and an attribute. The ones before an error are still listed, as in "x=[1] ERRO ...",
        // because checking goes along with the walk.
        auto a = atributos.proximo();
        if (!a) return saida + "ERRO " + a.error().descricao;
        if (!*a) return saida;
        saida += std::string((*a)->nome) + "=[" + std::string((*a)->valor) + "] ";
    }
}

TEST(LeitorXml, AtributosEmOrdemComErros) {
    struct Caso {
        std::string_view xml;
        std::string_view esperado;
    };
    // A '>' inside quotes does not end the mark, and values are listed undecoded, so "&lt;>" stays
    // as it is. A repeated name is reported at its second occurrence: in the third case it follows
    // nine characters, hence column 10.
    const Caso casos[] = {
        {"<a/>", ""},
        {"<a x='1' y = \"&lt;>\"\n z=\"\"/>", "x=[1] y=[&lt;>] z=[] "},
        {"<a x=\"1\" x=\"2\">", "x=[1] ERRO atributo x repetido (linha 1, coluna 10)"},
        {"<a x=\"1\" y=\"2\" x=\"3\">", "x=[1] y=[2] ERRO atributo x repetido (linha 1, coluna 16)"},
        {"<a x=\"1\"y=\"2\">", "x=[1] ERRO falta espaço antes do atributo (linha 1, coluna 9)"},
        {"<a x=1 y=\"2\">", "ERRO valor do atributo x sem aspas (linha 1, coluna 4)"},
        {"<a x y=\"2\">", "ERRO atributo x sem valor (linha 1, coluna 4)"},
        {"<a x=\"1\" 9=\"2\">", "x=[1] ERRO nome de atributo inválido (linha 1, coluna 10)"},
        {"<a/b>", "ERRO falta espaço antes do atributo (linha 1, coluna 3)"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(listar_atributos(c.xml), c.esperado);
    }
}

TEST(LeitorXml, DecodificaEntidadesEReferencias) {
    struct Caso {
        std::string_view texto;
        std::string_view esperado;
    };
    // The accepted numbers include the edges of the allowed ranges: D7FF and E000 on either side
    // of the surrogates, and 10FFFF, the last code point. The twenty-digit number does not fit in
    // 64 bits and must be refused rather than wrap round to some valid character. A missing or
    // wrong digit is "malformada", a well-formed but forbidden number is "inválido".
    const Caso casos[] = {
        {"  sem nada  ", "  sem nada  "},
        {"&lt;&gt;&amp;&apos;&quot;", "<>&'\""},
        {"Venda &amp; Compra", "Venda & Compra"},
        {"&#65;&#x42;&#x1F600;&#xe9;&#233;&#0065;", "AB😀ééA"},
        {"&#9;&#xA;&#13;&#xD7FF;&#xE000;&#xFFFD;&#x10FFFF;", "\t\n\r\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBD\xF4\x8F\xBF\xBF"},
        {"&nbsp;", "ERRO entidade desconhecida &nbsp; (linha 1, coluna 4)"},
        {"&Amp;", "ERRO entidade desconhecida &Amp; (linha 1, coluna 4)"},
        {"&#0;", "ERRO referência a caractere inválido &#0; (linha 1, coluna 4)"},
        {"&#1;", "ERRO referência a caractere inválido &#1; (linha 1, coluna 4)"},
        {"&#xD800;", "ERRO referência a caractere inválido &#xD800; (linha 1, coluna 4)"},
        {"&#xFFFE;", "ERRO referência a caractere inválido &#xFFFE; (linha 1, coluna 4)"},
        {"&#x110000;", "ERRO referência a caractere inválido &#x110000; (linha 1, coluna 4)"},
        {"&#99999999999999999999;", "ERRO referência a caractere inválido &#99999999999999999999; (linha 1, coluna 4)"},
        {"&#;", "ERRO referência de caractere malformada &#; (linha 1, coluna 4)"},
        {"&#x;", "ERRO referência de caractere malformada &#x; (linha 1, coluna 4)"},
        {"&#12a;", "ERRO referência de caractere malformada &#12a; (linha 1, coluna 4)"},
        {"&#X43;", "ERRO referência de caractere malformada &#X43; (linha 1, coluna 4)"},
        {"ok &amp", "ERRO referência não terminada (linha 1, coluna 7)"},
        {"a & b", "ERRO referência não terminada (linha 1, coluna 6)"},
        {"&", "ERRO referência não terminada (linha 1, coluna 4)"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto);
        // The wrapping "<a>" shifts each place by three columns. In "a & b" the '&' is the third
        // character of the text and is reported at column 6.
        EXPECT_EQ(texto_decodificado("<a>" + std::string(c.texto) + "</a>"), c.esperado);
    }
}

TEST(LeitorXml, EntidadeDeclaradaNoDoctypeNuncaEExpandida) {
    // The declaration is stepped over as part of the DOCTYPE and its value "xx" is not remembered,
    // so e is as unknown as an undeclared name. The 73 characters up to "<r>" put the reference at
    // column 74.
    const std::string xml = "<!DOCTYPE r [<!ENTITY e \"xx\"><!ENTITY f SYSTEM \"file:///etc/passwd\">]><r>&e;</r>";
    EXPECT_EQ(texto_decodificado(xml), "ERRO entidade desconhecida &e; (linha 1, coluna 74)");
}

TEST(LeitorXml, Utf8MalformadoSoFalhaAoDecodificar) {
    // Three kinds of damage: a lead byte followed by '(', an encoded surrogate, and a four-byte
    // sequence cut by the closing mark. The bad byte in the comment goes unnoticed, as comments
    // are not decoded.
    const std::string xml = "<a><!-- \xFF --><b>x\xC3(</b><c>\xED\xA0\x80</c><d>\xF0\x9F\x98</d></a>";
    EXPECT_EQ(primeiro_erro(xml), "");  // percorrer não decodifica nada
    LeitorXml leitor(xml);
    std::string destino;
    std::vector<std::string> erros;
    while (true) {
        auto e = leitor.proximo();
        // A failed decodificar() does not stop the reader, unlike an error from proximo() itself.
        // Each of the three texts can thus fail in turn within one reading.
        ASSERT_TRUE(e);
        if (*e == EventoXml::Fim) break;
        if (*e != EventoXml::Texto) continue;
        auto d = leitor.decodificar(leitor.conteudo(), destino);
        erros.push_back(d ? "ok" : d.error().descricao);
    }
    // Continuation bytes do not advance the column. The three bytes ED A0 80 start at column 27
    // and count as one, the seven characters of "</c><d>" take 28 to 34, and the last error falls
    // on 35.
    EXPECT_EQ(erros, (std::vector<std::string>{"sequência UTF-8 inválida (linha 1, coluna 18)",
                                               "sequência UTF-8 inválida (linha 1, coluna 27)",
                                               "sequência UTF-8 inválida (linha 1, coluna 35)"}));
}

// O primeiro erro dali até o fim (vazio se não houver).
std::string primeiro_erro_adiante(LeitorXml& leitor) {
    // Continues from where the reader stands instead of starting over, so it can finish a document
    // after a group has been consumed.
    while (true) {
        auto e = leitor.proximo();
        if (!e) return e.error().descricao;
        if (*e == EventoXml::Fim) return "";
    }
}

// Caractere de nome do XML (a forma aceita aqui): letras ASCII, dígitos, '-', '.', '_', ':'
// e qualquer byte >= 0x80.
bool de_nome(unsigned char c) {
    // The parameter is unsigned on purpose: where char is signed, bytes from 0x80 up would be
    // negative and fail the last comparison.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == ':' || c >= 0x80;
}

// O nome de uma abertura termina no primeiro byte que não é de nome, em qualquer lugar dos
// blocos que a varredura lê de uma vez, e também dentro de um grupo consumido sem eventos.
TEST(LeitorXml, NomeTerminaNoPrimeiroByteForaDoNome) {
    // With "a" and 0 to 39 letters before it, the tried byte falls at offsets 1 to 40 of the name,
    // so it meets different positions within a block and passes from one block to the next.
    for (int c = 0; c < 256; ++c) {
        for (std::size_t antes = 0; antes < 40; ++antes) {
            const std::string prefixo = "a" + std::string(antes, 'b');
            const std::string nome = prefixo + static_cast<char>(c) + "z";
            // The closing mark repeats the same bytes, so when the byte belongs to a name the pair
            // matches and the element is well formed.
            const std::string elemento = "<" + nome + ">t</" + nome + ">";
            SCOPED_TRACE(testing::Message() << "byte " << c << ", " << antes);
            const std::string solto = "<r>" + elemento + "</r>", dentro = "<r><g>" + elemento + "</g></r>";
            LeitorXml leitor(solto);
            ASSERT_TRUE(leitor.proximo());
            const auto e = leitor.proximo();
            if (de_nome(static_cast<unsigned char>(c))) {
                ASSERT_TRUE(e);
                EXPECT_EQ(*e, EventoXml::Abertura);
                EXPECT_EQ(leitor.nome(), nome);
            } else if (e && (*e == EventoXml::Abertura || *e == EventoXml::Vazio)) {
                // For other bytes an error is acceptable as well. If an element event does come,
                // as with '>' or a space, its name must stop right before the tried byte.
                EXPECT_EQ(leitor.nome(), prefixo);
            }
            // Consumido sem eventos, o grupo dá o mesmo erro que lido evento a evento.
            LeitorXml consumido(dentro);
            ASSERT_TRUE(consumido.proximo());
            ASSERT_TRUE(consumido.proximo());
            // The argument names elements to be skipped inside the group. There is none here, so
            // everything in g is walked.
            const auto c_ = consumido.consumir_elemento("Signature");
            // Consuming may succeed and the fault still lie further on, for instance when the
            // tried byte ends the mark early. The rest is therefore read before comparing with the
            // plain reading.
            const std::string erro_consumido = c_ ? primeiro_erro_adiante(consumido) : c_.error().descricao;
            EXPECT_EQ(erro_consumido, primeiro_erro(dentro));
            if (de_nome(static_cast<unsigned char>(c))) {
                // Without this the comparison above would also pass if both ways refused a valid
                // name with the same error.
                EXPECT_EQ(erro_consumido, "");
            }
        }
    }
}

TEST(LeitorXml, NomeNoFimDaEntrada) {
    // Lido evento a evento ou consumido, o nome que vai até o último byte dá o mesmo erro.
    for (std::string_view resto : {"<ab", "<a></a", "<a>t</a", "<a><b:c-d.e", "x"}) {
        const std::string dentro = "<r><g>" + std::string(resto);
        SCOPED_TRACE(dentro);
        LeitorXml consumido(dentro);
        ASSERT_TRUE(consumido.proximo());
        ASSERT_TRUE(consumido.proximo());
        const auto c = consumido.consumir_elemento("Signature");
        // Not each ending is an error: for "x" the input stops inside a text with r and g still
        // open, and both ways give an empty description.
        EXPECT_EQ(c ? primeiro_erro_adiante(consumido) : c.error().descricao, primeiro_erro(dentro));
    }
}

TEST(LeitorXml, PulaElementoAteOFechamentoCorrespondente) {
    // The inner s has the same name as the skipped one, so stopping at the first "</s>" would
    // leave the reader halfway. Only r remains open afterwards, and the next event is the element
    // after the outer closing mark.
    LeitorXml leitor("<r><s a='1'><s><x>t</x></s><y/></s><depois/></r>");
    ASSERT_TRUE(leitor.proximo());  // r
    auto s = leitor.proximo();
    ASSERT_TRUE(s);
    // pular_elemento() acts on the element whose opening was just read, so the current event has
    // to be an opening.
    ASSERT_EQ(*s, EventoXml::Abertura);
    ASSERT_TRUE(leitor.pular_elemento());
    EXPECT_EQ(leitor.profundidade(), 1u);
    auto depois = leitor.proximo();
    ASSERT_TRUE(depois);
    EXPECT_EQ(*depois, EventoXml::Vazio);
    EXPECT_EQ(leitor.nome(), "depois");
}

TEST(LeitorXml, PularAteOFimDaEntradaEErro) {
    LeitorXml leitor("<r><Signature><x>");
    ASSERT_TRUE(leitor.proximo());
    ASSERT_TRUE(leitor.proximo());
    auto p = leitor.pular_elemento();
    ASSERT_FALSE(p);
    // proximo() would give a plain Fim here, but a skip that finds no closing mark has failed. The
    // message names the skipped element, and column 18 is one past the 17 bytes of input.
    EXPECT_EQ(p.error().descricao, "fim da entrada dentro de <Signature> (linha 1, coluna 18)");
    // Um fechamento errado lá dentro também é erro.
    LeitorXml outro("<r><Signature><x></y></Signature></r>");
    ASSERT_TRUE(outro.proximo());
    ASSERT_TRUE(outro.proximo());
    // Skipping leaves out the content checks but still matches closing names, so "</y>" against
    // the open x fails.
    EXPECT_FALSE(outro.pular_elemento());
}

TEST(LeitorXml, AninhamentoDeUmMilhaoDeNiveisSemRecursao) {
    constexpr std::size_t niveis = 1'000'000;
    std::string xml;
    // Each level takes seven bytes, three for "<a>" and four for "</a>", so the string is
    // allocated once.
    xml.reserve(niveis * 7);
    for (std::size_t i = 0; i < niveis; ++i) xml += "<a>";
    for (std::size_t i = 0; i < niveis; ++i) xml += "</a>";
    LeitorXml leitor(xml);
    std::size_t maior = 0, eventos = 0;
    while (true) {
        auto e = leitor.proximo();
        ASSERT_TRUE(e);
        if (*e == EventoXml::Fim) break;
        ++eventos;
        // The greatest depth must equal the number of levels, which proves that each opening was
        // stacked before the first closing came. One call per level would exhaust the program's
        // stack long before that.
        maior = std::max(maior, leitor.profundidade());
    }
    EXPECT_EQ(eventos, 2 * niveis);
    EXPECT_EQ(maior, niveis);
    EXPECT_EQ(leitor.profundidade(), 0u);

    LeitorXml pulando(xml);
    ASSERT_TRUE(pulando.proximo());
    // The root is skipped in a single call, a million levels included, and with nothing after it
    // the next event is the end.
    ASSERT_TRUE(pulando.pular_elemento());
    auto fim = pulando.proximo();
    ASSERT_TRUE(fim);
    EXPECT_EQ(*fim, EventoXml::Fim);
}

// ---- codificações

std::string utf16(std::u16string_view texto, bool little_endian, bool bom = true) {
    std::string saida;
    if (bom) saida += little_endian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : texto) {
        char alto = static_cast<char>(u >> 8), baixo = static_cast<char>(u & 0xFF);
        // Built from two characters in braces, not from a C string, because one half is usually
        // zero: 'a' in little endian is 61 00, and a C string would lose the 00.
        saida += little_endian ? std::string{baixo, alto} : std::string{alto, baixo};
    }
    return saida;
}

TEST(LeitorXml, Utf16ComMarcaDeOrdem) {
    for (bool le : {true, false}) {
        SCOPED_TRACE(le ? "LE" : "BE");
        std::u16string doc = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><nome t=\"ç\">Ação 😀 ";
        // The next unit is 'x' and not the second half of a pair, so this one becomes U+FFFD, the
        // bytes EF BF BD. The 😀 before it is a proper pair and remains one character.
        doc += char16_t(0xD800);  // substituto isolado
        doc += u"x</nome>";
        LeitorXml leitor(utf16(doc, le));
        EXPECT_EQ(leitor.codificacao(), le ? CodificacaoXml::Utf16Le : CodificacaoXml::Utf16Be);
        EXPECT_EQ(texto_decodificado(utf16(doc, le)), "Ação 😀 \xEF\xBF\xBDx");
        // There is no XML declaration in this document: the byte order mark alone settles the
        // encoding.
        EXPECT_EQ(listar_atributos(utf16(u"<nome t=\"ç\"/>", le)), "t=[ç] ");
    }
    // Byte final sem par também vira U+FFFD.
    EXPECT_EQ(roteiro(utf16(u"<a/>", true) + "\x41"), "elemento vazio a\ntexto [\xEF\xBF\xBD]\nfim\n");
}

TEST(LeitorXml, RotulosLatinosPassamPelaTabelaWindows1252) {
    // Windows-1252 assigns no character to 81, 8D, 8F, 90 and 9D. They pass through as the code
    // points of the same number, so 81 becomes C2 81, while 80 becomes the euro sign.
    const std::string corpo = "<a>\x80\x81\x8D\x8F\x90\x9D\x9F\xA0\xE9\xFF</a>";
    const std::string esperado =
        "€\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9DŸ\xC2\xA0éÿ";
    for (std::string_view rotulo : {"ISO-8859-1", "iso-8859-1", "Latin1", "latin-1", "windows-1252",
                                    "CP1252", "US-ASCII", "ascii"}) {
        SCOPED_TRACE(rotulo);
        std::string xml = "<?xml version=\"1.0\" encoding=\"" + std::string(rotulo) + "\"?>" + corpo;
        LeitorXml leitor(xml);
        EXPECT_EQ(leitor.codificacao(), CodificacaoXml::Windows1252);
        // The same bytes must give the same text under each label. Even the ASCII ones accept
        // bytes from 0x80 up instead of reporting an error.
        EXPECT_EQ(texto_decodificado(xml), esperado);
    }
}

TEST(LeitorXml, MarcaDeOrdemUtf8EDeclaracao) {
    EXPECT_EQ(texto_decodificado("\xEF\xBB\xBF<a>é</a>"), "é");
    // Single quotes, blanks around '=' and a lower-case label are accepted in the declaration.
    EXPECT_EQ(texto_decodificado("<?xml version='1.0' encoding = 'utf-8' ?><a>é</a>"), "é");
    // Com marca de ordem, ela prevalece sobre o rótulo declarado.
    EXPECT_EQ(texto_decodificado("\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>é</a>"), "é");
    // Sem declaração no início, não há rótulo: vale UTF-8.
    EXPECT_EQ(texto_decodificado(" <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>é</a>"), "é");
}

TEST(LeitorXml, RotulosRecusados) {
    struct Caso {
        // Owns its bytes, unlike the string_view used in the other case tables, because one
        // document is built at run time by utf16() and a view of that temporary would dangle.
        std::string xml;
        std::string_view descricao;
    };
    // The label starts after the 30 characters of <?xml version="1.0" encoding=" and so at column
    // 31; without quotes the fault is at column 30, where one was expected. The last case shows
    // that a byte order mark overrides a known label but does not excuse an unknown one.
    const Caso casos[] = {
        {"<?xml version=\"1.0\" encoding=\"EBCDIC\"?><a/>", "codificação desconhecida: EBCDIC (linha 1, coluna 31)"},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>",
         "codificação UTF-16 declarada sem marca de ordem de bytes (linha 1, coluna 31)"},
        {"<?xml version=\"1.0\" encoding=UTF-8?><a/>", "declaração XML malformada (linha 1, coluna 30)"},
        {utf16(u"<?xml version=\"1.0\" encoding=\"koi8-r\"?><a/>", true),
         "codificação desconhecida: koi8-r (linha 1, coluna 31)"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.xml);
        // A refused encoding surfaces through proximo(), like a syntax error, so callers need no
        // separate check after building the reader.
        EXPECT_EQ(primeiro_erro(c.xml), c.descricao);
    }
}

}  // namespace
}  // namespace conferix
