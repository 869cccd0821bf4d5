/*
 * Generates the demo month as data: four groups of invoices, the EFD that books them, the tally of
 * expected findings and the LEIA-ME built from that tally. In the first group a seed picks both
 * the note and its planted defect; the other three come from fixed tables. gerar_cenario writes
 * each note as XML, reads it back with ler_nfe and builds the ledger entry from what was read, so
 * XML and EFD agree except where a table row makes them differ. Entries, table rows and counts
 * pile up through the loops, and the EFD and LEIA-ME are written last because they need the full
 * lists.
 */
#include "gen/cenario.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace conferix {

namespace {

// The increment is odd, so adding it modulo 2^64 takes the state through all 2^64 values before
// one repeats.
constexpr std::uint64_t incremento_splitmix = 0x9E3779B97F4A7C15ULL;

// Valores dos itens sorteados: 100,00, 250,00, 1000,00 e 5000,00.
constexpr std::array<std::uint64_t, 4> valores_sorteaveis = {10000, 25000, 100000, 500000};

// Views into string literals, which outlive every use, so rows can be returned by reference and
// copied freely.
struct InfoDefeito {
    std::string_view nome;
    std::string_view regra;  // vazia para Nenhum
    std::string_view arquivo;
    std::string_view descricao;
};

// Row order must follow the numbering of Defeito, because info() indexes by the enum value.
// Swapping two rows would compile and simply label the notes with the wrong file and rule. A row
// left out would also compile, leaving an entry of empty views at the end.
constexpr std::array<InfoDefeito, quantidade_defeitos> info_defeitos = {{
    {"Nenhum", "", "a-limpa.xml", "nota íntegra, contraste contra falso positivo"},
    {"ItemSemGrupoIbsCbs", "A-IBSCBS-001", "a-a-ibscbs-001.xml",
     "item de CRT=3 sem grupo det/imposto/IBSCBS"},
    {"CstIbsCbsForaDoFormato", "A-IBSCBS-002", "a-a-ibscbs-002.xml",
     "IBSCBS/CST com 1 dígito, fora do \\d{3}"},
    {"TotalIbsCbsAusente", "A-TOTAL-001", "a-a-total-001.xml",
     "itens com IBS/CBS e total/IBSCBSTot ausente"},
    {"TotalIbsCbsSemItem", "A-TOTAL-002", "a-a-total-002.xml",
     "total/IBSCBSTot informado sem item com IBS/CBS"},
    {"CfopIncoerenteComIdDest", "A-CFOP-001", "a-a-cfop-001.xml",
     "CFOP 6102 (interestadual) com idDest 1"},
    {"CfopExteriorSemUfEx", "A-CFOP-002", "a-a-cfop-002.xml",
     "CFOP 3102 (exterior) com UF do destino ≠ EX"},
}};

// There is no bounds check: the value must be one of the enumerators, as it is when it comes from
// a draw modulo quantidade_defeitos.
const InfoDefeito& info(Defeito defeito) { return info_defeitos[static_cast<std::size_t>(defeito)]; }

// The two contrast texts go only into the LEIA-ME table. They are never used as keys of the
// gabarito, where they would count as expected findings.
constexpr std::string_view regra_contraste_a = "nenhuma — nota de contraste";
constexpr std::string_view regra_contraste_b = "nenhuma — escrituração certa";

// Notas "b-": todas com dois itens de 500,00 e 700,00, série 1, vNF 1200,00.
struct NotaB {
    // The names end up in the scenario's file list and in the LEIA-ME, so they have to stay unique
    // across all four groups.
    std::string_view arquivo;
    std::uint8_t dia;
    std::uint32_t n_nf;
    std::uint32_t c_nf;
    bool tem_icms;
    bool com_ibs_cbs;  // IBS 6,00 e CBS 4,00 no total
    // Independent of the note's real total, which is what lets b-vl-doc-divergente.xml book
    // 1400,00 for a note of 1200,00.
    std::optional<std::string_view> vl_doc;  // sem valor: fora da EFD
    // Read only when vl_doc is present. In b-c190-contaminado.xml it is 1210,00, that is 1200,00 +
    // IBS 6,00 + CBS 4,00.
    std::optional<std::string_view> vl_opr;  // sem valor: C100 sem C190
    std::string_view regra;                  // vazia: nenhuma regra deve disparar
    std::string_view descricao;
};

// Built on the first call and shared afterwards. The n_nf and c_nf values go into the access key,
// so a new row needs a number not used in this table, in notas_c, in notas_d or by the entry
// without XML (900099).
const std::array<NotaB, 6>& notas_b() {
    static const std::array<NotaB, 6> notas = {{
        {"b-ok-hibrida.xml", 5, 900001, 80900001, true, true, "1200,00", "1200,00", "",
         "híbrida escriturada certa (vNF = VL_DOC = soma de VL_OPR)"},
        {"b-so-ibscbs-fora-efd.xml", 6, 900002, 80900002, false, true, std::nullopt, std::nullopt,
         "B-BALDE-001", "nota exclusiva de IBS/CBS fora da EFD — ausência esperada"},
        {"b-so-ibscbs-escriturada.xml", 7, 900003, 80900003, false, true, "1200,00", std::nullopt,
         "B-ESCRIT-001", "nota exclusiva de IBS/CBS escriturada na EFD"},
        {"b-nota-sem-efd.xml", 8, 900004, 80900004, true, false, std::nullopt, std::nullopt,
         "B-LASTRO-001", "NF-e autorizada sem C100 na competência"},
        {"b-vl-doc-divergente.xml", 9, 900005, 80900005, true, false, "1400,00", "1200,00",
         "B-TOTAL-001", "VL_DOC do C100 R$ 200,00 acima do vNF"},
        {"b-c190-contaminado.xml", 10, 900006, 80900006, true, true, "1200,00", "1210,00",
         "B-C190-001", "soma de VL_OPR dos C190 = vNF + vIBS + vCBS"},
    }};
    return notas;
}

// Notas "c-": como as "b-" (dois itens, vNF 1200,00, com ICMS e sem IBS/CBS), cada uma com a
// situação na SEFAZ e a escrituração que faz disparar uma regra de situação ou de duplicidade.
struct NotaC {
    std::string_view arquivo;
    std::uint8_t dia;
    std::uint32_t n_nf;
    std::uint32_t c_nf;
    // When set, escrever_xml wraps the note in nfeProc and adds a protocol with this status.
    std::optional<std::uint16_t> c_stat;  // protocolo; sem ele, NF-e sem protocolo (autorizada)
    unsigned lancamentos;                 // C100 da nota: 0, 1 ou 2 (o segundo sem C190)
    // Any value other than 00 makes the entry lose its amounts and its C190. It is empty for the
    // denied note, which has zero entries and so never reads it.
    std::string_view cod_sit;
    std::string_view regra;
    std::string_view descricao;
};

// Each row counts as one expected finding, however many C100 it produces.
const std::array<NotaC, 4>& notas_c() {
    static const std::array<NotaC, 4> notas = {{
        {"c-cancelada-escriturada.xml", 12, 900007, 80900007, 101, 1, "00", "B-SIT-001",
         "NF-e cancelada (protocolo cStat 101) escriturada com COD_SIT 00"},
        {"c-cancelada-sem-evento.xml", 13, 900008, 80900008, std::nullopt, 1, "02", "B-SIT-002",
         "C100 com COD_SIT 02 de NF-e autorizada, sem evento de cancelamento na pasta"},
        {"c-denegada-sem-c100.xml", 14, 900009, 80900009, 110, 0, "", "B-SIT-003",
         "NF-e denegada (cStat 110) sem C100 de COD_SIT 04"},
        {"c-escriturada-duas-vezes.xml", 15, 900010, 80900010, std::nullopt, 2, "00", "B-DUP-001",
         "a mesma chave em dois C100"},
    }};
    return notas;
}

// Notas "d-": como as "c-", autorizadas e escrituradas uma vez, com um valor do C100 que não
// bate com a nota (ICMS, participante, data).
struct NotaD {
    std::string_view arquivo;
    std::uint8_t dia;
    std::uint32_t n_nf;
    std::uint32_t c_nf;
    // Empty leaves the C100 field blank. Since escrever_xml always writes vICMS as 0.00, any
    // non-zero amount here disagrees with the note.
    std::string_view vl_icms;
    std::string_view cod_part;
    // Without a value, the document date equals the issue day. With 19 on a note of day 18, the
    // C100 gets 19092026 as document date and 18092026 in the next field.
    std::optional<std::uint8_t> dia_doc;
    std::string_view regra;
    std::string_view descricao;
};

// Each row departs from a correct entry in one field only; changing a second one could set off
// another rule and break the count of one finding per row.
const std::array<NotaD, 3>& notas_d() {
    static const std::array<NotaD, 3> notas = {{
        {"d-icms-divergente.xml", 16, 900011, 80900011, "216,00", "001", std::nullopt, "B-ICMS-001",
         "VL_ICMS 216,00 no C100 de nota sem ICMS destacado (vICMS 0,00)"},
        {"d-participante-divergente.xml", 17, 900012, 80900012, "", "002", std::nullopt, "B-PART-001",
         "COD_PART do C100 aponta um 0150 de outro CNPJ que o do destinatário"},
        {"d-data-divergente.xml", 18, 900013, 80900013, "", "001", 19, "B-DATA-001",
         "DT_DOC do C100 um dia depois da emissão"},
    }};
    return notas;
}

// O destinatário de todas as notas do demo e um terceiro que nenhuma nota tem.
const std::vector<ParticipanteSintetico>& participantes_demo() {
    // Code 002 has to stay listed: the C100 of d-participante-divergente.xml points to it and must
    // find a participant with a different CNPJ.
    static const std::vector<ParticipanteSintetico> participantes = {
        {"001", std::string(cnpj_cliente_demo), std::string(nome_cliente_demo)},
        {"002", "11222333000181", "OUTRO CLIENTE LTDA"},
    };
    return participantes;
}

// In centavos: 50000 + 70000 = 120000, written as 1200.00 in the XML. The literals 1200,00 in the
// tables and in gerar_cenario depend on this sum, so they must change together.
const std::vector<std::uint64_t> valores_b = {50000, 70000};

// Each step can be undone (a xor with its own right shift, a product by an odd constant), so
// different states never give the same output. Unsigned overflow is intended and well defined.
// Zero maps to zero.
std::uint64_t misturar(std::uint64_t z) {
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ULL;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return z;
}

// Repeats only the first draw of sortear_nota, so a seed can be tested without building its note.
// The two must keep the same first draw and the same modulo, or buscar_semente would return seeds
// whose note has another defect.
Defeito defeito_da_semente(std::uint64_t semente) {
    return static_cast<Defeito>(SplitMix64(semente).proximo() % quantidade_defeitos);
}

// Dia da emissão: os dois caracteres depois de "AAAA-MM-"; 1 quando não são um número.
std::uint8_t dia_da_emissao(const NFe& nfe) {
    const std::string_view data = nfe.ide.data_emissao();
    // Keeps substr in range and guarantees two characters: in 2026-09-05T10:00:00 the day is at
    // positions 8 and 9.
    if (data.size() < 10) return 1;
    const std::string_view dia = data.substr(8, 2);
    std::uint8_t valor = 0;
    // from_chars takes a pointer range, so the view needs no terminator. Comparing the end pointer
    // rejects half-read text: "5T" parses as 5 but stops one character early, and the result is 1.
    const auto [fim, erro] = std::from_chars(dia.data(), dia.data() + dia.size(), valor);
    if (erro != std::errc{} || fim != dia.data() + dia.size()) return 1;
    return valor;
}

// Fills only what can be taken from the note, plus the two amounts chosen by the caller. Status,
// participant, ICMS and document date keep their defaults until the caller overrides them.
LancamentoC100 lancamento_lido(const NFe& nfe, std::string vl_doc,
                               std::optional<C190Sintetico> c190) {
    LancamentoC100 lancamento;
    lancamento.chave = std::string(nfe.chave.como_str());
    lancamento.num_doc = nfe.ide.numero;
    lancamento.dia = dia_da_emissao(nfe);
    lancamento.vl_doc = std::move(vl_doc);
    lancamento.c190 = std::move(c190);
    return lancamento;
}

// The text is inserted as it is, so a vertical bar in an argument would open an extra Markdown
// column.
std::string linha_tabela(std::string_view arquivo, std::string_view regra,
                         std::string_view descricao) {
    std::string linha = "| `";
    linha += arquivo;
    linha += "` | ";
    linha += regra;
    linha += " | ";
    linha += descricao;
    linha += " |\n";
    return linha;
}

// Only the two counts and the rows vary. The rows must each end in a line break already, as
// linha_tabela leaves them, because they are appended right under the table header.
std::string montar_leia_me(std::size_t arquivos, const std::string& linhas, unsigned achados) {
    std::string texto;
    texto += "# Demo conferix — setembro/2026 sintético\n";
    texto += "\n";
    texto += "Uma competência falsa com " + std::to_string(arquivos) +
             " NF-e e uma EFD. Cada regra do motor dispara **exatamente uma vez**; `a-limpa.xml` "
             "e `b-ok-hibrida.xml` mostram o que é não ter achado.\n";
    texto += "\n";
    texto += "| arquivo | regra | o que foi plantado |\n";
    texto += "|---|---|---|\n";
    texto += linhas;
    texto += "\n";
    texto += "## O que esperar do relatório\n";
    texto += "\n";
    texto += "O `relatorio-demo.xlsx` deve contar **" + std::to_string(achados) +
             " achados**, distribuídos como na tabela. Se uma regra aparecer zero ou duas vezes, "
             "ou surgir achado fora da tabela, o motor está errado — esta tabela é o oráculo do "
             "demo.\n";
    texto += "\n";
    texto += "## Rode você mesmo\n";
    texto += "\n";
    texto += "```powershell\n";
    texto += ".\\conferix.exe auditar --xmls .\\xmls --efd .\\efd-setembro-2026.txt --saida "
             ".\\novo-relatorio.xlsx\n";
    texto += "```\n";
    texto += "\n";
    texto += "Edite um XML, apague um C100 do `.txt`, mude um VL_DOC e rode de novo: é assim que se "
             "testa o motor sem dado de cliente.\n";
    return texto;
}

ErroDemo erro_de_chave(const ErroChave& erro) { return ErroDemo{erro_demo::ChaveInvalida{erro}}; }
ErroDemo erro_de_leitura(const ErroNfe& erro) { return ErroDemo{erro_demo::Parse{erro}}; }

}  // namespace

