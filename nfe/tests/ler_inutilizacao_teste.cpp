// Leitor de inutilizações: a faixa, do pedido ou do retorno, e o cStat; o resto fica de fora.
#include "nfe/ler_inutilizacao.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace conferix {
namespace {

// Leaves infInut open: the caller appends what belongs to it and closes the element, so the
// request and the return can end differently. The text in extra goes right after tpAmb, ahead of
// the range.
std::string infinut(std::string_view extra, std::string_view ini = "1001", std::string_view fin = "1003") {
    return "<infInut Id=\"ID35265739026400011655001000001001000001003\"><tpAmb>1</tpAmb>" + std::string(extra) +
           "<cUF>35</cUF><ano>26</ano><CNPJ>57390264000116</CNPJ><mod>55</mod><serie>1</serie><nNFIni>" +
           std::string(ini) + "</nNFIni><nNFFin>" + std::string(fin) + "</nNFFin>";
}

// The Signature carries a second infInut whose nNFIni is 1. A reader that entered the signature
// would replace 1001 with 1, and the checks on inicio would catch it.
std::string pedido(std::string_view ini = "1001", std::string_view fin = "1003") {
    return "<inutNFe versao=\"4.00\">" + infinut("<xServ>INUTILIZAR</xServ>", ini, fin) +
           "<xJust>Falha no sistema &amp; pulo de numeração</xJust></infInut>"
           "<Signature><infInut><nNFIni>1</nNFIni></infInut></Signature></inutNFe>";
}

// The defaults repeat those of pedido, so the two halves agree unless a test passes another range
// on purpose.
std::string retorno(std::string_view c_stat, std::string_view ini = "1001", std::string_view fin = "1003") {
    return "<retInutNFe versao=\"4.00\">" +
           infinut("<verAplic>SP_NFE_PL009_V4</verAplic><cStat>" + std::string(c_stat) +
                       "</cStat><xMotivo>Inutilizacao de numero homologado</xMotivo>",
                   ini, fin) +
           "<dhRecbto>2026-09-20T10:00:00-03:00</dhRecbto><nProt>135260000000009</nProt></infInut></retInutNFe>";
}

std::string xml(std::string_view raiz, std::string_view corpo) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + std::string(raiz) +
           " xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\">" + std::string(corpo) + "</" +
           std::string(raiz) + ">\n";
}

TEST(LerInutilizacao, FaixaEStatusDasTresFormas) {
    const auto proc = ler_inutilizacao(xml("procInutNFe", pedido() + retorno("102")));
    ASSERT_TRUE(proc);
    // After the document come model 55, series 1, the range 1001 to 1003, year 26 and cStat 102.
    EXPECT_EQ(*proc, (InutilizacaoNfe{Documento{Documento::Tipo::Cnpj, "57390264000116"}, 55, 1, 1001, 1003, 26, 102}));
    EXPECT_TRUE(proc->concedida());

    // Só o pedido: a faixa sem retorno não foi concedida.
    const std::string so_pedido = pedido();
    // The root here is inutNFe itself, with no XML declaration and no namespace, and it is still
    // accepted.
    const auto pedido_lido = ler_inutilizacao(so_pedido);
    ASSERT_TRUE(pedido_lido);
    EXPECT_EQ(pedido_lido->inicio, 1001u);
    EXPECT_FALSE(pedido_lido->c_stat);
    EXPECT_FALSE(pedido_lido->concedida());

    // Só o retorno: a faixa é a dele.
    const auto so_retorno = ler_inutilizacao(retorno("102", "7", "7"));
    ASSERT_TRUE(so_retorno);
    EXPECT_EQ(so_retorno->inicio, 7u);
    EXPECT_EQ(so_retorno->fim, 7u);
    EXPECT_TRUE(so_retorno->concedida());

    // Rejeitada: lida, mas não concedida.
    const auto rejeitada = ler_inutilizacao(xml("procInutNFe", pedido() + retorno("241")));
    // Status 241 must not make the reading fail: the optional has a value, and concedida alone
    // tells a refusal from a grant.
    ASSERT_TRUE(rejeitada);
    EXPECT_FALSE(rejeitada->concedida());
}

TEST(LerInutilizacao, ForaDaFormaNaoELida) {
    // The inverted range is given to both halves, so a mismatch between them cannot be what
    // rejects it. The unreadable number has a letter O in place of a zero. The cut at 200 bytes
    // falls inside the request, before its range.
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"outra raiz", xml("nfeProc", pedido())},
        {"faixa invertida", xml("procInutNFe", pedido("1003", "1001") + retorno("102", "1003", "1001"))},
        {"retorno de outra faixa", xml("procInutNFe", pedido() + retorno("102", "1001", "1004"))},
        {"número ilegível", xml("procInutNFe", pedido("1O01") + retorno("102"))},
        {"sem série", "<inutNFe><infInut><ano>26</ano><CNPJ>1</CNPJ><mod>55</mod><nNFIni>1</nNFIni>"
                      "<nNFFin>1</nNFFin></infInut></inutNFe>"},
        {"XML cortado", xml("procInutNFe", pedido() + retorno("102")).substr(0, 200)},
        {"vazio", ""},
    };
    for (const auto& [nome, bytes] : casos) EXPECT_FALSE(ler_inutilizacao(bytes)) << nome;
}

}  // namespace
}  // namespace conferix
