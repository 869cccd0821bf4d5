// Leitor de NF-e: campos reconhecidos, conversões, valores ilegíveis, erros e sua ordem.
#include "nfe/ler_nfe.hpp"

#include <gtest/gtest.h>

#include <string>

namespace conferix {
namespace {

// Both keys carry a correct check digit, so the second can stand in for the protocol key and
// differ from the Id without being malformed. With the modulo 11 weights 2 to 9 from the right,
// the first sums to 388, which leaves 3 and gives 11 - 3 = 8. The second has 4 instead of 1 in its
// number block, sums to 397, leaves 1, and the resulting 10 is written as 0.
constexpr std::string_view chave_valida = "35260900000000000000550010000000011123456788";
constexpr std::string_view outra_chave = "35260900000000000000550010000000041123456780";

// Uma NF-e mínima válida, com protocolo, destinatário, um item com ICMS e IBS/CBS e os totais
// IBS/CBS. O item traz o seu próprio gCBS/vCBS, diferente do total, de propósito.
const std::string nfe_base =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">\n"
    "<NFe><infNFe versao=\"4.00\" Id=\"NFe35260900000000000000550010000000011123456788\">\n"
    "<ide><cUF>35</cUF><cNF>12345678</cNF><natOp>Venda</natOp><mod>55</mod><serie>1</serie>"
    "<nNF>1</nNF><dhEmi>2026-09-15T10:00:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest>"
    "<tpEmis>1</tpEmis><tpAmb>1</tpAmb><finNFe>1</finNFe></ide>\n"
    "<emit><CNPJ>11222333000181</CNPJ><xNome>Loja</xNome><enderEmit><UF>SP</UF></enderEmit>"
    "<CRT>3</CRT></emit>\n"
    "<dest><CNPJ>99888777000166</CNPJ><enderDest><UF>RJ</UF></enderDest></dest>\n"
    "<det nItem=\"1\"><prod><cProd>P1</cProd><xProd>Caneta</xProd><NCM>96081000</NCM><CFOP>6102</CFOP>"
    "<vProd>100.00</vProd></prod>"
    "<imposto><ICMS><ICMS00><orig>0</orig><CST>00</CST><vICMS>12.00</vICMS></ICMS00></ICMS>"
    "<IBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib><gIBSCBS><vBC>100.00</vBC>"
    "<gIBSUF><vIBSUF>0.10</vIBSUF></gIBSUF><gCBS><pCBS>0.90</pCBS><vCBS>7.77</vCBS></gCBS>"
    "</gIBSCBS></IBSCBS></imposto></det>\n"
    "<total><ICMSTot><vProd>100.00</vProd><vICMS>12.00</vICMS><vNF>100.00</vNF></ICMSTot>"
    "<IBSCBSTot><vBCIBSCBS>100.00</vBCIBSCBS><gIBS><vIBS>0.10</vIBS></gIBS>"
    "<gCBS><vCBS>0.90</vCBS></gCBS></IBSCBSTot><vNFTot>101.00</vNFTot></total>\n"
    "</infNFe><Signature><SignedInfo/></Signature></NFe>\n"
    "<protNFe versao=\"4.00\"><infProt><tpAmb>1</tpAmb>"
    "<chNFe>35260900000000000000550010000000011123456788</chNFe>"
    "<dhRecbto>2026-09-15T10:05:00-03:00</dhRecbto><nProt>135260000000001</nProt>"
    "<cStat>100</cStat></infProt></protNFe>\n"
    "</nfeProc>\n";

// A NF-e base com trocas de trechos; cada trecho trocado precisa existir.
class Xml {
public:
    // Starts from a private copy of the base text, so edits made in one test never reach another.
    Xml() : texto_(nfe_base) {}
    // Replaces the first occurrence and no other, searching the text as earlier calls in the chain
    // left it. The base repeats several elements (vProd, vICMS, tpAmb, CST), so a fragment meant
    // for a later one must include a neighbouring tag to be unique.
    Xml& trocar(std::string_view de, std::string_view para) {
        auto pos = texto_.find(de);
        if (pos == std::string::npos) {
            // A non-fatal failure is used because the fatal assertions of GoogleTest need a
            // function returning void. The text stays unchanged and the chain goes on, so the test
            // is marked as failed even if its later checks pass.
            ADD_FAILURE() << "trecho ausente da NF-e base: " << de;
            return *this;
        }
        texto_.replace(pos, de.size(), para);
        return *this;
    }
    // Removal is a replacement by nothing, so it also takes the first occurrence and reports a
    // fragment that is not there.
    Xml& tirar(std::string_view trecho) { return trocar(trecho, ""); }
    const std::string& texto() const { return texto_; }
    // Usually called on a temporary Xml that dies at the end of the statement, while the tests go
    // on reading the result. What comes back must therefore not hold views into texto_.
    std::expected<NFe, ErroNfe> ler() const { return ler_nfe(texto_); }

private:
    std::string texto_;
};

// Folds success and failure into one string, so a table can mix rows that must be read, marked
// "(leu)", with rows that must fail with an exact message.
std::string mensagem_de(const std::expected<NFe, ErroNfe>& r) {
    if (r) return "(leu)";
    return r.error().mensagem();
}

// Builds the expected text for a missing required field; the path is appended as given, including
// notes in parentheses such as the one for CST and cClassTrib.
std::string ausente(std::string_view caminho) { return "campo obrigatório ausente: " + std::string(caminho); }

// Reads the unmodified base and compares the fields one by one. The other tests change a single
// spot of this same text, so a failure here usually explains failures there.
TEST(LerNfe, DocumentoCompleto) {
    auto r = Xml().ler();
    // The fatal form stops the test before the result is dereferenced. The streamed message is
    // evaluated only on failure, when error() exists.
    ASSERT_TRUE(r) << r.error().mensagem();
    const NFe& n = *r;
    EXPECT_EQ(n.chave.como_str(), chave_valida);
    EXPECT_EQ(n.ide.c_uf, 35);
    EXPECT_EQ(n.ide.nat_op, "Venda");
    EXPECT_EQ(n.ide.modelo, 55);
    EXPECT_EQ(n.ide.serie, 1);
    EXPECT_EQ(n.ide.numero, 1u);
    EXPECT_EQ(n.ide.dh_emi, "2026-09-15T10:00:00-03:00");
    EXPECT_EQ(n.ide.tp_nf, 1);
    EXPECT_EQ(n.ide.id_dest, 1);
    EXPECT_EQ(n.ide.tp_emis, 1);
    // The base has tpAmb twice, in ide and in infProt, both with 1; this is the one from ide.
    EXPECT_EQ(n.ide.ambiente, Ambiente::de_codigo(1));
    EXPECT_EQ(n.ide.fin_nfe, 1);
    EXPECT_EQ(n.emitente.documento, (Documento{Documento::Tipo::Cnpj, "11222333000181"}));
    EXPECT_EQ(n.emitente.uf, "SP");
    EXPECT_EQ(n.emitente.crt, 3);
    // The recipient is optional, so its presence must be settled before the two lines below
    // dereference it.
    ASSERT_TRUE(n.destinatario);
    EXPECT_EQ(n.destinatario->documento, (Documento{Documento::Tipo::Cnpj, "99888777000166"}));
    EXPECT_EQ(n.destinatario->uf, "RJ");
    ASSERT_EQ(n.itens.size(), 1u);
    const Item& it = n.itens[0];
    EXPECT_EQ(it.n_item, 1);
    EXPECT_EQ(it.c_prod, "P1");
    EXPECT_EQ(it.ncm, "96081000");
    EXPECT_EQ(it.cfop, "6102");
    EXPECT_EQ(it.v_prod, ValorDecimal::ler("100.00"));
    // The group records which of the two tags supplied the code together with the code itself; the
    // two-digit "00" keeps its leading zero because it is held as text.
    EXPECT_EQ(it.icms, (GrupoIcms{GrupoIcms::Tipo::Cst, "00"}));
    EXPECT_EQ(it.ibscbs, (GrupoIbsCbs{"000", "000001"}));
    EXPECT_EQ(n.totais.v_prod, ValorDecimal::ler("100.00"));
    EXPECT_EQ(n.totais.v_nf, ValorDecimal::ler("100.00"));
    EXPECT_EQ(n.totais.v_icms, ValorDecimal::ler("12.00"));
    ASSERT_TRUE(n.totais.ibscbs);
    EXPECT_EQ(n.totais.ibscbs->v_bc_ibscbs, ValorDecimal::ler("100.00"));
    EXPECT_EQ(n.totais.ibscbs->v_ibs, ValorDecimal::ler("0.10"));
    EXPECT_EQ(n.totais.ibscbs->v_cbs, ValorDecimal::ler("0.90"));  // o do total, não o 7.77 do item
    EXPECT_EQ(n.totais.v_nf_tot, ValorDecimal::ler("101.00"));
    ASSERT_TRUE(n.protocolo);
    // The protocol key comes from chNFe and the other from the Id attribute without its "NFe"
    // prefix, so this ties together two separate places of the document.
    EXPECT_EQ(n.protocolo->chave, n.chave);
    EXPECT_EQ(n.protocolo->status, StatusProtocolo::de_codigo(100));
    EXPECT_EQ(n.protocolo->dh_recbto, "2026-09-15T10:05:00-03:00");
    EXPECT_EQ(n.protocolo->n_prot, "135260000000001");
    // The list of unreadable values must be empty when the decimals of the document can be parsed.
    EXPECT_TRUE(n.valores_invalidos.empty());
}

// Covers the three accepted roots, the refused ones, and which element counts as the root when
// comments or processing instructions come first.
TEST(LerNfe, RaizesAceitasERecusadas) {
    // Cuts from the NFe opening tag up to, but not including, protNFe. This drops the XML
    // declaration, the nfeProc wrapper and the protocol, leaving a bare NFe as the root.
    const std::string so_nfe = nfe_base.substr(nfe_base.find("<NFe>"),
                                               nfe_base.find("<protNFe") - nfe_base.find("<NFe>"));
    auto avulsa = ler_nfe(so_nfe);
    ASSERT_TRUE(avulsa) << avulsa.error().mensagem();
    // A bare NFe is complete without a protocol; its absence is an empty optional, not an error.
    EXPECT_FALSE(avulsa->protocolo);

    // Both tags must be renamed, or the document would fail on a closing tag that does not match.
    // The trailing space in the searched text keeps the root's attributes in place.
    auto proc = Xml().trocar("<nfeProc ", "<procNFe ").trocar("</nfeProc>", "</procNFe>").ler();
    ASSERT_TRUE(proc) << proc.error().mensagem();
    EXPECT_TRUE(proc->protocolo);

    struct Caso {
        std::string raiz;
        std::string_view mensagem;
    };
    // Names are compared with case and prefix included: NFeProc and nfe:nfeProc are refused
    // although they look like nfeProc. In the last row the byte FF is not valid UTF-8, so the
    // message shows the replacement character U+FFFD, bytes EF BF BD, in its place.
    const Caso casos[] = {
        {"NFeProc", "elemento raiz inesperado: NFeProc (esperado nfeProc, procNFe ou NFe)"},
        {"nfe:nfeProc", "elemento raiz inesperado: nfe:nfeProc (esperado nfeProc, procNFe ou NFe)"},
        {"enviNFe", "elemento raiz inesperado: enviNFe (esperado nfeProc, procNFe ou NFe)"},
        {"r\xFF", "elemento raiz inesperado: r\xEF\xBF\xBD (esperado nfeProc, procNFe ou NFe)"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.raiz);
        auto r = Xml().trocar("<nfeProc ", "<" + c.raiz + " ").trocar("</nfeProc>", "</" + c.raiz + ">").ler();
        ASSERT_FALSE(r);
        // Pins the position of the root error among the alternatives of the variant. Inserting an
        // alternative before it changes this index even though the message stays the same.
        EXPECT_EQ(r.error().tipo.index(), 3u);
        EXPECT_EQ(r.error().mensagem(), c.mensagem);
    }
    // A raiz é a primeira abertura, mesmo vazia, depois de comentários e instruções.
    EXPECT_EQ(mensagem_de(ler_nfe("<!-- x --><?pi?><outra/>")),
              "elemento raiz inesperado: outra (esperado nfeProc, procNFe ou NFe)");
}

// Builds the errors by hand, without any XML, and checks the two renderings side by side: the
// sentence for the user and the debug form with the name of the alternative and its fields.
TEST(LerNfe, MensagensEFormaDeDepuracao) {
    struct Caso {
        ErroNfe erro;
        std::string_view mensagem;
        std::string_view depuracao;
    };
    // The key mismatch takes the NF-e key first and the protocol key second, but its message
    // prints the protocol key first; swapping the two fields would show up here. An invalid key
    // passes the inner key error's message through without a prefix, and its debug form is wrapped
    // in "Chave(...)".
    const Caso casos[] = {
        {{erro_nfe::Xml{"marca <a> não terminada (linha 1, coluna 1)"}},
         "XML inválido: marca <a> não terminada (linha 1, coluna 1)",
         "Xml(\"marca <a> não terminada (linha 1, coluna 1)\")"},
        {{erro_nfe::XmlIncompleto{"ide"}}, "XML incompleto: terminou dentro de <ide>",
         "XmlIncompleto { dentro_de: \"ide\" }"},
        {{erro_nfe::Atributo{"atributo x repetido (linha 1, coluna 9)"}},
         "atributo XML inválido: atributo x repetido (linha 1, coluna 9)",
         "Atributo(\"atributo x repetido (linha 1, coluna 9)\")"},
        {{erro_nfe::RaizInesperada{"NFeProc"}},
         "elemento raiz inesperado: NFeProc (esperado nfeProc, procNFe ou NFe)",
         "RaizInesperada { encontrado: \"NFeProc\" }"},
        {{erro_nfe::CampoObrigatorioAusente{"ide/cUF"}}, "campo obrigatório ausente: ide/cUF",
         "CampoObrigatorioAusente { caminho: \"ide/cUF\" }"},
        {{erro_nfe::ChaveInconsistente{std::string(chave_valida), std::string(outra_chave)}},
         "chave do protocolo (35260900000000000000550010000000041123456780) diverge da chave da NF-e "
         "(35260900000000000000550010000000011123456788)",
         "ChaveInconsistente { nfe: \"35260900000000000000550010000000011123456788\", protocolo: "
         "\"35260900000000000000550010000000041123456780\" }"},
        {{erro_nfe::ChaveInvalida{ErroChave{erro_chave::DigitoVerificadorInvalido{8, 1}}}},
         "dígito verificador inválido: esperado 8, informado 1",
         "Chave(DigitoVerificadorInvalido { esperado: 8, informado: 1 })"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.mensagem);
        EXPECT_EQ(c.erro.mensagem(), c.mensagem);
        EXPECT_EQ(c.erro.depuracao(), c.depuracao);
    }
}

// Each row damages one spot and expects the path of that field, so the row also proves that
// nothing else in the base was needed to trigger the error.
TEST(LerNfe, CamposObrigatorios) {
    struct Caso {
        std::string_view de, para;
        std::string_view caminho;
    };
    // The fragments rely on replacement of the first match. The plain vProd is the one of the
    // item, so the total's vProd is reached through the ICMSTot tag before it, and the total's
    // vICMS through the vNF tag after it. Either half of the CST and cClassTrib pair missing gives
    // the same message.
    const Caso casos[] = {
        {" Id=\"NFe35260900000000000000550010000000011123456788\"", "", "infNFe/@Id"},
        {"<cUF>35</cUF>", "", "ide/cUF"},
        {"<natOp>Venda</natOp>", "", "ide/natOp"},
        {"<mod>55</mod>", "", "ide/mod"},
        {"<serie>1</serie>", "", "ide/serie"},
        {"<nNF>1</nNF>", "", "ide/nNF"},
        {"<dhEmi>2026-09-15T10:00:00-03:00</dhEmi>", "", "ide/dhEmi"},
        {"<tpNF>1</tpNF>", "", "ide/tpNF"},
        {"<idDest>1</idDest>", "", "ide/idDest"},
        {"<tpEmis>1</tpEmis>", "", "ide/tpEmis"},
        {"<tpAmb>1</tpAmb>", "", "ide/tpAmb"},
        {"<finNFe>1</finNFe>", "", "ide/finNFe"},
        {"<CNPJ>11222333000181</CNPJ>", "", "emit/CNPJ|CPF"},
        {"<cProd>P1</cProd>", "", "det/prod/cProd"},
        {"<NCM>96081000</NCM>", "", "det/prod/NCM"},
        {"<CFOP>6102</CFOP>", "", "det/prod/CFOP"},
        {"<vProd>100.00</vProd>", "", "det/prod/vProd"},
        {"<cClassTrib>000001</cClassTrib>", "", "det/imposto/IBSCBS (CST e cClassTrib devem vir juntos)"},
        {"<CST>000</CST>", "", "det/imposto/IBSCBS (CST e cClassTrib devem vir juntos)"},
        {"<ICMSTot><vProd>100.00</vProd>", "<ICMSTot>", "total/ICMSTot/vProd"},
        {"<vNF>100.00</vNF>", "", "total/ICMSTot/vNF"},
        {"<vICMS>12.00</vICMS><vNF>", "<vNF>", "total/ICMSTot/vICMS"},
        {"<vBCIBSCBS>100.00</vBCIBSCBS>", "", "total/IBSCBSTot/vBCIBSCBS"},
        {"<chNFe>35260900000000000000550010000000011123456788</chNFe>", "", "infProt/chNFe"},
        {"<cStat>100</cStat>", "", "infProt/cStat"},
        {"<dhRecbto>2026-09-15T10:05:00-03:00</dhRecbto>", "", "infProt/dhRecbto"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.de);
        EXPECT_EQ(mensagem_de(Xml().trocar(c.de, c.para).ler()), ausente(c.caminho));
    }
}

// Each case breaks several things at once and expects the error that must win. The case for a bad
// closing tag compares just the first 15 bytes, because "XML inválido: " has 14 characters and its
// accented letter takes two bytes in UTF-8.
TEST(LerNfe, OrdemDasVerificacoes) {
    // No fim: a chave antes de tudo, ide na ordem do leiaute, emitente antes dos itens, itens
    // antes dos totais, totais antes do protocolo.
    EXPECT_EQ(mensagem_de(Xml().tirar("<dhEmi>2026-09-15T10:00:00-03:00</dhEmi>").tirar("<natOp>Venda</natOp>")
                              .tirar(" Id=\"NFe35260900000000000000550010000000011123456788\"").ler()),
              ausente("infNFe/@Id"));
    // The removal order is the reverse of the expected one: cUF comes first in the layout, so it
    // is reported although finNFe was taken out first.
    EXPECT_EQ(mensagem_de(Xml().tirar("<finNFe>1</finNFe>").tirar("<cUF>35</cUF>").ler()), ausente("ide/cUF"));
    EXPECT_EQ(mensagem_de(Xml().tirar("<CNPJ>11222333000181</CNPJ>").tirar("<vNF>100.00</vNF>").ler()),
              ausente("emit/CNPJ|CPF"));
    // Renaming det to an unknown element leaves the prod fields in the text but without an open
    // item, so they create none. The plain auto copies the Xml out of the reference returned by
    // the chain, which keeps it alive after the temporary is destroyed.
    auto sem_det = Xml().trocar("<det nItem=\"1\">", "<outro>").trocar("</det>", "</outro>").tirar("<vNF>100.00</vNF>");
    // An empty item list is reported as a missing det, ahead of the missing vNF, since items are
    // checked before totals.
    EXPECT_EQ(mensagem_de(sem_det.ler()), ausente("det"));
    // Three faults are present; the ICMS total is checked before the IBS/CBS total, and both
    // before the protocol.
    EXPECT_EQ(mensagem_de(Xml().tirar("<vNF>100.00</vNF>").tirar("<vBCIBSCBS>100.00</vBCIBSCBS>")
                              .tirar("<cStat>100</cStat>").ler()),
              ausente("total/ICMSTot/vNF"));
    // With the ICMS totals intact, the next in line is the base of the IBS/CBS total, still ahead
    // of the protocol's cStat.
    EXPECT_EQ(mensagem_de(Xml().tirar("<vBCIBSCBS>100.00</vBCIBSCBS>").tirar("<cStat>100</cStat>").ler()),
              ausente("total/IBSCBSTot/vBCIBSCBS"));
    // No protocolo: chave ausente, inválida e divergente antes de cStat e dhRecbto.
    EXPECT_EQ(mensagem_de(Xml().tirar("<cStat>100</cStat>").trocar(std::string(chave_valida) + "</chNFe>",
                                                                 std::string(outra_chave) + "</chNFe>").ler()),
              "chave do protocolo (" + std::string(outra_chave) + ") diverge da chave da NF-e (" +
                  std::string(chave_valida) + ")");
    // The base document has dhRecbto before cStat, yet cStat is reported: the final check follows
    // its own order, not that of the text.
    EXPECT_EQ(mensagem_de(Xml().tirar("<dhRecbto>2026-09-15T10:05:00-03:00</dhRecbto>").tirar("<cStat>100</cStat>").ler()),
              ausente("infProt/cStat"));
    // O item é conferido ao fechar: o par CST/cClassTrib antes de cProd.
    EXPECT_EQ(mensagem_de(Xml().tirar("<cClassTrib>000001</cClassTrib>").tirar("<cProd>P1</cProd>").ler()),
              ausente("det/imposto/IBSCBS (CST e cClassTrib devem vir juntos)"));
    // Erros do item e da chave do Id surgem no ponto do arquivo, antes de um erro XML posterior.
    EXPECT_EQ(mensagem_de(Xml().tirar("<cProd>P1</cProd>").trocar("</total>", "</totalx>").ler()),
              ausente("det/prod/cProd"));
    // The closing quote in the searched text pins the change to the Id, since in chNFe the same
    // digits are followed by a tag. The key is judged when infNFe is opened, so its error wins
    // over the broken total tag further down.
    EXPECT_EQ(mensagem_de(Xml().trocar("123456788\"", "123456781\"").trocar("</total>", "</totalx>").ler()),
              "dígito verificador inválido: esperado 8, informado 1");
    // Já o que falta no fim só aparece se o XML estiver inteiro.
    EXPECT_EQ(mensagem_de(Xml().tirar("<cUF>35</cUF>").trocar("</total>", "</totalx>").ler()).substr(0, 15),
              "XML inválido: ");
}

// The Id goes through three steps: entities are decoded, the literal "NFe" is required, and the
// rest is checked as a key. The rows stop at each of these steps.
TEST(LerNfe, ChaveDoAtributoId) {
    struct Caso {
        std::string_view id;
        std::string_view mensagem;
    };
    // A trailing space is counted, not trimmed, hence 45 digits found. The reference &#51; is the
    // character 3, so that row yields the valid key again. In the last row the value starts at
    // column 32; 3 letters, 5 bytes of reference and 43 digits follow, which puts &bad; at column
    // 83, and the entity error is raised instead of a key error.
    const Caso casos[] = {
        {"NFe35260900000000000000550010000000011123456781", "dígito verificador inválido: esperado 8, informado 1"},
        {"ID35260900000000000000550010000000011123456788", "atributo Id deve começar com o literal \"NFe\""},
        {"35260900000000000000550010000000011123456788", "atributo Id deve começar com o literal \"NFe\""},
        {"NFe", "chave de acesso deve ter 44 dígitos, encontrado 0"},
        {"NFe35260900000000000000550010000000011123456788 ", "chave de acesso deve ter 44 dígitos, encontrado 45"},
        {"NFe&#51;5260900000000000000550010000000011123456788", "(leu)"},
        {"NFe&#51;5260900000000000000550010000000011123456788&bad;",
         "XML inválido: entidade desconhecida &bad; (linha 3, coluna 83)"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.id);
        // The "NFe" prefix in the searched text limits the match to the Id; in the protocol a ">"
        // stands between the tag name and the digits.
        auto r = Xml().trocar("NFe35260900000000000000550010000000011123456788", c.id).ler();
        EXPECT_EQ(mensagem_de(r), c.mensagem);
    }
    // O erro da chave guarda o ErroChave inteiro.
    EXPECT_EQ(Xml().trocar("Id=\"NFe", "Id=\"nfe").ler().error(),
              (ErroNfe{erro_nfe::ChaveInvalida{ErroChave{erro_chave::PrefixoIdAusente{}}}}));
}

// Attributes are scanned from left to right until the wanted one is found, so a defect before it
// is an error and one after it goes unnoticed.
TEST(LerNfe, AtributosDeInfNfeEDet) {
    struct Caso {
        std::string_view de, para, mensagem;
    };
    const Caso casos[] = {
        {"<infNFe versao=\"4.00\" ", "<infNFe versao=\"4.00\" versao=\"4.00\" ",
         "atributo XML inválido: atributo versao repetido (linha 3, coluna 28)"},
        {"<infNFe versao=\"4.00\" ", "<infNFe versao=4.00 ", "atributo XML inválido: valor do atributo versao sem aspas (linha 3, coluna 14)"},
        // Depois do Id nada é examinado.
        {"123456788\">", "123456788\" versao=4 versao>", "(leu)"},
        {"<det nItem=\"1\">", "<det x nItem=\"1\">", "atributo XML inválido: atributo x sem valor (linha 7, coluna 6)"},
        {"<det nItem=\"1\">", "<det nItem=\"1\" nItem=\"1\" lixo>", "(leu)"},
        {"<det nItem=\"1\">", "<det nItem=\"&x;\">", "XML inválido: entidade desconhecida &x; (linha 7, coluna 13)"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.para);
        EXPECT_EQ(mensagem_de(Xml().trocar(c.de, c.para).ler()), c.mensagem);
    }
}

// The item number never makes the reading fail: a missing, empty or unreadable nItem becomes 0.
TEST(LerNfe, NumeroDoItem) {
    struct Caso {
        std::string_view det;
        std::uint16_t n_item;
    };
    // Surrounding spaces, a plus sign and leading zeros are accepted, so " +07 " is 7. The highest
    // value is 65535; -1 must give 0 and not wrap round to 65535. The reference &#x33; is decoded
    // to 3 before the conversion.
    const Caso casos[] = {
        {"<det>", 0}, {"<det nItem=\"x\">", 0}, {"<det nItem=\" +07 \">", 7},
        {"<det nItem=\"65535\">", 65535}, {"<det nItem=\"65536\">", 0}, {"<det nItem=\"-1\">", 0},
        {"<det nItem=\"&#x33;\">", 3}, {"<det nItem=\"\">", 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.det);
        auto r = Xml().trocar("<det nItem=\"1\">", c.det).ler();
        ASSERT_TRUE(r) << r.error().mensagem();
        // Access through at() throws if the list is empty, so a lost item fails the test instead
        // of reading past the end.
        EXPECT_EQ(r->itens.at(0).n_item, c.n_item);
    }
}

// An integer that cannot be read counts as absent. For a required field this becomes the
// missing-field error, and for an optional one just an empty value.
TEST(LerNfe, ConversaoDeInteiros) {
    struct Caso {
        std::string_view de, para;
        std::string_view mensagem;  // vazia: leu
    };
    // The overflow rows use the first value past the limit of each field: 256, 65536 and
    // 4294967296. A sign without digits and a space between digits are refused as well. In the row
    // with two cUF elements, the unreadable second one discards the valid 35 instead of leaving it
    // in place.
    const Caso casos[] = {
        {"<cUF>35</cUF>", "<cUF>SP</cUF>", "campo obrigatório ausente: ide/cUF"},
        {"<cUF>35</cUF>", "<cUF>-35</cUF>", "campo obrigatório ausente: ide/cUF"},
        {"<cUF>35</cUF>", "<cUF>256</cUF>", "campo obrigatório ausente: ide/cUF"},
        {"<cUF>35</cUF>", "<cUF>+</cUF>", "campo obrigatório ausente: ide/cUF"},
        {"<cUF>35</cUF>", "<cUF>3 5</cUF>", "campo obrigatório ausente: ide/cUF"},
        {"<cUF>35</cUF>", "<cUF>35</cUF><cUF>x</cUF>", "campo obrigatório ausente: ide/cUF"},  // o último substitui
        {"<serie>1</serie>", "<serie>65536</serie>", "campo obrigatório ausente: ide/serie"},
        {"<nNF>1</nNF>", "<nNF>4294967296</nNF>", "campo obrigatório ausente: ide/nNF"},
        {"<cStat>100</cStat>", "<cStat>abc</cStat>", "campo obrigatório ausente: infProt/cStat"},
        {"<cStat>100</cStat>", "<cStat>-100</cStat>", "campo obrigatório ausente: infProt/cStat"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.para);
        EXPECT_EQ(mensagem_de(Xml().trocar(c.de, c.para).ler()), c.mensagem);
    }

    // The accepting side of the same rules: white space around the number, a plus sign, leading
    // zeros and the largest values. An unreadable CRT is harmless because the field is optional.
    auto r = Xml()
                 .trocar("<cUF>35</cUF>", "<cUF>\n +035 \t</cUF>")
                 .trocar("<nNF>1</nNF>", "<nNF>4294967295</nNF>")
                 .trocar("<serie>1</serie>", "<serie>00065535</serie>")
                 .trocar("<tpAmb>1</tpAmb><finNFe>", "<tpAmb>3</tpAmb><finNFe>")
                 .trocar("<cStat>100</cStat>", "<cStat>135</cStat>")
                 .trocar("<CRT>3</CRT>", "<CRT>x</CRT>")
                 .ler();
    ASSERT_TRUE(r) << r.error().mensagem();
    EXPECT_EQ(r->ide.c_uf, 35);
    EXPECT_EQ(r->ide.numero, 4294967295u);
    EXPECT_EQ(r->ide.serie, 65535);
    // A well-formed number with no named meaning is kept with its code instead of being refused;
    // the same holds for status 135 below.
    EXPECT_EQ(r->ide.ambiente.texto(), "Outro(3)");
    EXPECT_EQ(r->protocolo->status.texto(), "Outro(135)");
    EXPECT_FALSE(r->emitente.crt);
}

// Unlike integers, these amounts do not become absent when they cannot be parsed: the field keeps
// the trimmed text with no value, and the path and text go to a list, so the document is still
// read.
TEST(LerNfe, ValoresIlegiveisFicamComoTexto) {
    // The searched vProd includes the closing prod tag to stay on the item. A second vICMS is
    // inserted after vNF, so that its unreadable text is the last one seen for that field.
    auto r = Xml()
                 .trocar("<vProd>100.00</vProd></prod>", "<vProd>cem</vProd></prod>")
                 .trocar("<vNF>100.00</vNF>", "<vNF> 1.234,56 </vNF><vICMS>x</vICMS>")
                 .trocar("<vIBS>0.10</vIBS>", "<vIBS>1e3</vIBS>")
                 .trocar("<vCBS>0.90</vCBS>", "<vCBS>R$ 1</vCBS>")
                 .trocar("<vCBS>7.77</vCBS>", "<vCBS>lixo do item</vCBS>")  // não é total: ignorado
                 .trocar("<vNFTot>101.00</vNFTot>", "<vNFTot>1_0.0.0</vNFTot>")
                 .trocar("<vBCIBSCBS>100.00</vBCIBSCBS>", "<vBCIBSCBS>,</vBCIBSCBS>")
                 .ler();
    ASSERT_TRUE(r) << r.error().mensagem();
    EXPECT_EQ(r->itens[0].v_prod.texto, "cem");
    EXPECT_FALSE(r->itens[0].v_prod.valor);
    // The text is stored without the surrounding spaces; the thousands point and decimal comma are
    // not interpreted, so 1.234,56 has no value.
    EXPECT_EQ(r->totais.v_nf.texto, "1.234,56");
    EXPECT_FALSE(r->totais.v_nf.valor);
    EXPECT_EQ(r->totais.ibscbs->v_cbs->texto, "R$ 1");
    // The order is that of the document, not of the replacements above: vBCIBSCBS was changed last
    // but comes before vIBS. vNF precedes vICMS because the bad vICMS was inserted after it.
    EXPECT_EQ(r->valores_invalidos, (std::vector<ValorInvalido>{
                                        {"det/prod/vProd", "cem"},
                                        {"total/ICMSTot/vNF", "1.234,56"},
                                        {"total/ICMSTot/vICMS", "x"},
                                        {"total/IBSCBSTot/vBCIBSCBS", ","},
                                        {"total/IBSCBSTot/gIBS/vIBS", "1e3"},
                                        {"total/IBSCBSTot/gCBS/vCBS", "R$ 1"},
                                        {"total/vNFTot", "1_0.0.0"},
                                    }));
}

// Checks that the IBS/CBS totals depend on the presence of their group and that the fields inside
// it do not create it.
TEST(LerNfe, TotaisIbsCbsSoComOGrupo) {
    // Sem IBSCBSTot não há totais IBS/CBS, mesmo com gIBS/vIBS lido em outro lugar; vNFTot fica.
    auto r = Xml()
                 .trocar("<IBSCBSTot><vBCIBSCBS>100.00</vBCIBSCBS>", "<outro><vBCIBSCBS>100.00</vBCIBSCBS>")
                 .trocar("</IBSCBSTot>", "</outro>")
                 .ler();
    ASSERT_TRUE(r) << r.error().mensagem();
    EXPECT_FALSE(r->totais.ibscbs);
    // vNFTot is a sibling of the group in the base, so losing the group does not affect it.
    EXPECT_EQ(r->totais.v_nf_tot, ValorDecimal::ler("101.00"));

    // Grupo vazio (elemento vazio) já exige a base.
    EXPECT_EQ(mensagem_de(Xml().trocar("<IBSCBSTot>", "<IBSCBSTot/><x>").trocar("</IBSCBSTot>", "</x>").ler()),
              ausente("total/IBSCBSTot/vBCIBSCBS"));

    // Só o item tem vCBS: o total fica sem ele.
    auto so_item = Xml().tirar("<gCBS><vCBS>0.90</vCBS></gCBS></IBSCBSTot>").trocar("</gIBS>", "</gIBS></IBSCBSTot>").ler();
    // The replacements removed the total's gCBS along with the group's closing tag and then put
    // that tag back after gIBS, keeping the XML balanced.
    ASSERT_TRUE(so_item) << so_item.error().mensagem();
    // The item's vCBS of 7.77 is still in the text; it must not fill the gap left in the totals.
    EXPECT_FALSE(so_item->totais.ibscbs->v_cbs);
}

// The presence of protNFe is what makes the protocol exist. Once it does, its key, status and date
// are required, while nProt may be missing.
TEST(LerNfe, Protocolo) {
    auto sem_nprot = Xml().tirar("<nProt>135260000000001</nProt>").ler();
    ASSERT_TRUE(sem_nprot) << sem_nprot.error().mensagem();
    EXPECT_FALSE(sem_nprot->protocolo->n_prot);

    // Positions in the key are counted from 0, so the X that replaces the first digit is at
    // position 0.
    EXPECT_EQ(mensagem_de(Xml().trocar("<chNFe>3526", "<chNFe>X526").ler()),
              "caractere não numérico na posição 0 da chave de acesso");
    EXPECT_EQ(mensagem_de(Xml().trocar("<chNFe>3526", "<chNFe> 3526").ler()), "(leu)");  // texto aparado

    // protNFe como elemento vazio ainda liga o protocolo.
    const std::string vazio = nfe_base.substr(0, nfe_base.find("<protNFe")) + "<protNFe versao=\"4.00\"/></nfeProc>";
    // The empty element leaves none of the required fields, and the key is the first of them to be
    // missed.
    EXPECT_EQ(mensagem_de(ler_nfe(vazio)), ausente("infProt/chNFe"));

    // Sem protNFe, valores de infProt soltos são descartados.
    const std::string solto = nfe_base.substr(0, nfe_base.find("<protNFe")) +
                              "<x><infProt><chNFe>1</chNFe></infProt></x></nfeProc>";
    // The stray chNFe holds "1", which is no valid key. Reading still succeeds, so values
    // collected outside protNFe are not even validated.
    auto r = ler_nfe(solto);
    ASSERT_TRUE(r) << r.error().mensagem();
    EXPECT_FALSE(r->protocolo);
}

// Text is decoded first and trimmed afterwards, and when alternative tags compete for one field,
// the later one in the document wins.
TEST(LerNfe, TextosDecodificadosEAparados) {
    // The natOp value starts with a no-break space (C2 A0) and an ideographic space (E3 80 80), so
    // trimming has to know more than ASCII blanks; the final &#x20; is decoded to a space and
    // trimmed too. CPF is placed after CNPJ and CSOSN after CST to show that type and value are
    // replaced together.
    auto r = Xml()
                 .trocar("<natOp>Venda</natOp>", "<natOp>\xC2\xA0\xE3\x80\x80 Venda &amp; Compra&#x20;\n</natOp>")
                 .trocar("<xNome>Loja</xNome>", "<xNome>A &lt; B</xNome>")
                 .trocar("<CNPJ>11222333000181</CNPJ>", "<CNPJ>1</CNPJ><CPF>12345678909</CPF>")
                 .trocar("<CST>00</CST>", "<CST>00</CST><CSOSN>102</CSOSN>")
                 .trocar("<dest><CNPJ>99888777000166</CNPJ><enderDest><UF>RJ</UF>",
                         "<dest><idEstrangeiro>AB-1</idEstrangeiro><enderDest><UF>EX</UF>")
                 .ler();
    ASSERT_TRUE(r) << r.error().mensagem();
    EXPECT_EQ(r->ide.nat_op, "Venda & Compra");
    EXPECT_EQ(r->emitente.documento, (Documento{Documento::Tipo::Cpf, "12345678909"}));
    EXPECT_EQ(r->itens[0].icms, (GrupoIcms{GrupoIcms::Tipo::Csosn, "102"}));
    EXPECT_EQ(r->destinatario->documento, (Documento{Documento::Tipo::IdEstrangeiro, "AB-1"}));
    EXPECT_EQ(r->destinatario->uf, "EX");

    struct Caso {
        std::string_view de, para, mensagem;
    };
    const Caso casos[] = {
        {"<natOp>Venda</natOp>", "<natOp> \t\n </natOp>", "campo obrigatório ausente: ide/natOp"},
        {"<natOp>Venda</natOp>", "<natOp><!-- Venda --><![CDATA[ ]]></natOp>", "campo obrigatório ausente: ide/natOp"},
        {"<natOp>Venda</natOp>", "<natOp/>", "campo obrigatório ausente: ide/natOp"},
        // Todo texto dentro do documento é decodificado, mesmo o que não é lido.
        {"<xNome>Loja</xNome>", "<xNome>Loja &nbsp;</xNome>",
         "XML inválido: entidade desconhecida &nbsp; (linha 5, coluna 46)"},
        {"<xNome>Loja</xNome>", "<xNome>Loja \xE9</xNome>", "XML inválido: sequência UTF-8 inválida (linha 5, coluna 46)"},
        // Fora dos textos o byte inválido não é decodificado.
        {"<xNome>Loja</xNome>", "<!-- \xE9 &nbsp; --><xNome>Loja</xNome>", "(leu)"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.para);
        EXPECT_EQ(mensagem_de(Xml().trocar(c.de, c.para).ler()), c.mensagem);
    }
}

// O valor de um elemento é todo o seu dado de caractere: textos e CDATA na ordem, com
// comentários e instruções entre eles pulados, e só então aparado.
TEST(LerNfe, ValorJuntaOsPedacosDoElemento) {
    struct Caso {
        std::string_view vnf, esperado;
    };
    // The pieces are joined with no separator: 1, 5000 and 0.00 make 150000.00, where keeping just
    // the last piece would give 0.00. In the fourth row &#46; is a full stop, so 1, 2 and 3.4 make
    // 123.4. Trimming comes after joining, which is why blanks inside the CDATA of the sixth row
    // go away as well.
    const Caso casos[] = {
        {"<vNF>9<!-- -->1400.00</vNF>", "91400.00"},
        {"<vNF>15000<?x?>.00</vNF>", "15000.00"},
        {"<vNF>1<![CDATA[5000]]>0.00</vNF>", "150000.00"},
        {"<vNF>1<!-- a --><?b c?><![CDATA[2]]><!-- d -->3&#46;4</vNF>", "123.4"},
        {"<vNF> <!-- antes --> 12.50 <!-- depois --> </vNF>", "12.50"},
        {"<vNF>\n  <![CDATA[ 7 ]]>\n</vNF>", "7"},
        // Dois elementos do mesmo campo: vale o último, inteiro.
        {"<vNF>5</vNF><vNF>6<!-- -->0</vNF>", "60"},
        // Um elemento filho separa os trechos, e o último vale, como dois elementos.
        {"<vNF>7<x/>8</vNF>", "8"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.vnf);
        auto r = Xml().trocar("<vNF>100.00</vNF>", c.vnf).ler();
        ASSERT_TRUE(r) << r.error().mensagem();
        EXPECT_EQ(r->totais.v_nf, ValorDecimal::ler(c.esperado));
        // An amount split by comments or CDATA must not be parsed piece by piece, as a partial
        // text could land in the unreadable list.
        EXPECT_TRUE(r->valores_invalidos.empty());
    }

    // CDATA é lido como está, sem entidades a desfazer.
    auto cdata = Xml().trocar("<natOp>Venda</natOp>", "<natOp><![CDATA[Venda &amp; <Compra>]]></natOp>").ler();
    ASSERT_TRUE(cdata) << cdata.error().mensagem();
    // The five characters of "&amp;" stay as written, and the angle brackets do not open an
    // element.
    EXPECT_EQ(cdata->ide.nat_op, "Venda &amp; <Compra>");

    const struct {
        std::string_view de, para, mensagem;
    } erros[] = {
        // O pedaço depois do comentário também é decodificado.
        {"<vNF>100.00</vNF>", "<vNF>1<!-- -->&nbsp;</vNF>", "XML inválido: entidade desconhecida &nbsp; (linha 8, coluna 72)"},
        // CDATA lida precisa ser UTF-8 válido; a que não é lida segue sem exame, como os comentários.
        {"<natOp>Venda</natOp>", "<natOp><![CDATA[Venda \xE9]]></natOp>",
         "XML inválido: sequência UTF-8 inválida (linha 4, coluna 60)"},
        {"<xNome>Loja</xNome>", "<xNome><![CDATA[Loja \xE9]]></xNome>",
         "XML inválido: sequência UTF-8 inválida (linha 5, coluna 55)"},
        {"<xNome>Loja</xNome>", "<xNome>Loja</xNome><xFant><![CDATA[Loja \xE9]]></xFant>", "(leu)"},
        {"<vNF>100.00</vNF>", "<vNF>1<!-- sem fim</vNF>", "XML inválido: comentário não terminado (linha 8, coluna 64)"},
    };
    for (const auto& c : erros) {
        SCOPED_TRACE(c.para);
        EXPECT_EQ(mensagem_de(Xml().trocar(c.de, c.para).ler()), c.mensagem);
    }
}

// Separates a recipient that is not there from one that is there but empty.
TEST(LerNfe, DestinatarioOpcional) {
    auto sem = Xml().tirar("<dest><CNPJ>99888777000166</CNPJ><enderDest><UF>RJ</UF></enderDest></dest>").ler();
    ASSERT_TRUE(sem) << sem.error().mensagem();
    EXPECT_FALSE(sem->destinatario);

    auto vazio = Xml().trocar("<dest><CNPJ>99888777000166</CNPJ><enderDest><UF>RJ</UF></enderDest></dest>", "<dest/>").ler();
    ASSERT_TRUE(vazio) << vazio.error().mensagem();
    ASSERT_TRUE(vazio->destinatario);
    // Without a document the recipient is still accepted, whereas the issuer without CNPJ or CPF
    // makes the reading fail.
    EXPECT_FALSE(vazio->destinatario->documento);
    EXPECT_FALSE(vazio->destinatario->uf);
}

// Os nomes das partes e a descrição do item, só para a planilha: decodificados e aparados como
// os outros textos; ausentes ficam vazios, e o xNome de outro grupo (transportadora, local de
// entrega) não é o de ninguém.
TEST(LerNfe, NomesDasPartesEDescricaoDoItem) {
    // The description mixes CDATA with ordinary text, so the blank at the end of the CDATA falls
    // in the middle of the joined value and must stay. The two foreign xNome elements come after
    // the issuer and the recipient, where a later value would replace theirs if the surrounding
    // group were not considered.
    auto r = Xml()
                 .trocar("<dest><CNPJ>99888777000166</CNPJ>",
                         "<dest><CNPJ>99888777000166</CNPJ><xNome> Cliente &amp; Filhos\n</xNome>")
                 .trocar("<xProd>Caneta</xProd>", "<xProd><![CDATA[Caneta <azul> ]]>&#233; longa de verdade</xProd>")
                 .trocar("<total>", "<transp><transporta><xNome>Transportadora</xNome></transporta></transp>"
                                    "<entrega><xNome>Depósito</xNome></entrega><total>")
                 .ler();
    ASSERT_TRUE(r) << r.error().mensagem();
    EXPECT_EQ(r->emitente.nome, "Loja");
    ASSERT_TRUE(r->destinatario);
    EXPECT_EQ(r->destinatario->nome, "Cliente & Filhos");
    // The reference &#233; is the same letter as the escape in the expected text.
    EXPECT_EQ(r->itens[0].x_prod, "Caneta <azul> \u00e9 longa de verdade");

    auto sem = Xml().tirar("<xNome>Loja</xNome>").tirar("<xProd>Caneta</xProd>").ler();
    ASSERT_TRUE(sem) << sem.error().mensagem();
    // Names and description are plain strings without an error path, so absence shows up as an
    // empty string.
    EXPECT_EQ(sem->emitente.nome, "");
    EXPECT_EQ(sem->destinatario->nome, "");
    EXPECT_EQ(sem->itens[0].x_prod, "");
}

// Items are appended as they come, each with its own optional tax groups. The last check shows
// that a self-closed det adds no item: its fields follow inside another element, and the document
// ends up with no det.
TEST(LerNfe, Itens) {
    // Item sem ICMS e sem IBS/CBS é válido; dois itens ficam na ordem.
    const std::string segundo =
        "<det nItem=\"2\"><prod><cProd>P2</cProd><NCM>1</NCM><CFOP>5102</CFOP><vProd>1</vProd></prod></det>";
    auto r = Xml().trocar("<total>", segundo + "<total>").ler();
    ASSERT_TRUE(r) << r.error().mensagem();
    ASSERT_EQ(r->itens.size(), 2u);
    EXPECT_EQ(r->itens[1].c_prod, "P2");
    // The first item has both groups, so this also proves that nothing carries over from one item
    // to the next.
    EXPECT_FALSE(r->itens[1].icms);
    EXPECT_FALSE(r->itens[1].ibscbs);

    // Campos de item fora de um det aberto não contam.
    EXPECT_EQ(mensagem_de(Xml().trocar("<det nItem=\"1\">", "<det nItem=\"1\"/><x>").trocar("</det>", "</x>").ler()),
              ausente("det"));
}

// Os valores do item que o C190 soma, e os totais do ICMS e do IPI. O vBC do IBS/CBS não é a
// base do ICMS; o ilegível fica ausente e listado.
TEST(LerNfe, ValoresDoIcmsEIpiDoItemEDosTotais) {
    // The unmodified base comes first: it has a vBC inside the IBS/CBS group and vBCIBSCBS in the
    // totals, but no ICMS base at all, so any value found there would have leaked from another
    // group.
    auto r = Xml().ler();
    ASSERT_TRUE(r) << r.error().mensagem();
    const Item& base = r->itens[0];
    EXPECT_EQ(base.orig, 0);
    EXPECT_EQ(base.v_icms, Decimal::ler("12.00"));
    EXPECT_EQ(base.v_bc, std::nullopt);
    EXPECT_EQ(base.p_icms, std::nullopt);
    EXPECT_EQ(r->totais.v_bc, std::nullopt);

    // Assigning to r replaces the NFe that the reference base points into, so base must not be
    // used from here on. The total's vICMS is again singled out by the vNF tag after it.
    r = Xml()
            .trocar("<vProd>100.00</vProd></prod>",
                    "<vProd>100.00</vProd><vFrete>5.00</vFrete><vSeg>1.00</vSeg><vDesc>2.00</vDesc>"
                    "<vOutro>x</vOutro></prod>")
            .trocar("<orig>0</orig><CST>00</CST><vICMS>12.00</vICMS>",
                    "<orig>1</orig><CST>10</CST><vBC>100.00</vBC><pICMS>12.00</pICMS><vICMS>12.00</vICMS>"
                    "<vICMSST>3.00</vICMSST><vFCPST>0.50</vFCPST>")
            .trocar("</ICMS>", "</ICMS><IPI><cEnq>999</cEnq><IPITrib><CST>50</CST><vIPI>4.00</vIPI></IPITrib></IPI>")
            .trocar("<vICMS>12.00</vICMS><vNF>", "<vICMS>12.00</vICMS><vBC>100.00</vBC><vST>3.00</vST><vIPI>4.00</vIPI><vNF>")
            .ler();
    ASSERT_TRUE(r) << r.error().mensagem();
    const Item& item = r->itens[0];
    EXPECT_EQ(item.orig, 1);
    // The item now has three CST elements, in ICMS, IPI and IBS/CBS. The IPI one, 50, comes after
    // the 10 and must not replace it.
    EXPECT_EQ(item.icms->codigo, "10");
    EXPECT_EQ(item.v_bc, Decimal::ler("100.00"));
    EXPECT_EQ(item.p_icms, Decimal::ler("12.00"));
    EXPECT_EQ(item.v_icms_st, Decimal::ler("3.00"));
    EXPECT_EQ(item.v_fcp_st, Decimal::ler("0.50"));
    EXPECT_EQ(item.v_ipi, Decimal::ler("4.00"));
    EXPECT_EQ(item.v_frete, Decimal::ler("5.00"));
    EXPECT_EQ(item.v_seg, Decimal::ler("1.00"));
    EXPECT_EQ(item.v_desc, Decimal::ler("2.00"));
    // These item amounts are plain optional decimals: an unreadable one loses its text in the
    // field, which survives only in the list checked below. vProd, by contrast, keeps its text in
    // place.
    EXPECT_EQ(item.v_outro, std::nullopt);
    EXPECT_EQ(r->valores_invalidos, (std::vector<ValorInvalido>{{"det/prod/vOutro", "x"}}));
    // The totals hold text and value together, so the number is taken out with valor_de before
    // comparing.
    EXPECT_EQ(valor_de(r->totais.v_bc), Decimal::ler("100.00"));
    EXPECT_EQ(valor_de(r->totais.v_st), Decimal::ler("3.00"));
    EXPECT_EQ(valor_de(r->totais.v_ipi), Decimal::ler("4.00"));
}

// Um nome que só se parece com um conhecido (um byte a mais ou a menos, outro byte depois do
// oitavo, longo demais) não é o conhecido: nem o campo, nem o grupo em volta dele se leem.
TEST(LerNfe, NomesParecidosComOsConhecidosNaoSeLeem) {
    // O primeiro elemento `nome` da NF-e base passa a se chamar `outro`.
    auto renomear = [](std::string_view nome, std::string_view outro) {
        // The opening and closing tags are renamed together; changing one alone would give a
        // mismatched tag error and hide what is being tested. The result is returned by value
        // because xml is local.
        Xml xml;
        xml.trocar("<" + std::string(nome) + ">", "<" + std::string(outro) + ">");
        xml.trocar("</" + std::string(nome) + ">", "</" + std::string(outro) + ">");
        return xml;
    };
    struct Caso {
        // The expected message is an owning string, since the one made by ausente is a temporary
        // that a view would outlive.
        std::string nome, outro, mensagem;
    };
    // The changed byte sits at different depths: the eighth in dhRecbtO, the ninth in vBCIBSCBs,
    // the tenth in cClassTriB. When a group is renamed its fields are lost with it, so the first
    // required one is reported: cUF for ide and vProd for ICMSTot.
    const std::vector<Caso> casos = {
        {"cUF", "cUFF", ausente("ide/cUF")},
        {"cUF", "cU", ausente("ide/cUF")},
        {"ide", "idee", ausente("ide/cUF")},
        {"ide", "ideeeeeeeeeeeeeee", ausente("ide/cUF")},
        {"dhRecbto", "dhRecbtO", ausente("infProt/dhRecbto")},
        {"vBCIBSCBS", "vBCIBSCBs", ausente("total/IBSCBSTot/vBCIBSCBS")},
        {"cClassTrib", "cClassTriB", ausente("det/imposto/IBSCBS (CST e cClassTrib devem vir juntos)")},
        {"cClassTrib", "cClassTribu", ausente("det/imposto/IBSCBS (CST e cClassTrib devem vir juntos)")},
        {"vNF", "vNFT", ausente("total/ICMSTot/vNF")},
        {"ICMSTot", "ICMSTo", ausente("total/ICMSTot/vProd")},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.outro);
        EXPECT_EQ(mensagem_de(renomear(c.nome, c.outro).ler()), c.mensagem);
    }
    // Onde o documento não falha, o campo ou o grupo só não vem.
    auto r = renomear("IBSCBSTot", "IBSCBSTox").ler();
    ASSERT_TRUE(r) << r.error().mensagem();
    // An unrecognised group counts as no group, so the missing base inside it is not demanded.
    EXPECT_FALSE(r->totais.ibscbs);
    r = renomear("CST", "CSTT").ler();
    ASSERT_TRUE(r) << r.error().mensagem();
    // The first CST of the base is the one in ICMS, so the IBS/CBS pair stays complete and the
    // reading succeeds.
    EXPECT_FALSE(r->itens[0].icms);
    r = renomear("vNFTot", "vNFTo").ler();
    ASSERT_TRUE(r) << r.error().mensagem();
    EXPECT_FALSE(r->totais.v_nf_tot);
}

TEST(LerNfe, AssinaturaIgnoradaComSeuConteudo) {
    // If read, these pieces would change the result visibly: a second cUF and natOp, an extra
    // item, an invalid Id, an issuer document of 0, an unreadable vNF. The unknown entity and the
    // FF byte would be errors if the text were decoded.
    const std::string isca =
        "<Signature><SignedInfo Id=\"x\"><ide><cUF>99</cUF><natOp>Isca</natOp></ide>"
        "<det nItem=\"9\"><prod><cProd>X</cProd></prod></det>"
        "<infNFe Id=\"lixo\"/><protNFe/><IBSCBSTot/><emit><CNPJ>0</CNPJ></emit>"
        "<ICMSTot><vNF>abc</vNF></ICMSTot><texto>&nbsp; \xFF</texto></SignedInfo></Signature>";
    // The bait is placed at three depths: within total, within infNFe before ide, and where the
    // real signature stands, after infNFe.
    auto r = Xml()
                 .trocar("</ICMSTot>", "</ICMSTot>" + isca)
                 .trocar("<ide>", isca + "<ide>")
                 .trocar("<Signature><SignedInfo/></Signature>", isca)
                 .ler();
    ASSERT_TRUE(r) << r.error().mensagem();
    EXPECT_EQ(r->ide.c_uf, 35);
    EXPECT_EQ(r->ide.nat_op, "Venda");
    EXPECT_EQ(r->itens.size(), 1u);
    EXPECT_EQ(r->chave.como_str(), chave_valida);
    EXPECT_EQ(r->emitente.documento.valor, "11222333000181");
    // An entry here would come from the bait's vNF of "abc".
    EXPECT_TRUE(r->valores_invalidos.empty());

    // Sem protocolo e sem totais IBS/CBS: a assinatura não liga as marcas.
    const std::string so_nfe = nfe_base.substr(nfe_base.find("<NFe>"),
                                               nfe_base.find("<protNFe") - nfe_base.find("<NFe>"));
    // Removes the whole IBSCBSTot group by joining the text before it to the text from vNFTot on.
    // This first reading proves that the cut document is acceptable, so the next one differs from
    // it by the bait alone.
    auto avulsa = ler_nfe(so_nfe.substr(0, so_nfe.find("<IBSCBSTot>")) +
                          so_nfe.substr(so_nfe.find("<vNFTot>")));
    ASSERT_TRUE(avulsa) << avulsa.error().mensagem();
    auto com_isca = ler_nfe(so_nfe.substr(0, so_nfe.find("<IBSCBSTot>")) + isca +
                            so_nfe.substr(so_nfe.find("<vNFTot>")));
    // The bait holds an empty protNFe and an empty IBSCBSTot. Either would demand its required
    // fields if it were seen, so success already shows that they were not.
    ASSERT_TRUE(com_isca) << com_isca.error().mensagem();
    EXPECT_FALSE(com_isca->protocolo);
    EXPECT_FALSE(com_isca->totais.ibscbs);

    // Uma assinatura cortada é XML inválido.
    EXPECT_EQ(mensagem_de(ler_nfe("<NFe><Signature><a>")).substr(0, 15), "XML inválido: ");
}

// Os grupos em que nada se lê (PIS, transp, gIBSCBS...) são consumidos sem eventos, mas
// verificados como antes: cada defeito dentro de um deles dá o mesmo resultado, com a mesma
// linha e coluna, que dentro de um elemento de nome do mesmo tamanho lido evento a evento.
TEST(LerNfe, GrupoNaoLidoVerificadoComoOsDemais) {
    const std::string_view conteudos[] = {
        "<PISAliq><CST>01</CST><vPIS>1.00</vPIS></PISAliq>",
        "<a>&bogus;</a>",                          // entidade desconhecida
        "<a>x \xFF</a>",                          // UTF-8 inválido
        "texto &amp; solto <b x='1'/> &#x41;",     // texto misto, vazio com atributo
        "<a><!-- c --><![CDATA[\xFF]]><?pi x?></a>",  // CDATA não lida não se valida
        "<a></b></a>",                              // fechamento trocado
        "<a x='1' x='2'></a>",                       // atributo repetido não é examinado aqui
        "<a x='1>",                                  // aspas sem fechamento
        "<Signature>&nbsp; \xFF<a>&x;</a></Signature>",  // assinatura dentro: textos não vistos
        "<Signature><a></b></Signature>",           // mas as marcas dela, sim
    };
    for (std::string_view conteudo : conteudos) {
        SCOPED_TRACE(conteudo);
        // The first name of each pair is skipped in one go and the second, of equal length, is
        // read event by event. Equal length matters because the error messages compared below
        // contain columns.
        for (const auto& [grupo, par] : {std::pair{"PIS", "PIX"}, std::pair{"transp", "transq"},
                                         std::pair{"gIBSCBS", "gIBSCBT"}}) {
            // Inserts the content right after the item's ICMS group, wrapped in the given element,
            // with everything before and after it the same for both names.
            auto com = [&](std::string_view nome) {
                return Xml()
                    .trocar("</ICMS>", "</ICMS><" + std::string(nome) + ">" + std::string(conteudo) + "</" +
                                           std::string(nome) + ">")
                    .ler();
            };
            const auto consumido = com(grupo), lido = com(par);
            EXPECT_EQ(mensagem_de(consumido), mensagem_de(lido)) << grupo;
            // If just one of them was read, the comparison of messages has already failed; if
            // neither was, that comparison is the whole check.
            if (consumido && lido) {
                ASSERT_EQ(consumido->itens.size(), 1u);
                EXPECT_EQ(consumido->itens[0].c_prod, lido->itens[0].c_prod);
                EXPECT_EQ(consumido->itens[0].v_icms, lido->itens[0].v_icms);
                EXPECT_EQ(consumido->valores_invalidos, lido->valores_invalidos);
            }
        }
    }
    // Nada lá dentro é interpretado, nem um nome que fora dele seria lido.
    auto isca = Xml().trocar("</ICMS>", "</ICMS><PIS><det nItem='x'><prod><cProd>OUTRO</cProd></prod></det></PIS>").ler();
    ASSERT_TRUE(isca) << isca.error().mensagem();
    // The bait inside PIS opens a det of its own, which would show up as a second item or as a
    // changed product code.
    ASSERT_EQ(isca->itens.size(), 1u);
    EXPECT_EQ(isca->itens[0].c_prod, TextoCurto("P1"));
    // Cortado dentro do grupo: XML incompleto, como em qualquer elemento.
    const std::string cortado = nfe_base.substr(0, nfe_base.find("</ICMS>") + 7) + "<PIS><a>x";
    EXPECT_EQ(mensagem_de(ler_nfe(cortado)), "XML incompleto: terminou dentro de <a>");
}

// Vazio, só a declaração, texto: o arquivo não é um XML de NF-e (e não uma NF-e sem o Id).
TEST(LerNfe, EntradaSemElementos) {
    // The last input is a UTF-8 byte order mark followed by blanks, which must count as empty as
    // well.
    for (std::string_view xml : {"", "<?xml version=\"1.0\"?>", "texto sem marcação", "\xEF\xBB\xBF  \n"}) {
        SCOPED_TRACE(xml);
        // This error has its own alternative, so that a file of another kind is not reported as an
        // NF-e lacking its Id.
        EXPECT_EQ(ler_nfe(xml).error(), ErroNfe{erro_nfe::NaoEXml{}});
        EXPECT_EQ(mensagem_de(ler_nfe(xml)), "não é um XML de NF-e: nenhum elemento XML");
    }
}

TEST(LerNfe, XmlIncompletoEMalformado) {
    // The 5 added to the position keeps the ide opening tag itself in the text, so ide is the
    // innermost element still open at the end.
    const std::string cortado = nfe_base.substr(0, nfe_base.find("<ide>") + 5);
    auto r = ler_nfe(cortado);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), (ErroNfe{erro_nfe::XmlIncompleto{"ide"}}));
    EXPECT_EQ(r.error().mensagem(), "XML incompleto: terminou dentro de <ide>");

    // The position is that of the closing tag that does not match, while the message also names
    // the element it should have closed.
    EXPECT_EQ(mensagem_de(Xml().trocar("</ide>", "</idee>").ler()),
              "XML inválido: marca de fechamento </idee> não corresponde a <ide> (linha 4, coluna 223)");
    EXPECT_EQ(mensagem_de(Xml().trocar("</nfeProc>", "</nfeProc></nfeProc>").ler()),
              "XML inválido: marca de fechamento </nfeProc> sem elemento aberto (linha 11, coluna 11)");
    // Texto depois da raiz é aceito.
    EXPECT_EQ(mensagem_de(Xml().trocar("</nfeProc>\n", "</nfeProc>\nfim &amp; \xFF").ler()), "(leu)");
}

