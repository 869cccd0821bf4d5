/*
 * Checks the writers of the demo documents in two ways: against literal texts, which fix each byte
 * of the format, and by reading the output back with ler_nfe and ler_efd, which shows that the
 * fields reach the real readers with the same meaning. Most XML cases start from nota_exemplo and
 * alter a few fields, so a difference in the output can be traced to that change. Notes go through
 * nova_nota, chave_da_nota and escrever_xml, and a key that cannot be built stops the writing. EFD
 * entries are written by escrever_efd from text that it copies as given.
 */
#include "gen/escritores.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "efd/efd.hpp"
#include "nfe/ler_nfe.hpp"

namespace conferix {
namespace {

// Two items of 500.00 and 700.00, which total 1200.00, on day 5. The literal key and XML in the
// tests below depend on these exact numbers.
NotaSintetica nota_exemplo() { return nova_nota(2, 5, 1, 900001, 80900001, {50000, 70000}); }

// For notes that must be writable. A refusal is recorded as a failure and the test goes on with an
// empty text, so cases that expect a refusal call escrever_xml directly.
std::string xml_de(const NotaSintetica& nota) {
    auto xml = escrever_xml(nota);
    EXPECT_TRUE(xml.has_value());
    return xml.value_or("");
}

TEST(TextoMonetario, CentavosComDuasCasasNoSeparadorDeCadaFormato) {
    struct Caso {
        std::uint64_t centavos;
        std::string_view xml;
        std::string_view efd;
    };
    // 5 shows the zero padding on both sides of the separator (0.05), and 123456789 shows that
    // thousands are not grouped (1234567.89). The two formats differ only in the separator.
    const Caso casos[] = {{0, "0.00", "0,00"},          {5, "0.05", "0,05"},
                          {50000, "500.00", "500,00"},  {120000, "1200.00", "1200,00"},
                          {121000, "1210.00", "1210,00"}, {123456789, "1234567.89", "1234567,89"}};
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.centavos);
        EXPECT_EQ(texto_monetario_xml(caso.centavos), caso.xml);
        EXPECT_EQ(texto_monetario_efd(caso.centavos), caso.efd);
    }
}

TEST(NovaNota, ItensNumeradosComValoresDaListaOuCemReais) {
    // Three items but two values: the third falls back to 10000 centavos, that is 100.00.
    const NotaSintetica nota = nova_nota(3, 9, 2, 77, 12345678, {50000, 70000});
    ASSERT_EQ(nota.itens.size(), 3u);
    const std::uint64_t esperados[] = {50000, 70000, 10000};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nota.itens[i].n_item, i + 1);
        EXPECT_EQ(nota.itens[i].centavos, esperados[i]);
        EXPECT_EQ(nota.itens[i].cfop, "5102");
        ASSERT_TRUE(nota.itens[i].ibscbs.has_value());
        EXPECT_EQ(nota.itens[i].ibscbs->cst, "000");
        EXPECT_EQ(nota.itens[i].ibscbs->c_class_trib, "000001");
    }
    // From here on, the fields that nova_nota does not receive must keep the defaults of
    // NotaSintetica; then come those it does receive.
    EXPECT_EQ(nota.uf_dest, "MG");
    EXPECT_EQ(nota.ibs_centavos, 0u);
    EXPECT_EQ(nota.cbs_centavos, 0u);
    EXPECT_TRUE(nota.tem_icms);
    EXPECT_TRUE(nota.tem_ibscbs_tot);
    EXPECT_EQ(nota.crt, 3);
    EXPECT_EQ(nota.id_dest, 1);
    EXPECT_EQ(nota.fin_nfe, 1);
    EXPECT_EQ(nota.dia, 9);
    EXPECT_EQ(nota.serie, 2);
    EXPECT_EQ(nota.n_nf, 77u);
    EXPECT_EQ(nota.c_nf, 12345678u);

    // Zero items is accepted and gives a note without items, not an error.
    EXPECT_TRUE(nova_nota(0, 1, 1, 1, 1, {}).itens.empty());
}

TEST(ChaveDaNota, ComponentesDaEmpresaDoDemo) {
    const auto chave = chave_da_nota(nota_exemplo());
    ASSERT_TRUE(chave.has_value());
    // Reads as 35, 2609, the CNPJ, 55, 001, 000900001, 1, 80900001 and the check digit 6: series
    // and number are padded with zeros to three and nine digits.
    EXPECT_EQ(chave->como_str(), "35260957390264000116550010009000011809000016");
}