// The state moves before it is mixed. In the other order, seed 0 would start with a zero, since
// misturar(0) is 0.
std::uint64_t SplitMix64::proximo() {
    estado_ += incremento_splitmix;
    return misturar(estado_);
}

std::string_view nome_do_defeito(Defeito defeito) { return info(defeito).nome; }

// The order of the draws is part of the result: defect, item count, day, number, code, target
// item, then one value per item. Adding, removing or swapping a draw changes the notes of all
// seeds. All draws happen even when the defect ignores them, so the switch never affects the
// sequence.
NotaSemeada sortear_nota(std::uint64_t semente) {
    SplitMix64 gerador(semente);
    const auto defeito = static_cast<Defeito>(gerador.proximo() % quantidade_defeitos);
    // 2 to 4 items, so a defect planted in one item leaves at least one other untouched.
    const std::size_t n = static_cast<std::size_t>(gerador.proximo() % 3 + 2);
    // 1 to 28, a valid day in any month.
    const auto dia = static_cast<std::uint8_t>(gerador.proximo() % 28 + 1);
    // 1 to 999999998: never zero and at most nine digits. The code on the next line goes from 0 to
    // 99999999, at most eight digits.
    const auto n_nf = static_cast<std::uint32_t>(gerador.proximo() % 999999998 + 1);
    const auto c_nf = static_cast<std::uint32_t>(gerador.proximo() % 100000000);
    const std::size_t alvo = static_cast<std::size_t>(gerador.proximo() % n);
    std::vector<std::uint64_t> valores;
    // The mask gives 0 to 3 and matches the table only because it has exactly four values; with
    // another size it must become a modulo.
    for (std::size_t i = 0; i < n; ++i) valores.push_back(valores_sorteaveis[gerador.proximo() & 3]);

    NotaSemeada semeada{defeito, nova_nota(n, dia, 1, n_nf, c_nf, valores)};
    NotaSintetica& nota = semeada.nota;
    switch (defeito) {
        case Defeito::Nenhum:
            break;
        case Defeito::ItemSemGrupoIbsCbs:
            nota.itens[alvo].ibscbs.reset();
            break;
        case Defeito::CstIbsCbsForaDoFormato:
            nota.itens[alvo].ibscbs = IbsCbsSintetico{"0", "000001"};
            break;
        case Defeito::TotalIbsCbsAusente:
            // The items keep their groups; only the total disappears from the XML.
            nota.tem_ibscbs_tot = false;
            break;
        case Defeito::TotalIbsCbsSemItem:
            // CRT 1 impede que os itens sem grupo disparem também a regra do item.
            nota.crt = 1;
            for (ItemSintetico& item : nota.itens) item.ibscbs.reset();
            break;
        case Defeito::CfopIncoerenteComIdDest:
            // The other items keep their CFOP, so the note also mixes two CFOPs. gerar_cenario
            // detects that and expects a second finding, B-C190-002, for the same file.
            nota.itens[alvo].cfop = "6102";
            break;
        case Defeito::CfopExteriorSemUfEx:
            // Um só item e idDest 3, para que só a regra do exterior dispare.
            nota = nova_nota(1, dia, 1, n_nf, c_nf, valores);
            // These changes must follow the rebuild above, which replaces the whole note and would
            // discard them. Of the drawn values, the rebuilt note uses only the first.
            nota.id_dest = 3;
            nota.itens[0].cfop = "3102";
            break;
    }
    return semeada;
}