TEST(LerNfe, AninhamentoProfundoNaoDerruba) {
    // With a million nested elements, a reader that recursed once per level would be likely to
    // exhaust the stack.
    constexpr std::size_t niveis = 1'000'000;
    std::string abre, fecha;
    // The opening tag takes 3 bytes and the closing one 4, so the space reserved is exact and the
    // strings do not grow inside the loop.
    abre.reserve(niveis * 3);
    fecha.reserve(niveis * 4);
    for (std::size_t i = 0; i < niveis; ++i) {
        abre += "<a>";
        fecha += "</a>";
    }
    // The nesting itself is valid, so the reading gets to the end and fails on the first required
    // field, the Id.
    EXPECT_EQ(mensagem_de(ler_nfe("<NFe>" + abre + "x" + fecha + "</NFe>")), ausente("infNFe/@Id"));
    EXPECT_EQ(mensagem_de(ler_nfe("<NFe>" + abre)), "XML incompleto: terminou dentro de <a>");
    // The same depth inside a signature, whose content is skipped and so has to keep track of the
    // nesting without recursion too.
    EXPECT_EQ(mensagem_de(ler_nfe("<NFe><Signature>" + abre + fecha + "</Signature></NFe>")), ausente("infNFe/@Id"));
}

// ---- codificações