TEST(EscreverXml, TextoCompletoByteAByte) {
    // Indentation and line breaks are part of the expected text. Day 5 is written as 05, the
    // product codes are padded to three digits, and vNF is the sum of the items, while vBCIBSCBS
    // is 100.00 regardless of it. With IBS and CBS both at zero, IBSCBSTot has no gIBS or gCBS.
    const std::string esperado =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">\n"
        "  <infNFe versao=\"4.00\" Id=\"NFe35260957390264000116550010009000011809000016\">\n"
        "    <ide><cUF>35</cUF><natOp>Venda</natOp><mod>55</mod><serie>1</serie><nNF>900001</nNF>\n"
        "      <dhEmi>2026-09-05T10:00:00-03:00</dhEmi><tpNF>1</tpNF><idDest>1</idDest>\n"
        "      <tpEmis>1</tpEmis><tpAmb>2</tpAmb><finNFe>1</finNFe></ide>\n"
        "    <emit><CNPJ>57390264000116</CNPJ><enderEmit><UF>SP</UF></enderEmit><CRT>3</CRT></emit>\n"
        "    <dest><CNPJ>28461037000136</CNPJ><enderDest><UF>MG</UF></enderDest></dest>\n"
        "    <det nItem=\"1\">\n"
        "      <prod><cProd>PROD001</cProd><NCM>08119000</NCM><CFOP>5102</CFOP><vProd>500.00</vProd></prod>\n"
        "      <imposto><ICMS><ICMS00><CST>00</CST></ICMS00></ICMS><IBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib></IBSCBS></imposto>\n"
        "    </det>\n"
        "    <det nItem=\"2\">\n"
        "      <prod><cProd>PROD002</cProd><NCM>08119000</NCM><CFOP>5102</CFOP><vProd>700.00</vProd></prod>\n"
        "      <imposto><ICMS><ICMS00><CST>00</CST></ICMS00></ICMS><IBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib></IBSCBS></imposto>\n"
        "    </det>\n"
        "    <total><ICMSTot><vProd>1200.00</vProd><vICMS>0.00</vICMS><vNF>1200.00</vNF></ICMSTot><IBSCBSTot><vBCIBSCBS>100.00</vBCIBSCBS></IBSCBSTot></total>\n"
        "  </infNFe>\n"
        "</NFe>";
    EXPECT_EQ(xml_de(nota_exemplo()), esperado);
}