// The same seed always gives the same XML. The only failure passed on is a refused access key.
std::expected<XmlSemeado, ErroChave> nota_da_semente(std::uint64_t semente) {
    NotaSemeada semeada = sortear_nota(semente);
    auto xml = escrever_xml(semeada.nota);
    if (!xml) return std::unexpected(xml.error());
    return XmlSemeado{std::move(*xml), semeada.defeito};
}

// Tries seeds in ascending order, so the result is the lowest match. A limit of 0 tries nothing
// and returns the error, which carries the limit as the number of attempts.
std::expected<std::uint64_t, ErroDemo> buscar_semente(Defeito defeito, std::uint64_t limite) {
    for (std::uint64_t semente = 0; semente < limite; ++semente) {
        if (defeito_da_semente(semente) == defeito) return semente;
    }
    return std::unexpected(ErroDemo{erro_demo::SementeNaoEncontrada{defeito, limite}});
}

std::string ErroDemo::mensagem() const {
    // The visitor needs one overload per alternative of the variant; a new error type without one
    // here and in depuracao does not compile.
    struct Visitante {
        std::string operator()(const erro_demo::Parse& e) const {
            return "XML gerado não voltou pelo parser: " + e.erro.mensagem();
        }
        std::string operator()(const erro_demo::ChaveInvalida& e) const { return e.erro.mensagem(); }
        std::string operator()(const erro_demo::SementeNaoEncontrada& e) const {
            return "nenhuma semente até " + std::to_string(e.tentadas) + " produziu o defeito " +
                   std::string(nome_do_defeito(e.defeito));
        }
    };
    return std::visit(Visitante{}, tipo);
}

