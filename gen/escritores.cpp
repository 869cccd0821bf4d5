/*
 * Turns in-memory notes and ledger entries into the two text formats of the demo, NF-e XML and
 * pipe-separated EFD. A caller takes a base note from nova_nota, changes the fields it wants and
 * hands it to escrever_xml, which derives the access key from those same fields. Amounts stay in
 * whole centavos until they are formatted, so no rounding occurs. escrever_efd works apart from
 * the notes: it writes the entries as given and counts its records for the closing line.
 */
#include "gen/escritores.hpp"

#include <initializer_list>
#include <string>

namespace conferix {

namespace {

// Pads but never cuts: 5 becomes 05, while 123 stays 123.
std::string dois_digitos(unsigned valor) {
    std::string texto = std::to_string(valor);
    if (texto.size() < 2) texto.insert(0, 2 - texto.size(), '0');
    return texto;
}

std::string tres_digitos(unsigned valor) {
    std::string texto = std::to_string(valor);
    if (texto.size() < 3) texto.insert(0, 3 - texto.size(), '0');
    return texto;
}

// 120050 gives 1200, the separator and 50. The padding matters for small remainders: 5 centavos
// must read 0.05, not 0.5.
std::string texto_monetario(std::uint64_t centavos, char separador) {
    return std::to_string(centavos / 100) + separador + dois_digitos(static_cast<unsigned>(centavos % 100));
}

// ICMS is decided for the whole note, IBS/CBS item by item. With neither, the element is written
// empty.
std::string grupo_imposto(const NotaSintetica& nota, const ItemSintetico& item) {
    std::string texto = "<imposto>";
    if (nota.tem_icms) texto += "<ICMS><ICMS00><CST>00</CST></ICMS00></ICMS>";
    if (item.ibscbs) {
        texto += "<IBSCBS><CST>" + item.ibscbs->cst + "</CST><cClassTrib>" +
                 item.ibscbs->c_class_trib + "</cClassTrib></IBSCBS>";
    }
    return texto + "</imposto>";
}

// Three outcomes: nothing, a total with only the base, or a total with IBS and CBS. The base is a
// fixed 100.00 and does not follow the items.
std::string grupo_totais_ibscbs(const NotaSintetica& nota) {
    if (!nota.tem_ibscbs_tot) return {};
    std::string texto = "<IBSCBSTot><vBCIBSCBS>100.00</vBCIBSCBS>";
    // One non-zero amount is enough to write both groups, the other as 0.00. All the IBS goes to
    // the state share and the municipal share is zero, so the parts add up to vIBS.
    if (nota.ibs_centavos != 0 || nota.cbs_centavos != 0) {
        const std::string ibs = texto_monetario_xml(nota.ibs_centavos);
        const std::string cbs = texto_monetario_xml(nota.cbs_centavos);
        texto += "<gIBS><gIBSUF><vDif>0.00</vDif><vDevTrib>0.00</vDevTrib><vIBSUF>" + ibs +
                 "</vIBSUF></gIBSUF><gIBSMun><vDif>0.00</vDif><vDevTrib>0.00</vDevTrib>"
                 "<vIBSMun>0.00</vIBSMun></gIBSMun><vIBS>" + ibs +
                 "</vIBS></gIBS><gCBS><vDif>0.00</vDif><vDevTrib>0.00</vDevTrib><vCBS>" + cbs +
                 "</vCBS></gCBS>";
    }
    return texto + "</IBSCBSTot>";
}

// Linha de registro da EFD: |campo|campo|...| seguida de CR LF.
void anexar_registro(std::string& saida, std::initializer_list<std::string_view> campos) {
    // Each field brings its leading bar and the last bar closes the line, so an empty field still
    // holds its position: C190, empty, 5102 gives |C190||5102|.
    for (std::string_view campo : campos) {
        saida += '|';
        saida += campo;
    }
    saida += "|\r\n";
}

}  // namespace

NotaSintetica nova_nota(std::size_t n, std::uint8_t dia, std::uint16_t serie, std::uint32_t n_nf,
                        std::uint32_t c_nf, const std::vector<std::uint64_t>& centavos) {
    NotaSintetica nota;
    nota.dia = dia;
    nota.serie = serie;
    nota.n_nf = n_nf;
    nota.c_nf = c_nf;
    nota.itens.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        ItemSintetico item;
        item.n_item = static_cast<std::uint16_t>(i + 1);
        // Items beyond the end of the list are worth 100,00, and surplus values are ignored.
        item.centavos = i < centavos.size() ? centavos[i] : 10000;
        nota.itens.push_back(std::move(item));
    }
    return nota;
}