TEST(EscreverXml, VariacoesDosGrupos) {
    // The fragments in contem must appear and those in nao_contem must not. Many of them run
    // across several tags so that they also prove nothing was written in between.
    struct Caso {
        std::string_view nome;
        NotaSintetica nota;
        std::vector<std::string_view> contem;
        std::vector<std::string_view> nao_contem;
    };
    std::vector<Caso> casos;
    {
        // The third item takes the default of 100.00, so the total is 500.00 + 700.00 + 100.00 =
        // 1300.00.
        NotaSintetica nota = nova_nota(3, 1, 1, 10, 20, {50000, 70000});
        casos.push_back({"terceiro item no padrão", nota,
                         {"<det nItem=\"3\">\n      <prod><cProd>PROD003</cProd><NCM>08119000</NCM>"
                          "<CFOP>5102</CFOP><vProd>100.00</vProd></prod>",
                          "<ICMSTot><vProd>1300.00</vProd><vICMS>0.00</vICMS><vNF>1300.00</vNF>"},
                         {}});
    }
    {
        NotaSintetica nota = nota_exemplo();
        // The whole IBS goes to the state share: 600 centavos appear as 6.00 in vIBSUF and in
        // vIBS, and the municipal share stays at 0.00.
        nota.ibs_centavos = 600;
        nota.cbs_centavos = 400;
        casos.push_back(
            {"IBS e CBS no total", nota,
             {"<vNF>1200.00</vNF></ICMSTot><IBSCBSTot><vBCIBSCBS>100.00</vBCIBSCBS>"
              "<gIBS><gIBSUF><vDif>0.00</vDif><vDevTrib>0.00</vDevTrib><vIBSUF>6.00</vIBSUF></gIBSUF>"
              "<gIBSMun><vDif>0.00</vDif><vDevTrib>0.00</vDevTrib><vIBSMun>0.00</vIBSMun></gIBSMun>"
              "<vIBS>6.00</vIBS></gIBS><gCBS><vDif>0.00</vDif><vDevTrib>0.00</vDevTrib>"
              "<vCBS>4.00</vCBS></gCBS></IBSCBSTot></total>"},
             {}});
    }
    {
        NotaSintetica nota = nota_exemplo();
        // One nonzero value is enough to write both groups; the IBS then appears as 0.00 instead
        // of being left out.
        nota.cbs_centavos = 5;
        casos.push_back({"só CBS ainda escreve os dois grupos", nota,
                         {"<vIBSUF>0.00</vIBSUF>", "<vIBS>0.00</vIBS>", "<vCBS>0.05</vCBS>"},
                         {}});
    }
    {
        NotaSintetica nota = nota_exemplo();
        // The fragment goes from the value of the item to the end of det, so an IBSCBS group
        // written there would break the match.
        nota.itens[1].ibscbs.reset();
        casos.push_back({"item sem IBS/CBS fica só com o ICMS", nota,
                         {"<vProd>700.00</vProd></prod>\n      <imposto><ICMS><ICMS00><CST>00</CST>"
                          "</ICMS00></ICMS></imposto>\n    </det>"},
                         {}});
    }
    {
        NotaSintetica nota = nota_exemplo();
        // tem_icms covers the whole note, while IBS/CBS is per item. The first item is left with
        // an empty imposto element, and the second starts directly with IBSCBS. The forbidden
        // fragment does not match ICMSTot, because it closes the tag right after ICMS.
        nota.tem_icms = false;
        nota.itens[0].ibscbs.reset();
        casos.push_back({"sem ICMS e sem IBS/CBS", nota,
                         {"<vProd>500.00</vProd></prod>\n      <imposto></imposto>\n    </det>",
                          "<imposto><IBSCBS><CST>000</CST>"},
                         {"<ICMS>"}});
    }
    {
        NotaSintetica nota = nota_exemplo();
        // The flag wins over the values: the IBS of 600 centavos is not written anywhere.
        nota.tem_ibscbs_tot = false;
        nota.ibs_centavos = 600;
        casos.push_back({"sem IBSCBSTot", nota, {"<vNF>1200.00</vNF></ICMSTot></total>"}, {"IBSCBSTot"}});
    }
    {
        // The largest series, number and code that fit the key: 3, 9 and 8 digits. Item 1234 shows
        // that the padding of cProd is a minimum width and does not cut a longer number.
        NotaSintetica nota = nova_nota(1, 28, 999, 999999999, 99999999, {1});
        nota.itens[0].n_item = 1234;
        nota.itens[0].cfop = "3102";
        nota.uf_dest = "EX";
        nota.id_dest = 3;
        nota.fin_nfe = 4;
        nota.crt = 1;
        casos.push_back({"números nos limites", nota,
                         {"<serie>999</serie><nNF>999999999</nNF>", "<dhEmi>2026-09-28T",
                          "<idDest>3</idDest>", "<finNFe>4</finNFe>", "<CRT>1</CRT>",
                          "<UF>EX</UF></enderDest>", "<det nItem=\"1234\">",
                          "<cProd>PROD1234</cProd>", "<CFOP>3102</CFOP><vProd>0.01</vProd>"},
                         {}});
    }
    {
        // Without items the total comes right after dest, with zero sums. The search for the det
        // tag does not trip over dest, whose fourth character differs.
        NotaSintetica nota = nova_nota(0, 1, 1, 1, 1, {});
        casos.push_back({"sem itens", nota,
                         {"</dest>\n    <total><ICMSTot><vProd>0.00</vProd><vICMS>0.00</vICMS>"
                          "<vNF>0.00</vNF>"},
                         {"<det"}});
    }

    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const std::string xml = xml_de(caso.nota);
        for (std::string_view trecho : caso.contem) EXPECT_NE(xml.find(trecho), std::string::npos) << trecho;
        for (std::string_view trecho : caso.nao_contem) EXPECT_EQ(xml.find(trecho), std::string::npos) << trecho;
        // These two hold for every variation: no LF at the end and no CR anywhere, even on
        // Windows.
        EXPECT_NE(xml.back(), '\n');
        EXPECT_EQ(xml.find('\r'), std::string::npos);
    }
}

