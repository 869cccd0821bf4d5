/*
 * Checks the synthetic month generator by reading its output back through the project's own
 * readers and audit rules. gerar_e_ler drains a generator, parses the NF-e and keeps the EFD text
 * and the totals the generator reports. The tests then rebuild those totals from the parsed data,
 * so agreement shows that writer and reader saw the same content. Other tests compare raw bytes
 * for determinism and send text through the Windows-1252 conversion and back.
 */
#include "bench/gerador/mes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/texto.hpp"
#include "core/codificacao.hpp"
#include "efd/decodificacao.hpp"
#include "efd/efd.hpp"
#include "nfe/ler_nfe.hpp"
#include "rules/achado.hpp"
#include "rules/bloco_b.hpp"
#include "rules/catalogo.hpp"

namespace conferix {
namespace {

struct MesLido {
    std::vector<NFe> nfes;
    std::vector<std::string> nomes;
    std::uint64_t bytes = 0;
    std::string efd;
    SomasXml somas_xml;
    SomasEfd somas_efd;
};

// An NF-e that does not parse is recorded as a test failure and skipped, so nfes and nomes keep
// matching indexes. Its bytes are left out too, and the byte total then no longer meets the
// generator's.
MesLido gerar_e_ler(const ParametrosMes& parametros) {
    MesLido mes;
    GeradorMes gerador(parametros);
    NfeGerada nota;
    while (gerador.proxima(nota)) {
        auto nfe = ler_nfe(nota.xml);
        if (!nfe) {
            ADD_FAILURE() << nota.nome << ": " << nfe.error().mensagem();
            continue;
        }
        EXPECT_TRUE(nfe->valores_invalidos.empty()) << nota.nome;
        mes.nfes.push_back(std::move(*nfe));
        // The name is copied, not moved or viewed, because the next call to proxima refills nota.
        mes.nomes.push_back(nota.nome);
        mes.bytes += nota.xml.size();
    }
    mes.efd = gerador.efd();
    mes.somas_xml = gerador.somas_xml();
    mes.somas_efd = gerador.somas_efd();
    return mes;
}

// A soma de conferência refeita do que o leitor de NF-e leu, e não do que o gerador escreveu.
std::uint64_t soma_do_lido(const NFe& nfe) {
    // The parsed key comes without the "NFe" prefix that the Id attribute carries, so it is put
    // back before hashing.
    std::uint64_t h = fnv1a_64("NFe" + std::string(nfe.chave.como_str()) + "\n" + std::to_string(nfe.ide.numero) + "\n");
    // Hashes the value's text as written, not its number: "10.00" and "10.0" are equal amounts but
    // give different sums.
    for (const Item& item : nfe.itens) h = fnv1a_64(std::string(item.v_prod.texto.vista()) + "\n", h);
    return fnv1a_64(std::string(nfe.totais.v_nf.texto.vista()) + "\n", h);
}

// Needs digits, a point and exactly two decimals, because the fraction is added as whole centavos:
// "1234.56" gives 1234 * 100 + 56 = 123456.
std::uint64_t centavos(std::string_view texto) {
    std::uint64_t inteiro = 0, fracao = 0;
    const std::size_t ponto = texto.find('.');
    for (char c : texto.substr(0, ponto)) inteiro = inteiro * 10 + static_cast<std::uint64_t>(c - '0');
    for (char c : texto.substr(ponto + 1)) fracao = fracao * 10 + static_cast<std::uint64_t>(c - '0');
    return inteiro * 100 + fracao;
}

TEST(MesSintetico, AsNfeVoltamPeloLeitorComAsSomasDoManifestoESemAchadoDoBlocoA) {
    const MesLido mes = gerar_e_ler({.nfe = 400, .semente = 7});
    // Stops here if an NF-e was lost in parsing, since the sums below would then fail without
    // saying why.
    ASSERT_EQ(mes.nfes.size(), 400u);
    const Catalogo catalogo = carregar_catalogo();
    std::uint64_t hash = 0, itens = 0, vnf = 0;
    for (std::size_t i = 0; i < mes.nfes.size(); ++i) {
        const NFe& nfe = mes.nfes[i];
        SCOPED_TRACE(mes.nomes[i]);
        EXPECT_EQ(mes.nomes[i], std::string(nfe.chave.como_str()) + "-procNFe.xml");
        ASSERT_TRUE(nfe.protocolo.has_value());
        EXPECT_EQ(nfe.protocolo->status.tipo(), StatusProtocolo::Tipo::Autorizada);
        // CRT 3 is the Regime Normal, the regime that the scenario without IBSCBS also depends on.
        EXPECT_EQ(nfe.emitente.crt, std::optional<std::uint8_t>{3});
        EXPECT_TRUE(nfe.totais.ibscbs.has_value());
        // Unsigned addition wraps, which gives the same modulo 2^64 sum that the generator keeps.
        hash += soma_do_lido(nfe);
        itens += nfe.itens.size();
        vnf += centavos(nfe.totais.v_nf.texto.vista());
        const auto achados = auditar_bloco_a(nfe, catalogo);
        ASSERT_TRUE(achados.has_value());
        // The streamed message is evaluated only when the expectation fails, so front() is not
        // reached on an empty list.
        EXPECT_TRUE(achados->empty()) << achados->front().regra << ": " << achados->front().mensagem;
    }
    EXPECT_EQ(hash, mes.somas_xml.hash);
    EXPECT_EQ(itens, mes.somas_xml.itens);
    EXPECT_EQ(vnf, mes.somas_xml.vnf_centavos);
    EXPECT_EQ(mes.bytes, mes.somas_xml.bytes);
    EXPECT_EQ(mes.somas_xml.itens_sem_ibscbs, 0u);
    // Comparável às pastas reais (e aos números já publicados do benchmark): uns 15 KB por NF-e.
    const std::uint64_t media = mes.somas_xml.bytes / mes.somas_xml.arquivos;
    EXPECT_GE(media, 12000u);
    EXPECT_LE(media, 18000u);
}

TEST(MesSintetico, EfdEscrituraCadaNfeSemAchadoDoBlocoB) {
    const MesLido mes = gerar_e_ler({.nfe = 400, .semente = 11, .entradas_por_mil = 200});
    ASSERT_EQ(mes.somas_efd.bytes, mes.efd.size());
    EXPECT_TRUE(sem_marca_de_ordem(mes.efd));  // Windows-1252, sem marca
    EXPECT_NE(mes.efd.find("|E116|000|"), std::string::npos);
    EXPECT_NE(mes.efd.find('\x96'), std::string::npos);  // o travessão do E116, no byte do Windows-1252
    EXPECT_TRUE(mes.efd.ends_with("|\r\n"));

    const auto efd = ler_efd(mes.efd);
    ASSERT_TRUE(efd.has_value()) << efd.error().mensagem();
    EXPECT_TRUE(efd->valores_invalidos.empty());
    EXPECT_EQ(efd->registro_0000.nome, "AURORA DISTRIBUIDORA DE ALIMENTOS LTDA");
    EXPECT_EQ(efd->competencia(), "2026-09");
    // The line count is checked by two routes, the reader's qtd_lin and the LF bytes in the raw
    // text below, so an error in one does not hide behind the other.
    EXPECT_EQ(efd->qtd_lin, std::optional<std::uint32_t>(mes.somas_efd.linhas));
    std::size_t linhas = 0;
    for (char c : mes.efd) linhas += c == '\n';
    EXPECT_EQ(linhas, mes.somas_efd.linhas);
    EXPECT_EQ(efd->c100.size(), mes.somas_efd.c100);

    // Compras de terceiros (sem XML na pasta) também entram, e o Bloco B as ignora.
    std::size_t proprias = 0, terceiros = 0, c190 = 0;
    // ind_emit 0 marks a document issued by the company itself; other values are counted as
    // third-party purchases.
    for (const RegistroC100& c100 : efd->c100) {
        (c100.ind_emit == 0 ? proprias : terceiros) += 1;
        c190 += c100.c190.size();
    }
    EXPECT_EQ(proprias, mes.nfes.size());
    // 200 purchases per thousand over 400 NF-e points to about 80, so a floor of 40 leaves wide
    // room.
    EXPECT_GT(terceiros, 40u);
    EXPECT_EQ(c190, mes.somas_efd.c190);

    const auto resultado = conciliar_bloco_b(mes.nfes, *efd, carregar_catalogo());
    ASSERT_TRUE(resultado.has_value());
    // An empty list of findings would also come from a reconciliation that did nothing; one
    // classification per NF-e shows that they were really processed.
    EXPECT_EQ(resultado->classificacoes.size(), mes.nfes.size());
    for (const Achado& achado : resultado->achados) ADD_FAILURE() << achado.regra << ": " << achado.mensagem;
}

TEST(MesSintetico, SemIbsCbsCadaItemDaUmA_IBSCBS_001ENadaMais) {
    const MesLido mes = gerar_e_ler({.nfe = 50, .semente = 3, .itens_por_nfe = 10, .sem_ibscbs = true});
    ASSERT_EQ(mes.nfes.size(), 50u);
    EXPECT_EQ(mes.somas_xml.itens_sem_ibscbs, 500u);
    EXPECT_EQ(mes.somas_xml.itens, 500u);
    const Catalogo catalogo = carregar_catalogo();
    std::map<std::string, std::size_t> por_regra;
    for (const NFe& nfe : mes.nfes) {
        EXPECT_EQ(nfe.itens.size(), 10u);
        const auto achados = auditar_bloco_a(nfe, catalogo);
        ASSERT_TRUE(achados.has_value());
        for (const Achado& achado : *achados) ++por_regra[achado.regra];
    }
    // Comparing the whole map makes an extra rule fail the test, as well as a wrong count: 50 NF-e
    // with 10 items give 500 findings.
    EXPECT_EQ(por_regra, (std::map<std::string, std::size_t>{{"A-IBSCBS-001", 500}}));
}

TEST(MesSintetico, MesmosParametrosMesmosBytesOutraSementeOutroMes) {
    // Joins names, XML and EFD into one string, so a difference in one of the three breaks the
    // equality.
    auto tudo = [](const ParametrosMes& p) {
        GeradorMes gerador(p);
        NfeGerada nota;
        std::string bytes;
        while (gerador.proxima(nota)) bytes += nota.nome + nota.xml;
        return bytes + gerador.efd();
    };
    const std::string a = tudo({.nfe = 30, .semente = 5});
    EXPECT_EQ(a, tudo({.nfe = 30, .semente = 5}));
    EXPECT_NE(a, tudo({.nfe = 30, .semente = 6}));
}

TEST(Windows1252, TextoDoGeradorIdaEVolta) {
    const std::string texto = "AÇÚCAR, PEÇA, GALPÃO – São Paulo € ü";
    const std::string bytes = utf8_para_windows_1252(texto);
    // Windows-1252 spends one byte per character, so the byte length must equal the character
    // count of the UTF-8 text.
    EXPECT_EQ(bytes.size(), contar_caracteres(texto));
    EXPECT_EQ(windows_1252_para_utf8(bytes), texto);
    // The arrow takes three bytes in UTF-8 but must become a single '?', not one per byte.
    EXPECT_EQ(utf8_para_windows_1252("a→b"), "a?b");  // fora da tabela
}

}  // namespace
}  // namespace conferix