// Only series, number and code vary. The day is not part of the key, so two notes that differ just
// in the day get the same one.
std::expected<Chave, ErroChave> chave_da_nota(const NotaSintetica& nota) {
    ComponentesChave componentes;
    componentes.cnpj_cpf = std::string(cnpj_demo);
    componentes.c_uf = c_uf_demo;
    // These fixed values are repeated as text in escrever_xml and, for the month, in escrever_efd
    // (2026-09, 092026). Changing one side alone makes the key contradict the document.
    componentes.aamm = 2609;
    componentes.modelo = 55;
    componentes.serie = nota.serie;
    componentes.numero = nota.n_nf;
    componentes.tp_emis = 1;
    componentes.codigo_numerico = nota.c_nf;
    return Chave::montar(componentes);
}

std::string texto_monetario_xml(std::uint64_t centavos) { return texto_monetario(centavos, '.'); }
std::string texto_monetario_efd(std::uint64_t centavos) { return texto_monetario(centavos, ','); }

std::expected<std::string, ErroChave> escrever_xml(const NotaSintetica& nota) {
    const auto chave = chave_da_nota(nota);
    if (!chave) return std::unexpected(chave.error());

    // The sum serves as both vProd and vNF: items of 50000 and 70000 give 1200.00. IBS and CBS
    // stay outside it.
    std::uint64_t soma = 0;
    for (const ItemSintetico& item : nota.itens) soma += item.centavos;
    const std::string total = texto_monetario_xml(soma);

    std::string xml;
    xml += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // Opened under the same condition that closes it at the end; the two tests must stay equal for
    // the XML to be well formed.
    if (nota.c_stat) xml += "<nfeProc xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">\n";
    xml += "<NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\">\n";
    xml += "  <infNFe versao=\"4.00\" Id=\"NFe";
    xml += chave->como_str();
    xml += "\">\n";
    xml += "    <ide><cUF>" + std::to_string(c_uf_demo) +
           "</cUF><natOp>Venda</natOp><mod>55</mod><serie>" + std::to_string(nota.serie) +
           "</serie><nNF>" + std::to_string(nota.n_nf) + "</nNF>\n";
    xml += "      <dhEmi>2026-09-" + dois_digitos(nota.dia) +
           "T10:00:00-03:00</dhEmi><tpNF>1</tpNF><idDest>" + std::to_string(nota.id_dest) +
           "</idDest>\n";
    xml += "      <tpEmis>1</tpEmis><tpAmb>2</tpAmb><finNFe>" + std::to_string(nota.fin_nfe) +
           "</finNFe></ide>\n";
    xml += "    <emit><CNPJ>" + std::string(cnpj_demo) + "</CNPJ><enderEmit><UF>SP</UF></enderEmit><CRT>" +
           std::to_string(nota.crt) + "</CRT></emit>\n";
    xml += "    <dest><CNPJ>" + std::string(cnpj_cliente_demo) + "</CNPJ><enderDest><UF>" + nota.uf_dest +
           "</UF></enderDest></dest>\n";
    for (const ItemSintetico& item : nota.itens) {
        xml += "    <det nItem=\"" + std::to_string(item.n_item) + "\">\n";
        xml += "      <prod><cProd>PROD" + tres_digitos(item.n_item) +
               "</cProd><NCM>08119000</NCM><CFOP>" + item.cfop + "</CFOP><vProd>" +
               texto_monetario_xml(item.centavos) + "</vProd></prod>\n";
        xml += "      " + grupo_imposto(nota, item) + "\n";
        xml += "    </det>\n";
    }
    // vICMS is 0.00 even when the items carry an ICMS group.
    xml += "    <total><ICMSTot><vProd>" + total + "</vProd><vICMS>0.00</vICMS><vNF>" + total +
           "</vNF></ICMSTot>" + grupo_totais_ibscbs(nota) + "</total>\n";
    xml += "  </infNFe>\n";
    xml += "</NFe>";
    if (nota.c_stat) {
        xml += "\n<protNFe versao=\"4.00\"><infProt><tpAmb>2</tpAmb><chNFe>";
        xml += chave->como_str();
        // Dropping the first digit of a six-digit number keeps the protocol at 15 digits: 900007
        // gives 1352600000 followed by 00007.
        xml += "</chNFe><dhRecbto>2026-09-" + dois_digitos(nota.dia) + "T10:01:00-03:00</dhRecbto><nProt>1352600000" +
               std::to_string(nota.n_nf).substr(1) + "</nProt><cStat>" + std::to_string(*nota.c_stat) +
               "</cStat></infProt></protNFe>\n</nfeProc>";
    }
    return xml;
}