// Each value is the first one past its limit, such as 1000 for a series that goes up to 999; the
// limits themselves are accepted in the test above. The other fields stay valid, so the reported
// name can only come from the altered one.
TEST(EscreverXml, ComponenteForaDaFaixaNaoProduzTexto) {
    struct Caso {
        std::string_view campo;
        NotaSintetica nota;
    };
    NotaSintetica serie = nota_exemplo();
    serie.serie = 1000;
    NotaSintetica numero = nota_exemplo();
    numero.n_nf = 1000000000;
    NotaSintetica codigo = nota_exemplo();
    codigo.c_nf = 100000000;
    for (const Caso& caso : {Caso{"serie", serie}, Caso{"numero", numero}, Caso{"codigo_numerico", codigo}}) {
        SCOPED_TRACE(caso.campo);
        const auto xml = escrever_xml(caso.nota);
        ASSERT_FALSE(xml.has_value());
        EXPECT_EQ(xml.error(), ErroChave{erro_chave::CampoInvalido{caso.campo}});
        // escrever_xml must hand on the error of chave_da_nota unchanged.
        EXPECT_EQ(chave_da_nota(caso.nota).error(), xml.error());
    }
}

// O texto escrito tem de voltar pelo leitor real com tudo o que a nota descreve.
TEST(EscreverXml, VoltaPeloLeitorDeNfe) {
    std::vector<NotaSintetica> notas;
    notas.push_back(nota_exemplo());
    {
        // Mixes defects and limits in a single note: a CST of one digit, an item without the group
        // and a different CFOP. The fourth item takes the default, so the sum is 5 + 25000 +
        // 100000 + 10000 = 135005 centavos, or 1350.05.
        NotaSintetica nota = nova_nota(4, 28, 999, 999999999, 99999999, {5, 25000, 100000});
        nota.ibs_centavos = 600;
        nota.cbs_centavos = 400;
        nota.itens[1].ibscbs = IbsCbsSintetico{"0", "000001"};
        nota.itens[2].ibscbs.reset();
        nota.itens[3].cfop = "6102";
        notas.push_back(nota);
    }
    {
        // The opposite end: zero is valid for series, number and code. It also turns off ICMS and
        // IBSCBSTot to check that the reader reports them as absent.
        NotaSintetica nota = nova_nota(1, 1, 0, 0, 0, {500000});
        nota.tem_icms = false;
        nota.tem_ibscbs_tot = false;
        nota.uf_dest = "EX";
        nota.id_dest = 3;
        nota.crt = 1;
        nota.fin_nfe = 2;
        nota.itens[0].cfop = "3102";
        notas.push_back(nota);
    }

    for (std::size_t n = 0; n < notas.size(); ++n) {
        SCOPED_TRACE(n);
        const NotaSintetica& nota = notas[n];
        const std::string xml = xml_de(nota);
        const auto lida = ler_nfe(xml);
        ASSERT_TRUE(lida.has_value()) << lida.error().mensagem();
        const NFe& nfe = *lida;

        EXPECT_EQ(nfe.chave, chave_da_nota(nota).value());
        EXPECT_EQ(nfe.ide.c_uf, 35);
        EXPECT_EQ(nfe.ide.modelo, 55);
        EXPECT_EQ(nfe.ide.serie, nota.serie);
        EXPECT_EQ(nfe.ide.numero, nota.n_nf);
        EXPECT_EQ(nfe.ide.id_dest, nota.id_dest);
        EXPECT_EQ(nfe.ide.fin_nfe, nota.fin_nfe);
        EXPECT_EQ(nfe.ide.tp_emis, 1);
        EXPECT_EQ(nfe.ide.ambiente.tipo(), Ambiente::Tipo::Homologacao);
        // The reader gives only the date part of dhEmi, so the expected text pads the day by hand:
        // 5 becomes 2026-09-05.
        EXPECT_EQ(nfe.ide.data_emissao(), "2026-09-" + std::string(nota.dia < 10 ? "0" : "") +
                                              std::to_string(nota.dia));
        EXPECT_EQ(nfe.emitente.documento, (Documento{Documento::Tipo::Cnpj, "57390264000116"}));
        EXPECT_EQ(nfe.emitente.uf, "SP");
        EXPECT_EQ(nfe.emitente.crt, nota.crt);
        ASSERT_TRUE(nfe.destinatario.has_value());
        EXPECT_EQ(nfe.destinatario->uf, nota.uf_dest);
        // None of these notes sets c_stat, so the XML is a bare NFe without a protocol.
        EXPECT_FALSE(nfe.protocolo.has_value());
        EXPECT_TRUE(nfe.valores_invalidos.empty());

        ASSERT_EQ(nfe.itens.size(), nota.itens.size());
        // Added up here from the items of the note, independently of the writer, and compared with
        // vProd and vNF after the loop.
        std::uint64_t soma = 0;
        for (std::size_t i = 0; i < nota.itens.size(); ++i) {
            SCOPED_TRACE(i);
            const ItemSintetico& escrito = nota.itens[i];
            const Item& item = nfe.itens[i];
            soma += escrito.centavos;
            EXPECT_EQ(item.n_item, escrito.n_item);
            EXPECT_EQ(item.cfop, escrito.cfop);
            EXPECT_EQ(item.ncm, "08119000");
            EXPECT_EQ(item.v_prod.texto, texto_monetario_xml(escrito.centavos));
            EXPECT_EQ(item.v_prod.valor, Decimal::ler(texto_monetario_xml(escrito.centavos)));
            if (nota.tem_icms) {
                EXPECT_EQ(item.icms, (GrupoIcms{GrupoIcms::Tipo::Cst, "00"}));
            } else {
                EXPECT_FALSE(item.icms.has_value());
            }
            if (escrito.ibscbs) {
                // The group must come back as written, including the malformed CST "0": the reader
                // does not correct it.
                EXPECT_EQ(item.ibscbs, (GrupoIbsCbs{escrito.ibscbs->cst, escrito.ibscbs->c_class_trib}));
            } else {
                EXPECT_FALSE(item.ibscbs.has_value());
            }
        }
        const std::string total = texto_monetario_xml(soma);
        EXPECT_EQ(nfe.totais.v_prod.texto, total);
        EXPECT_EQ(nfe.totais.v_nf.texto, total);
        EXPECT_EQ(nfe.totais.v_nf.valor, Decimal::ler(total));
        EXPECT_EQ(nfe.totais.v_icms.valor, Decimal::ler("0.00"));
        // Fatal, because the block below dereferences the optional on the strength of this
        // equality.
        ASSERT_EQ(nfe.totais.ibscbs.has_value(), nota.tem_ibscbs_tot);
        if (nota.tem_ibscbs_tot) {
            EXPECT_EQ(nfe.totais.ibscbs->v_bc_ibscbs.texto, "100.00");
            // Same condition as in the writer: with either value nonzero both are present, and
            // with both at zero neither is.
            if (nota.ibs_centavos != 0 || nota.cbs_centavos != 0) {
                ASSERT_TRUE(nfe.totais.ibscbs->v_ibs.has_value());
                ASSERT_TRUE(nfe.totais.ibscbs->v_cbs.has_value());
                EXPECT_EQ(nfe.totais.ibscbs->v_ibs->texto, texto_monetario_xml(nota.ibs_centavos));
                EXPECT_EQ(nfe.totais.ibscbs->v_cbs->texto, texto_monetario_xml(nota.cbs_centavos));
            } else {
                EXPECT_FALSE(nfe.totais.ibscbs->v_ibs.has_value());
                EXPECT_FALSE(nfe.totais.ibscbs->v_cbs.has_value());
            }
        }
    }
}