std::string ErroDemo::depuracao() const {
    struct Visitante {
        std::string operator()(const erro_demo::Parse& e) const {
            return "Parse(" + e.erro.depuracao() + ")";
        }
        std::string operator()(const erro_demo::ChaveInvalida& e) const {
            return "Chave(" + e.erro.depuracao() + ")";
        }
        std::string operator()(const erro_demo::SementeNaoEncontrada& e) const {
            return "SementeNaoEncontrada { defeito: " + std::string(nome_do_defeito(e.defeito)) +
                   ", tentadas: " + std::to_string(e.tentadas) + " }";
        }
    };
    return std::visit(Visitante{}, tipo);
}

// Stops at the first failure and returns only the error, never a partial scenario. The order in
// which entries are added is the order of the C100 records in the EFD.
std::expected<CenarioDemo, ErroDemo> gerar_cenario() {
    CenarioDemo cenario;
    std::vector<LancamentoC100> lancamentos;
    std::string linhas;

    // Notas "a-": uma por defeito, cada uma da primeira semente que o produz.
    for (std::size_t i = 0; i < quantidade_defeitos; ++i) {
        const auto defeito = static_cast<Defeito>(i);
        const auto semente = buscar_semente(defeito);
        if (!semente) return std::unexpected(semente.error());
        auto gerada = nota_da_semente(*semente);
        if (!gerada) return std::unexpected(erro_de_chave(gerada.error()));
        // Reading the XML back proves that the generated text parses, and gives the entry the same
        // values an audit would read from the file.
        const auto nfe = ler_nfe(gerada->xml);
        if (!nfe) return std::unexpected(erro_de_leitura(nfe.error()));

        // The XML writes decimals with a point and the EFD with a comma: 350.00 becomes 350,00.
        std::string vl_doc = nfe->totais.v_nf.texto.str();
        std::replace(vl_doc.begin(), vl_doc.end(), '.', ',');
        // Copies vl_doc, so it must come before the next line, which moves it away. The first item
        // always exists, since a drawn note has one to four.
        C190Sintetico c190{nfe->itens.front().cfop.str(), vl_doc};
        lancamentos.push_back(lancamento_lido(*nfe, std::move(vl_doc), std::move(c190)));

        const InfoDefeito& dados = info(defeito);
        // The clean note has an empty rule; counting it would create an empty key and raise the
        // total by one.
        if (defeito != Defeito::Nenhum) ++cenario.gabarito[std::string(dados.regra)];
        linhas += linha_tabela(dados.arquivo,
                               defeito == Defeito::Nenhum ? regra_contraste_a : dados.regra,
                               dados.descricao);
        // O C190 do demo leva só o CFOP do primeiro item: o item de outro CFOP fica sem C190.
        const bool outro_cfop = std::ranges::any_of(
            nfe->itens, [&](const Item& item) { return item.cfop != nfe->itens.front().cfop; });
        // With 5102 in one item and 6102 in another, the single C190 covers only the first item's
        // CFOP, whichever item received the defect.
        if (outro_cfop) {
            ++cenario.gabarito["B-C190-002"];
            linhas += linha_tabela(dados.arquivo, "B-C190-002",
                                   "o C190 único leva o CFOP do primeiro item; o item de outro CFOP fica sem C190");
        }
        cenario.arquivos.emplace_back(std::string(dados.arquivo), std::move(gerada->xml));
    }

    // Notas "b-": feitas à mão, cada uma escriturada certa ou errada de um jeito preciso.
    for (const NotaB& b : notas_b()) {
        NotaSintetica nota = nova_nota(2, b.dia, 1, b.n_nf, b.c_nf, valores_b);
        nota.tem_icms = b.tem_icms;
        if (b.com_ibs_cbs) {
            // Non-zero amounts make escrever_xml add the IBS and CBS subtotals. They are not added
            // to vNF, which stays at 1200.00.
            nota.ibs_centavos = 600;
            nota.cbs_centavos = 400;
        }
        auto xml = escrever_xml(nota);
        if (!xml) return std::unexpected(erro_de_chave(xml.error()));
        const auto nfe = ler_nfe(*xml);
        if (!nfe) return std::unexpected(erro_de_leitura(nfe.error()));

        // Skipping this block is what keeps a note out of the EFD: its XML is still delivered, but
        // no C100 mentions its key.
        if (b.vl_doc) {
            std::optional<C190Sintetico> c190;
            if (b.vl_opr) c190 = C190Sintetico{"5102", std::string(*b.vl_opr)};
            lancamentos.push_back(lancamento_lido(*nfe, std::string(*b.vl_doc), std::move(c190)));
        }
        if (!b.regra.empty()) ++cenario.gabarito[std::string(b.regra)];
        linhas += linha_tabela(b.arquivo, b.regra.empty() ? regra_contraste_b : b.regra, b.descricao);
        cenario.arquivos.emplace_back(std::string(b.arquivo), std::move(*xml));
    }

    // Notas "c-": situação na SEFAZ × COD_SIT, e escrituração em dobro.
    for (const NotaC& c : notas_c()) {
        NotaSintetica nota = nova_nota(2, c.dia, 1, c.n_nf, c.c_nf, valores_b);
        nota.c_stat = c.c_stat;
        auto xml = escrever_xml(nota);
        if (!xml) return std::unexpected(erro_de_chave(xml.error()));
        const auto nfe = ler_nfe(*xml);
        if (!nfe) return std::unexpected(erro_de_leitura(nfe.error()));
        // Zero entries leave the denied note without a C100; two give the same key twice, the
        // second time without a C190.
        for (unsigned i = 0; i < c.lancamentos; ++i) {
            // Documento cancelado: só os campos de identificação, sem valores nem C190.
            const bool sem_valores = c.cod_sit != "00";
            std::optional<C190Sintetico> c190;
            if (i == 0 && !sem_valores) c190 = C190Sintetico{"5102", "1200,00"};
            // The amounts have to be left out here. escrever_efd blanks the participant and the
            // dates when the status is not 00, but writes VL_DOC and the C190 as it receives them.
            LancamentoC100 lancamento = lancamento_lido(*nfe, sem_valores ? "" : "1200,00", std::move(c190));
            lancamento.cod_sit = std::string(c.cod_sit);
            lancamentos.push_back(std::move(lancamento));
        }
        ++cenario.gabarito[std::string(c.regra)];
        linhas += linha_tabela(c.arquivo, c.regra, c.descricao);
        cenario.arquivos.emplace_back(std::string(c.arquivo), std::move(*xml));
    }

    // Notas "d-": valores do C100 contra a nota.
    for (const NotaD& d : notas_d()) {
        NotaSintetica nota = nova_nota(2, d.dia, 1, d.n_nf, d.c_nf, valores_b);
        auto xml = escrever_xml(nota);
        if (!xml) return std::unexpected(erro_de_chave(xml.error()));
        const auto nfe = ler_nfe(*xml);
        if (!nfe) return std::unexpected(erro_de_leitura(nfe.error()));
        // Starts from a correct entry; the next three lines apply the row, which changes one of
        // them.
        LancamentoC100 lancamento = lancamento_lido(*nfe, "1200,00", C190Sintetico{"5102", "1200,00"});
        lancamento.vl_icms = std::string(d.vl_icms);
        lancamento.cod_part = std::string(d.cod_part);
        lancamento.dia_doc = d.dia_doc;
        lancamentos.push_back(std::move(lancamento));
        ++cenario.gabarito[std::string(d.regra)];
        linhas += linha_tabela(d.arquivo, d.regra, d.descricao);
        cenario.arquivos.emplace_back(std::string(d.arquivo), std::move(*xml));
    }

    // Lançamento sem XML: chave válida que nenhum arquivo da pasta tem.
    const NotaSintetica sem_xml = nova_nota(2, 11, 1, 900099, 80900099, valores_b);
    // The key is computed without writing any XML, so it is well formed yet belongs to no file.
    const auto chave = chave_da_nota(sem_xml);
    if (!chave) return std::unexpected(erro_de_chave(chave.error()));
    LancamentoC100 sem_nota;
    sem_nota.chave = std::string(chave->como_str());
    // Number and day are filled by hand because there is no note to read them from; they must
    // repeat the values used above for the key.
    sem_nota.num_doc = 900099;
    sem_nota.dia = 11;
    sem_nota.vl_doc = "1200,00";
    sem_nota.c190 = C190Sintetico{"5102", "1200,00"};
    lancamentos.push_back(std::move(sem_nota));
    ++cenario.gabarito["B-LASTRO-002"];
    linhas += "| (sem XML) | B-LASTRO-002 | escrituração sem lastro: C100 de chave que não está na "
              "pasta |\n";

    // Numeração: as notas do demo são de números espalhados pela série 1, uma amostra dela.
    ++cenario.gabarito["B-SEQ-001"];
    // This finding concerns the numbering of the whole folder, so its row names no file.
    linhas += "| (numeração) | B-SEQ-001 | série 1 com números espalhados: a pasta traz só uma amostra "
              "da série |\n";

    unsigned achados = 0;
    // 6 from the seeded defects, 1 for B-C190-002, 5 from notas_b, 4 from notas_c, 3 from notas_d
    // and the 2 added above make 21.
    for (const auto& [regra, quantidade] : cenario.gabarito) achados += quantidade;
    cenario.efd = escrever_efd(lancamentos, participantes_demo());
    // Counts XML files only: 7 + 6 + 4 + 3 = 20. The entry without XML is not among them.
    cenario.leia_me = montar_leia_me(cenario.arquivos.size(), linhas, achados);
    return cenario;
}

}  // namespace conferix