std::string para_utf16(std::string_view utf8, bool little_endian) {
    // Starts with the byte order mark, U+FEFF, written in the chosen byte order.
    std::string saida = little_endian ? "\xFF\xFE" : "\xFE\xFF";
    // Writes one 16-bit unit as two bytes, with the low byte first for little endian.
    auto escrever = [&](char16_t u) {
        char alto = static_cast<char>(u >> 8), baixo = static_cast<char>(u & 0xFF);
        saida += little_endian ? std::string{baixo, alto} : std::string{alto, baixo};
    };
    for (std::size_t i = 0; i < utf8.size();) {
        // The cast is needed because char may be signed: a lead byte such as C3 would be negative
        // and pass for ASCII in the comparison below.
        auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp;
        std::size_t n;
        // The lead byte gives the length of the sequence and its top bits. The input has to be
        // valid UTF-8, as neither the lead nor the continuation bytes are checked.
        if (c < 0x80) cp = c, n = 1;
        else if (c < 0xE0) cp = c & 0x1F, n = 2;
        else if (c < 0xF0) cp = c & 0x0F, n = 3;
        else cp = c & 0x07, n = 4;
        // Each continuation byte adds six bits: for C3 A7 the lead leaves 3, and 3 shifted by 6
        // joined with 27 hexadecimal gives E7, the letter ç.
        for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        i += n;
        // Code points above FFFF need two units. For U+1F600 the subtraction leaves F600; its
        // upper bits, 3D, give D83D and its lower ten, 200, give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            escrever(static_cast<char16_t>(0xD800 + (cp >> 10)));
            escrever(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            escrever(static_cast<char16_t>(cp));
        }
    }
    return saida;
}