// The first line of the EFD, the same in both tests that use it. It carries the period from 1 to
// 30 September 2026 and already ends in CR LF.
constexpr std::string_view linha_0000 =
    "|0000|017|0|01092026|30092026|DEMO AUDITORIA FISCAL LTDA|57390264000116||SP|111111111|3550308|||A|1|\r\n";

TEST(EscreverEfd, ListaVaziaTemSo0000E9999) {
    // QTD_LIN counts the 9999 itself, hence 2. With no participants given, no 0150 is written.
    EXPECT_EQ(escrever_efd({}), std::string(linha_0000) + "|9999|2|\r\n");
}

TEST(EscreverEfd, LancamentoComESemC190ByteAByte) {
    const std::string chave = "35260957390264000116550010009000011809000016";
    // The fields left out keep their defaults: COD_SIT 00, participant 001 and empty VL_ICMS. The
    // second entry has a short key and a VL_DOC of "abc" to show that the writer copies the texts
    // without validating them.
    const std::vector<LancamentoC100> lancamentos = {
        {chave, 900001, 5, "1200,00", C190Sintetico{"5102", "1200,00"}},
        {"123", 7, 30, "abc", std::nullopt},
    };
    // The day fills both dates of the C100, with two digits (5 gives 05092026), while the document
    // number is not padded. The C190 repeats VL_OPR as the tax base, leaves the rate empty and
    // writes 0,00 of ICMS. QTD_LIN is 5: 0000, two C100, one C190 and the 9999.
    const std::string esperado =
        std::string(linha_0000) +
        "|C100|1|0|001|55|00|1|900001|" + chave + "|05092026|05092026|1200,00||||||||||||||||||\r\n"
        "|C190|000|5102||1200,00|1200,00|0,00||||||\r\n"
        "|C100|1|0|001|55|00|1|7|123|30092026|30092026|abc||||||||||||||||||\r\n"
        "|9999|5|\r\n";
    EXPECT_EQ(escrever_efd(lancamentos), esperado);
}

