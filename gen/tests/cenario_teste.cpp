/*
 * Checks the demo scenario generator from the inside out: first the pseudo-random sequence, then
 * the seed search and the note drawn from a seed, and finally the whole set of XML files, EFD,
 * answer key and LEIA-ME. Generated texts are read back with ler_nfe and ler_efd, so a planted
 * defect has to survive real parsing and not just exist in memory. The scenario tests share one
 * instance built by cenario(). Several loops use the numeric value of Defeito as an index, so the
 * enum order, the expected tables and the first generated files have to stay aligned. The last
 * test compares the texts with the reference folder byte for byte.
 */
#include "gen/cenario.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "efd/efd.hpp"
#include "nfe/ler_nfe.hpp"

namespace conferix {
namespace {

// CONFERIX_DADOS_TESTE is a macro that the build has to define as the test data folder. The demo
// subfolder under it holds the reference XML files, EFD and LEIA-ME.
const std::filesystem::path pasta_demo = std::filesystem::path(CONFERIX_DADOS_TESTE) / "demo";

// Returns the whole content of a file. A file that cannot be opened yields an empty string with no
// error of its own, so a wrong path shows up as a mismatch in the comparison that uses the result.
std::string ler_binario(const std::filesystem::path& caminho) {
    // Binary mode keeps CR LF as it is on disk; text mode on Windows would turn it into LF and the
    // EFD comparison would fail.
    std::ifstream arquivo(caminho, std::ios::binary);
    return {std::istreambuf_iterator<char>(arquivo), std::istreambuf_iterator<char>()};
}

// Generates the scenario on the first call and hands out the same object afterwards. If generation
// fails, only the test that made that first call gets the message; later ones receive an empty
// CenarioDemo and fail on its content.
const CenarioDemo& cenario() {
    static const CenarioDemo gerado = [] {
        auto resultado = gerar_cenario();
        // ADD_FAILURE records the failure and goes on, which a lambda that returns a value needs;
        // the fatal gtest macros work only in functions returning void.
        if (!resultado) ADD_FAILURE() << resultado.error().mensagem();
        return resultado.value_or(CenarioDemo{});
    }();
    return gerado;
}

// Splits at LF without producing an extra empty line for a final LF: "a\nb\n" gives two lines,
// while "a\n\nb" gives three, the middle one empty.
std::vector<std::string> linhas_lf(std::string_view texto) {
    std::vector<std::string> linhas;
    std::size_t inicio = 0;
    while (inicio < texto.size()) {
        const std::size_t fim = texto.find('\n', inicio);
        // With no LF left, fim is npos and the count becomes huge; substr cuts it at the end of
        // the text, so the last unterminated line is still kept.
        linhas.emplace_back(texto.substr(inicio, fim - inicio));
        if (fim == std::string_view::npos) break;
        inicio = fim + 1;
    }
    return linhas;
}

TEST(SplitMix64, ValoresConhecidos) {
    // Semente 0: a sequência de referência do SplitMix64.
    SplitMix64 zero(0);
    EXPECT_EQ(zero.proximo(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(zero.proximo(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(zero.proximo(), 0x06C45D188009454FULL);

    // O estado passa de 2^64 sem problema (soma com módulo 2^64).
    SplitMix64 alta(0xFFFFFFFFFFFFFFFFULL);
    // The sum wraps to 0x9E3779B97F4A7C14, which is the state that alta holds after one call. The
    // second value of alta must therefore equal the first value of equivalente.
    SplitMix64 equivalente(0xFFFFFFFFFFFFFFFFULL + 0x9E3779B97F4A7C15ULL);
    alta.proximo();
    EXPECT_EQ(alta.proximo(), equivalente.proximo());

    SplitMix64 doze(12345);
    doze.proximo();
    doze.proximo();
    // Pins the third value for seed 12345; the two calls before it only advance the state.
    EXPECT_EQ(doze.proximo(), 2205171434679333405ULL);
}

TEST(BuscarSemente, PrimeiraSementeDeCadaDefeito) {
    // Indexed by the value of Defeito: seed 15 is the first without a defect and seed 0 already
    // gives CstIbsCbsForaDoFormato. Any change to the order or number of draws in sortear_nota can
    // move these seeds, and with them the reference files.
    const std::uint64_t esperadas[quantidade_defeitos] = {15, 10, 0, 5, 2, 14, 4};
    for (std::size_t i = 0; i < quantidade_defeitos; ++i) {
        const auto defeito = static_cast<Defeito>(i);
        SCOPED_TRACE(nome_do_defeito(defeito));
        const auto semente = buscar_semente(defeito);
        ASSERT_TRUE(semente.has_value());
        EXPECT_EQ(*semente, esperadas[i]);
        EXPECT_EQ(sortear_nota(*semente).defeito, defeito);
    }
}

// The limit is exclusive. With 15 the search covers seeds 0 to 14 and gives up, reporting the
// limit as the number tried; with 16 it reaches seed 15 and finds it.
TEST(BuscarSemente, DesisteNoLimite) {
    const auto semente = buscar_semente(Defeito::Nenhum, 15);
    ASSERT_FALSE(semente.has_value());
    EXPECT_EQ(semente.error(), (ErroDemo{erro_demo::SementeNaoEncontrada{Defeito::Nenhum, 15}}));
    // The fallback 99 differs from the expected seed, so a failed search shows as a mismatch
    // instead of throwing.
    EXPECT_EQ(buscar_semente(Defeito::Nenhum, 16).value_or(99), 15u);
}

TEST(ErroDemo, MensagensEDepuracao) {
    const ErroDemo semente{erro_demo::SementeNaoEncontrada{Defeito::CfopExteriorSemUfEx, 1000000}};
    EXPECT_EQ(semente.mensagem(), "nenhuma semente até 1000000 produziu o defeito CfopExteriorSemUfEx");
    EXPECT_EQ(semente.depuracao(),
              "SementeNaoEncontrada { defeito: CfopExteriorSemUfEx, tentadas: 1000000 }");

    const ErroChave erro_chave{erro_chave::CampoInvalido{"serie"}};
    const ErroDemo chave{erro_demo::ChaveInvalida{erro_chave}};
    EXPECT_EQ(chave.mensagem(), "campo serie inválido para compor a chave de acesso");
    // The debug text wraps that of the inner error. Its tag is "Chave", shorter than the type name
    // ChaveInvalida, so the two must not be assumed equal.
    EXPECT_EQ(chave.depuracao(), "Chave(" + erro_chave.depuracao() + ")");

    const ErroNfe erro_nfe{erro_nfe::CampoObrigatorioAusente{"det"}};
    const ErroDemo parse{erro_demo::Parse{erro_nfe}};
    EXPECT_EQ(parse.mensagem(), "XML gerado não voltou pelo parser: campo obrigatório ausente: det");
    EXPECT_EQ(parse.depuracao(), "Parse(" + erro_nfe.depuracao() + ")");

    // In enum order. If quantidade_defeitos grows without a new name here, the extra position is
    // an empty view and the comparison below fails.
    const std::string_view nomes[quantidade_defeitos] = {
        "Nenhum", "ItemSemGrupoIbsCbs", "CstIbsCbsForaDoFormato", "TotalIbsCbsAusente",
        "TotalIbsCbsSemItem", "CfopIncoerenteComIdDest", "CfopExteriorSemUfEx"};
    for (std::size_t i = 0; i < quantidade_defeitos; ++i)
        EXPECT_EQ(nome_do_defeito(static_cast<Defeito>(i)), nomes[i]);
}

TEST(SortearNota, SementesDeReferencia) {
    {
        SCOPED_TRACE("semente 15");
        const NotaSemeada semeada = sortear_nota(15);
        EXPECT_EQ(semeada.defeito, Defeito::Nenhum);
        // Compares the complete note through its defaulted equality, so a change to any drawn or
        // default field is noticed. Here there are three items of 5000.00 each, on day 12.
        EXPECT_EQ(semeada.nota, nova_nota(3, 12, 1, 884763094, 31080050, {500000, 500000, 500000}));
    }
    {
        SCOPED_TRACE("semente 0");
        const NotaSemeada semeada = sortear_nota(0);
        EXPECT_EQ(semeada.defeito, Defeito::CstIbsCbsForaDoFormato);
        NotaSintetica esperada = nova_nota(2, 24, 1, 599765269, 26094747, {25000, 10000});
        // The defect touches only the first item: its CST shrinks to one digit and cClassTrib
        // stays as it was.
        esperada.itens[0].ibscbs = IbsCbsSintetico{"0", "000001"};
        EXPECT_EQ(semeada.nota, esperada);
    }
    {
        SCOPED_TRACE("semente 4");
        const NotaSemeada semeada = sortear_nota(4);
        EXPECT_EQ(semeada.defeito, Defeito::CfopExteriorSemUfEx);
        NotaSintetica esperada = nova_nota(1, 28, 1, 999947591, 57082041, {100000});
        // The defect is the contradiction between fields: idDest 3 and CFOP 3102 point abroad
        // while the recipient's state remains MG, as checked below.
        esperada.id_dest = 3;
        esperada.itens[0].cfop = "3102";
        EXPECT_EQ(semeada.nota, esperada);
        EXPECT_EQ(semeada.nota.uf_dest, "MG");
    }
}

// Cada defeito, lido de volta pelo leitor real, aparece como a regra correspondente o veria.
TEST(NotaDaSemente, DefeitoPlantadoSobreviveALeitura) {
    for (std::size_t i = 0; i < quantidade_defeitos; ++i) {
        const auto defeito = static_cast<Defeito>(i);
        SCOPED_TRACE(nome_do_defeito(defeito));
        const std::uint64_t semente = buscar_semente(defeito).value();
        const auto gerada = nota_da_semente(semente);
        ASSERT_TRUE(gerada.has_value());
        EXPECT_EQ(gerada->defeito, defeito);
        // The XML must be exactly what escrever_xml gives for the drawn note, so nota_da_semente
        // adds no change of its own after the draw.
        EXPECT_EQ(gerada->xml, escrever_xml(sortear_nota(semente).nota).value());
        const auto lida = ler_nfe(gerada->xml);
        ASSERT_TRUE(lida.has_value()) << lida.error().mensagem();
        const NFe& nfe = *lida;
        // This holds for the defective notes too: the reader keeps a CST of "0" as text and does
        // not list it as an invalid value.
        EXPECT_TRUE(nfe.valores_invalidos.empty());

        // Each counter should leave zero only under its own defect, which proves both that the
        // defect is there and that it does not leak into the other notes.
        std::size_t sem_grupo = 0, cst_curto = 0, cfop_6102 = 0;
        for (const Item& item : nfe.itens) {
            if (!item.ibscbs) ++sem_grupo;
            else if (item.ibscbs->cst.size() != 3) ++cst_curto;
            if (item.cfop == "6102") ++cfop_6102;
        }
        const bool com_total = nfe.totais.ibscbs.has_value();
        // One item loses the group under ItemSemGrupoIbsCbs, but all of them do under
        // TotalIbsCbsSemItem, where the document total stays present and the CRT becomes 1.
        EXPECT_EQ(sem_grupo, defeito == Defeito::ItemSemGrupoIbsCbs     ? 1u
                             : defeito == Defeito::TotalIbsCbsSemItem ? nfe.itens.size()
                                                                      : 0u);
        EXPECT_EQ(cst_curto, defeito == Defeito::CstIbsCbsForaDoFormato ? 1u : 0u);
        EXPECT_EQ(com_total, defeito != Defeito::TotalIbsCbsAusente);
        EXPECT_EQ(nfe.emitente.crt, defeito == Defeito::TotalIbsCbsSemItem ? 1 : 3);
        EXPECT_EQ(cfop_6102, defeito == Defeito::CfopIncoerenteComIdDest ? 1u : 0u);
        if (defeito == Defeito::CfopExteriorSemUfEx) {
            // Fatal check, because the next line indexes the first item. This defect has a single
            // item, while the other notes have two to four.
            ASSERT_EQ(nfe.itens.size(), 1u);
            EXPECT_EQ(nfe.itens[0].cfop, "3102");
            EXPECT_EQ(nfe.ide.id_dest, 3);
            EXPECT_EQ(nfe.destinatario->uf, "MG");
        } else {
            EXPECT_EQ(nfe.ide.id_dest, 1);
            EXPECT_GE(nfe.itens.size(), 2u);
            EXPECT_LE(nfe.itens.size(), 4u);
        }
    }
}

TEST(GerarCenario, DeterministicoEComOsArquivosNaOrdem) {
    const CenarioDemo& primeiro = cenario();
    // Generates again instead of calling cenario(), which would only compare the cached object
    // with itself.
    const auto segundo = gerar_cenario();
    ASSERT_TRUE(segundo.has_value());
    EXPECT_EQ(segundo->arquivos, primeiro.arquivos);
    EXPECT_EQ(segundo->efd, primeiro.efd);
    EXPECT_EQ(segundo->leia_me, primeiro.leia_me);
    EXPECT_EQ(segundo->gabarito, primeiro.gabarito);

    // The first seven names follow the order of Defeito, which lets the loop below, and the one in
    // the EFD test, use the defect number as the file index.
    const std::vector<std::string> nomes = {
        "a-limpa.xml",          "a-a-ibscbs-001.xml",          "a-a-ibscbs-002.xml",
        "a-a-total-001.xml",    "a-a-total-002.xml",           "a-a-cfop-001.xml",
        "a-a-cfop-002.xml",     "b-ok-hibrida.xml",            "b-so-ibscbs-fora-efd.xml",
        "b-so-ibscbs-escriturada.xml", "b-nota-sem-efd.xml",   "b-vl-doc-divergente.xml",
        "b-c190-contaminado.xml", "c-cancelada-escriturada.xml", "c-cancelada-sem-evento.xml",
        "c-denegada-sem-c100.xml", "c-escriturada-duas-vezes.xml", "d-icms-divergente.xml",
        "d-participante-divergente.xml", "d-data-divergente.xml"};
    std::vector<std::string> obtidos;
    for (const auto& [nome, xml] : primeiro.arquivos) obtidos.push_back(nome);
    EXPECT_EQ(obtidos, nomes);

    for (std::size_t i = 0; i < quantidade_defeitos; ++i) {
        const auto defeito = static_cast<Defeito>(i);
        SCOPED_TRACE(nome_do_defeito(defeito));
        EXPECT_EQ(primeiro.arquivos[i].second, nota_da_semente(buscar_semente(defeito).value())->xml);
    }
}

TEST(GerarCenario, Gabarito) {
    // Maps each rule to the number of findings the demo should cause. There are 21 rules with one
    // finding each, the same total that the LEIA-ME announces.
    const std::map<std::string, unsigned> esperado = {
        {"A-CFOP-001", 1},   {"A-CFOP-002", 1},   {"A-IBSCBS-001", 1}, {"A-IBSCBS-002", 1},
        {"A-TOTAL-001", 1},  {"A-TOTAL-002", 1},  {"B-BALDE-001", 1},  {"B-C190-001", 1},
        {"B-ESCRIT-001", 1}, {"B-LASTRO-001", 1}, {"B-LASTRO-002", 1}, {"B-TOTAL-001", 1},
        {"B-SIT-001", 1},    {"B-SIT-002", 1},    {"B-SIT-003", 1},    {"B-DUP-001", 1},
        {"B-SEQ-001", 1},    {"B-C190-002", 1},   {"B-ICMS-001", 1},   {"B-PART-001", 1},
        {"B-DATA-001", 1}};
    EXPECT_EQ(cenario().gabarito, esperado);
}

// A EFD escritura as notas lidas de volta: mesma chave, número, dia e vNF (com vírgula).
TEST(GerarCenario, EfdEscrituraAsNotasLidas) {
    const CenarioDemo& demo = cenario();
    // The searched text has 13 characters (2 + 9 + 2), so finding it at size minus 13 proves that
    // the 9999 is the last line and ends in CR LF. The 39 lines are one 0000, two 0150, 19 C100,
    // 16 C190 and the 9999 itself.
    EXPECT_EQ(demo.efd.rfind("\r\n|9999|39|\r\n"), demo.efd.size() - 13);
    const auto lido = ler_efd(demo.efd);
    ASSERT_TRUE(lido.has_value()) << lido.error().mensagem();
    EXPECT_TRUE(lido->valores_invalidos.empty());
    EXPECT_EQ(lido->qtd_lin, 39u);
    std::size_t quebras = 0;
    for (std::size_t p = demo.efd.find('\n'); p != std::string::npos; p = demo.efd.find('\n', p + 1)) {
        ++quebras;
        EXPECT_EQ(demo.efd[p - 1], '\r');
    }
    EXPECT_EQ(quebras, 39u);

    // (arquivo, VL_DOC, CFOP e VL_OPR do C190 ou vazio); a vírgula vem do vNF lido.
    struct Esperado {
        std::string_view arquivo;
        std::string_view vl_doc;
        std::string_view cfop;
        std::string_view vl_opr;
    };
    std::vector<Esperado> esperados;
    // The expected values stay empty for these seven because the loop further down takes them from
    // the XML itself. The position in this list is also the position of the C100 in the EFD.
    for (std::size_t i = 0; i < quantidade_defeitos; ++i) esperados.push_back({demo.arquivos[i].first, "", "", ""});
    esperados.push_back({"b-ok-hibrida.xml", "1200,00", "5102", "1200,00"});
    esperados.push_back({"b-so-ibscbs-escriturada.xml", "1200,00", "", ""});
    esperados.push_back({"b-vl-doc-divergente.xml", "1400,00", "5102", "1200,00"});
    esperados.push_back({"b-c190-contaminado.xml", "1200,00", "5102", "1210,00"});

    // 11 from the list above, 4 from the "c-" notes, 3 from the "d-" notes and the one without
    // XML.
    ASSERT_EQ(lido->c100.size(), 19u);
    std::size_t c190 = 0;
    for (const RegistroC100& c100 : lido->c100) c190 += c100.c190.size();
    EXPECT_EQ(c190, 16u);

    // As notas "c-": COD_SIT e quantos C100 cada uma tem, depois dos lançamentos das "b-".
    const std::vector<std::pair<std::string_view, std::uint8_t>> c_lancamentos = {
        {"c-cancelada-escriturada.xml", 0}, {"c-cancelada-sem-evento.xml", 2},
        {"c-escriturada-duas-vezes.xml", 0}, {"c-escriturada-duas-vezes.xml", 0}};
    for (std::size_t i = 0; i < c_lancamentos.size(); ++i) {
        const auto& [arquivo, cod_sit] = c_lancamentos[i];
        SCOPED_TRACE(arquivo);
        // Looked up by name, since file and C100 positions differ: some notes have no C100 and one
        // has two.
        const auto xml = std::find_if(demo.arquivos.begin(), demo.arquivos.end(),
                                      [&](const auto& a) { return a.first == arquivo; });
        ASSERT_NE(xml, demo.arquivos.end());
        const RegistroC100& c100 = lido->c100[esperados.size() + i];
        EXPECT_EQ(c100.chv_nfe, ler_nfe(xml->second).value().chave.como_str());
        EXPECT_EQ(c100.situacao.codigo(), cod_sit);
        // O cancelado fica só com a identificação; o segundo C100 da chave repetida, sem C190.
        EXPECT_EQ(c100.vl_doc.has_value(), cod_sit == 0);
        EXPECT_EQ(c100.c190.size(), cod_sit == 0 && i != 3 ? 1u : 0u);
    }

    for (std::size_t i = 0; i < esperados.size(); ++i) {
        SCOPED_TRACE(esperados[i].arquivo);
        const auto xml = std::find_if(demo.arquivos.begin(), demo.arquivos.end(),
                                      [&](const auto& a) { return a.first == esperados[i].arquivo; });
        ASSERT_NE(xml, demo.arquivos.end());
        const NFe nfe = ler_nfe(xml->second).value();
        const RegistroC100& c100 = lido->c100[i];
        EXPECT_EQ(c100.chv_nfe, nfe.chave.como_str());
        EXPECT_EQ(c100.num_doc, nfe.ide.numero);
        EXPECT_EQ(c100.dt_doc->iso(), nfe.ide.data_emissao());
        if (i < quantidade_defeitos) {
            EXPECT_EQ(c100.vl_doc->texto, nfe.totais.v_nf.texto);
            ASSERT_EQ(c100.c190.size(), 1u);
            // The C190 takes the CFOP of the first item and the full vNF, even when another item
            // has a different CFOP.
            EXPECT_EQ(c100.c190[0].cfop, nfe.itens[0].cfop);
            EXPECT_EQ(c100.c190[0].vl_opr.texto, nfe.totais.v_nf.texto);
        } else {
            std::string vl_doc(esperados[i].vl_doc);
            // The reader's texto has a decimal point where the EFD has a comma, so the expected
            // value is converted before comparing.
            vl_doc[vl_doc.find(',')] = '.';
            EXPECT_EQ(c100.vl_doc->texto, vl_doc);
            if (esperados[i].cfop.empty()) {
                EXPECT_TRUE(c100.c190.empty());
            } else {
                ASSERT_EQ(c100.c190.size(), 1u);
                std::string vl_opr(esperados[i].vl_opr);
                vl_opr[vl_opr.find(',')] = '.';
                EXPECT_EQ(c100.c190[0].cfop, esperados[i].cfop);
                EXPECT_EQ(c100.c190[0].vl_opr.texto, vl_opr);
            }
        }
    }

    // O último lançamento não tem XML: chave válida que nenhum arquivo tem.
    // As notas "d-", depois das "c-": o VL_ICMS, o COD_PART (com os dois 0150) e o DT_DOC.
    ASSERT_EQ(lido->participantes.size(), 2u);
    // 11 + 4 = 15, so the "d-" notes are at 15, 16 and 17, and the C100 without XML is at 18, the
    // last.
    const std::size_t d = esperados.size() + c_lancamentos.size();
    EXPECT_EQ(lido->c100[d].vl_icms, ValorDecimal::ler("216.00"));
    EXPECT_EQ(lido->c100[d + 1].cod_part, "002");
    EXPECT_EQ(lido->c100[d + 2].dt_doc, (DataEfd{2026, 9, 19}));

    const RegistroC100& sem_xml = lido->c100.back();
    EXPECT_EQ(sem_xml.chv_nfe, "35260957390264000116550010009000991809000992");
    EXPECT_EQ(sem_xml.num_doc, 900099u);
    EXPECT_EQ(sem_xml.dt_doc, (DataEfd{2026, 9, 11}));
    // Searches with the NFe prefix, the form the key takes in the Id attribute of infNFe.
    for (const auto& [nome, xml] : demo.arquivos)
        EXPECT_EQ(xml.find("NFe35260957390264000116550010009000991809000992"), std::string::npos) << nome;
}

TEST(GerarCenario, LeiaMe) {
    const std::vector<std::string> linhas = linhas_lf(cenario().leia_me);
    ASSERT_EQ(cenario().leia_me.back(), '\n');
    std::size_t linhas_tabela = 0;
    // Counts table rows that begin with a file name or with a parenthesis, as in the rows for the
    // missing XML and for the numbering.
    for (const std::string& linha : linhas)
        if (linha.starts_with("| `") || linha.starts_with("| (")) ++linhas_tabela;
    EXPECT_EQ(linhas_tabela, 23u);
    ASSERT_EQ(linhas.size(), 41u);
    EXPECT_EQ(linhas[0], "# Demo conferix — setembro/2026 sintético");
    EXPECT_TRUE(linhas[2].starts_with("Uma competência falsa com 20 NF-e e uma EFD."));
    EXPECT_EQ(linhas[6], "| `a-limpa.xml` | nenhuma — nota de contraste | nota íntegra, contraste contra falso positivo |");
    EXPECT_EQ(linhas[14], "| `b-ok-hibrida.xml` | nenhuma — escrituração certa | híbrida escriturada certa (vNF = VL_DOC = soma de VL_OPR) |");
    EXPECT_EQ(linhas[20], "| `c-cancelada-escriturada.xml` | B-SIT-001 | NF-e cancelada (protocolo cStat 101) escriturada com COD_SIT 00 |");
    EXPECT_EQ(linhas[24], "| `d-icms-divergente.xml` | B-ICMS-001 | VL_ICMS 216,00 no C100 de nota sem ICMS destacado (vICMS 0,00) |");
    EXPECT_EQ(linhas[27], "| (sem XML) | B-LASTRO-002 | escrituração sem lastro: C100 de chave que não está na pasta |");
    EXPECT_TRUE(linhas[28].starts_with("| (numeração) | B-SEQ-001 |"));
    EXPECT_TRUE(linhas[32].starts_with("O `relatorio-demo.xlsx` deve contar **21 achados**,"));
    EXPECT_EQ(linhas[36], "```powershell");
}

// Os textos do demo são o contrato com quem edita o cenário: comparados byte a byte.
TEST(GerarCenario, TextosIguaisAosDaPastaDeReferencia) {
    const CenarioDemo& demo = cenario();
    ASSERT_EQ(demo.arquivos.size(), 20u);
    // Goes over the generated files, so a reference file that is absent fails as an empty text,
    // but an extra one in the folder goes unnoticed.
    for (const auto& [nome, xml] : demo.arquivos) {
        SCOPED_TRACE(nome);
        EXPECT_EQ(xml, ler_binario(pasta_demo / "xmls" / nome));
    }
    EXPECT_EQ(demo.efd, ler_binario(pasta_demo / "efd-setembro-2026.txt"));
    EXPECT_EQ(demo.leia_me, ler_binario(pasta_demo / "LEIA-ME.md"));
}

}  // namespace
}  // namespace conferix