TEST(LerNfe, Codificacoes) {
    // The emoji lies outside the 16-bit range, so the same text exercises surrogate pairs in
    // UTF-16 as well as four-byte sequences in UTF-8.
    const std::string com_acento = Xml().trocar("<natOp>Venda</natOp>", "<natOp>Operação 😀</natOp>").texto();

    auto bom = ler_nfe("\xEF\xBB\xBF" + com_acento);
    ASSERT_TRUE(bom) << bom.error().mensagem();
    EXPECT_EQ(bom->ide.nat_op, "Operação 😀");

    for (bool le : {true, false}) {
        SCOPED_TRACE(le ? "UTF-16LE" : "UTF-16BE");
        std::string doc = com_acento;
        // The declaration is changed to agree with the bytes about to be produced. It holds the
        // first "UTF-8" of the text, which is the one replaced.
        doc.replace(doc.find("UTF-8"), 5, "UTF-16");
        auto r = ler_nfe(para_utf16(doc, le));
        ASSERT_TRUE(r) << r.error().mensagem();
        EXPECT_EQ(r->ide.nat_op, "Operação 😀");
        EXPECT_EQ(r->chave.como_str(), chave_valida);
    }

    // The rest of the base is plain ASCII, so changing the label alone keeps it valid.
    auto latino = ler_nfe(Xml()
                              .trocar("encoding=\"UTF-8\"", "encoding=\"ISO-8859-1\"")
                              .trocar("<natOp>Venda</natOp>", "<natOp>Opera\xE7\xE3o \x80</natOp>")
                              .texto());
    ASSERT_TRUE(latino) << latino.error().mensagem();
    // Byte 80 is a control code in strict ISO-8859-1; reading it as the euro sign means that the
    // label is treated as Windows-1252.
    EXPECT_EQ(latino->ide.nat_op, "Operação €");

    // The column is that of the encoding name itself, right after the opening quote, and not that
    // of the start of the declaration.
    EXPECT_EQ(mensagem_de(Xml().trocar("encoding=\"UTF-8\"", "encoding=\"EBCDIC-US\"").ler()),
              "XML inválido: codificação desconhecida: EBCDIC-US (linha 1, coluna 31)");
    // The same single-byte letters under a UTF-8 declaration are an error: the declared encoding
    // is obeyed, with no second attempt in another one.
    EXPECT_EQ(mensagem_de(Xml().trocar("<natOp>Venda</natOp>", "<natOp>Opera\xE7\xE3o</natOp>").ler()),
              "XML inválido: sequência UTF-8 inválida (linha 4, coluna 50)");
}

}  // namespace
}  // namespace conferix