std::string escrever_efd(const std::vector<LancamentoC100>& lancamentos,
                         const std::vector<ParticipanteSintetico>& participantes) {
    std::string efd;
    // Goes up by one after each record written; a new record type needs its own increment or the
    // closing total is wrong.
    std::size_t linhas = 0;
    anexar_registro(efd, {"0000", "017", "0", "01092026", "30092026", nome_demo, cnpj_demo, "", "SP", "111111111",
                          "3550308", "", "", "A", "1"});
    ++linhas;
    for (const ParticipanteSintetico& p : participantes) {
        anexar_registro(efd, {"0150", p.cod_part, p.nome, "01058", p.cnpj, "", "", "3106200", "", "RUA A", "1", "",
                              "CENTRO"});
        ++linhas;
    }
    for (const LancamentoC100& lancamento : lancamentos) {
        const std::string num_doc = std::to_string(lancamento.num_doc);
        const std::string data = dois_digitos(lancamento.dia) + "092026";
        // Cancelado, denegado ou inutilizado: só os campos de identificação do documento.
        const bool so_identificacao = lancamento.cod_sit != "00";
        const std::string dia = so_identificacao ? "" : data;
        // dia_doc is read only when it exists and the status is 00. Otherwise both dates are the
        // same: the issue day, or blank for an entry with identification only.
        const std::string dia_doc =
            so_identificacao || !lancamento.dia_doc ? dia : dois_digitos(*lancamento.dia_doc) + "092026";
        // Fields are positional, 29 in all, with VL_DOC in the 12th place and VL_ICMS in the 22nd.
        // Adding or removing an empty string shifts everything after it.
        anexar_registro(efd, {"C100", "1", "0", so_identificacao ? "" : lancamento.cod_part, "55", lancamento.cod_sit,
                              "1", num_doc, lancamento.chave, dia_doc, dia, lancamento.vl_doc, "", "", "", "", "", "",
                              "", "", "", lancamento.vl_icms, "", "", "", "", "", "", ""});
        ++linhas;
        // The C190 carries no key: it belongs to the C100 just above it, so it must be written
        // before the next entry.
        if (lancamento.c190) {
            const C190Sintetico& c190 = *lancamento.c190;
            anexar_registro(efd, {"C190", "000", c190.cfop, "", c190.vl_opr, c190.vl_opr, "0,00",
                                  "", "", "", "", ""});
            ++linhas;
        }
    }
    // The closing record counts itself. The 0000, two participants, one C100 and one C190 make 5
    // lines, and the total written is 6.
    anexar_registro(efd, {"9999", std::to_string(linhas + 1)});
    return efd;
}

}  // namespace conferix