TEST(EscreverEfd, VoltaPeloLeitorDaEfd) {
    const std::string chave = "35260957390264000116550010009000011809000016";
    // 4294967295 is the largest value of num_doc and must survive the round trip. The three
    // entries repeat the same key on purpose of no check here: the reader accepts it and keeps
    // three separate C100.
    const std::vector<LancamentoC100> lancamentos = {
        {chave, 900001, 5, "1200,00", C190Sintetico{"5102", "1200,00"}},
        {chave, 4294967295u, 28, "0,05", std::nullopt},
        {chave, 1, 1, "1210,00", C190Sintetico{"6102", "1210,00"}},
    };
    const std::string texto = escrever_efd(lancamentos);
    const auto lido = ler_efd(texto);
    ASSERT_TRUE(lido.has_value()) << lido.error().mensagem();
    const ArquivoEfd& efd = *lido;

    EXPECT_TRUE(efd.valores_invalidos.empty());
    EXPECT_EQ(efd.qtd_lin, 7u);  // 0000, três C100, dois C190 e o 9999
    EXPECT_EQ(efd.competencia(), "2026-09");
    EXPECT_EQ(efd.registro_0000.nome, "DEMO AUDITORIA FISCAL LTDA");
    EXPECT_EQ(efd.registro_0000.cnpj, "57390264000116");
    EXPECT_FALSE(efd.registro_0000.cpf.has_value());
    EXPECT_EQ(efd.registro_0000.dt_ini, (DataEfd{2026, 9, 1}));
    EXPECT_EQ(efd.registro_0000.dt_fin, (DataEfd{2026, 9, 30}));

    ASSERT_EQ(efd.c100.size(), lancamentos.size());
    for (std::size_t i = 0; i < lancamentos.size(); ++i) {
        SCOPED_TRACE(i);
        const LancamentoC100& escrito = lancamentos[i];
        const RegistroC100& c100 = efd.c100[i];
        // From here to the series, the values are the same for the three entries, since the
        // entries leave them at the writer's constants and defaults.
        EXPECT_EQ(c100.ind_oper, 1);
        EXPECT_EQ(c100.ind_emit, 0);
        EXPECT_EQ(c100.cod_mod, "55");
        EXPECT_EQ(c100.situacao.tipo(), SituacaoDocumento::Tipo::Regular);
        EXPECT_EQ(c100.ser, "1");
        EXPECT_EQ(c100.num_doc, escrito.num_doc);
        EXPECT_EQ(c100.chv_nfe, escrito.chave);
        EXPECT_EQ(c100.dt_doc, (DataEfd{2026, 9, escrito.dia}));
        EXPECT_EQ(c100.dt_e_s, (DataEfd{2026, 9, escrito.dia}));
        ASSERT_TRUE(c100.vl_doc.has_value());
        std::string com_ponto = escrito.vl_doc;
        // Decimal::ler is given a point as separator, so the comma of the EFD is replaced first.
        // Each VL_DOC in this list has a comma, which the indexing relies on.
        com_ponto[com_ponto.find(',')] = '.';
        EXPECT_EQ(c100.vl_doc->valor, Decimal::ler(com_ponto));
        if (escrito.c190) {
            ASSERT_EQ(c100.c190.size(), 1u);
            const RegistroC190& c190 = c100.c190[0];
            std::string vl_opr = escrito.c190->vl_opr;
            vl_opr[vl_opr.find(',')] = '.';
            EXPECT_EQ(c190.cst_icms, "000");
            EXPECT_EQ(c190.cfop, escrito.c190->cfop);
            // The empty rate comes back as absent, which is different from a rate of zero.
            EXPECT_FALSE(c190.aliq_icms.has_value());
            EXPECT_EQ(c190.vl_opr.valor, Decimal::ler(vl_opr));
            EXPECT_EQ(c190.vl_bc_icms.valor, Decimal::ler(vl_opr));
            // The text kept by the reader has a point, although the file has 0,00.
            EXPECT_EQ(c190.vl_icms.texto, "0.00");
        } else {
            EXPECT_TRUE(c100.c190.empty());
        }
    }
}

}  // namespace
}  // namespace conferix
