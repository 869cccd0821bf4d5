// Leitor de eventos: chave, tipo e cStat do retorno; o que não é evento reconhecível fica de fora.
#include "nfe/ler_evento.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace conferix {
namespace {

constexpr std::string_view chave_valida = "35260900000000000000550010000000011123456788";
// Both keys have a correct check digit, so they differ as two real notes would, by number (1 and
// 4). With weights 2 to 9 from the right, the first sums to 388, which leaves 3 modulo 11 and
// gives 8; the second sums to 397, which leaves 1 and gives 0.
constexpr std::string_view outra_chave = "35260900000000000000550010000000041123456780";

struct Partes {
    std::string raiz = "procEventoNFe";
    std::string ch_evento = std::string(chave_valida);
    std::string tp_evento = "110111";
    // The default return repeats the default key and type. A test that changes tp_evento and still
    // wants the event read must replace this too, since a return for another event makes the file
    // rejected.
    std::string ret = "<retEvento versao=\"1.00\"><infEvento><tpAmb>1</tpAmb><cOrgao>35</cOrgao>"
                      "<cStat>135</cStat><xMotivo>Evento registrado e vinculado a NF-e</xMotivo>"
                      "<chNFe>35260900000000000000550010000000011123456788</chNFe>"
                      "<tpEvento>110111</tpEvento><nSeqEvento>1</nSeqEvento></infEvento></retEvento>";
};

// Um procEventoNFe como a SEFAZ devolve: a assinatura traz um chNFe de outra nota, que não
// pode ser lido.
std::string xml(const Partes& p) {
    // The spaces around tpEvento must be trimmed by the reader. The Id keeps 110111 whatever the
    // type, and events of type 110110 still have to read, so the type comes from tpEvento. An
    // empty ret leaves an event without a return.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + p.raiz +
           " xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\">"
           "<evento versao=\"1.00\"><infEvento Id=\"ID110111" + p.ch_evento + "01\">"
           "<cOrgao>35</cOrgao><tpAmb>1</tpAmb><CNPJ>00000000000000</CNPJ>"
           "<chNFe>" + p.ch_evento + "</chNFe><dhEvento>2026-09-16T09:00:00-03:00</dhEvento>"
           "<tpEvento> " + p.tp_evento + " </tpEvento><nSeqEvento>1</nSeqEvento><verEvento>1.00</verEvento>"
           "<detEvento versao=\"1.00\"><descEvento>Cancelamento</descEvento><nProt>135260000000001</nProt>"
           "<xJust>Pedido cancelado pelo cliente &amp; devolvido</xJust></detEvento></infEvento>"
           "<Signature><infEvento><chNFe>" + std::string(outra_chave) + "</chNFe></infEvento></Signature>"
           "</evento>" + p.ret + "</" + p.raiz + ">\n";
}

std::string retorno(std::string_view c_stat, std::string_view ch_nfe = chave_valida,
                    std::string_view tp_evento = "110111") {
    return "<retEvento versao=\"1.00\"><infEvento><cStat>" + std::string(c_stat) + "</cStat><chNFe>" +
           std::string(ch_nfe) + "</chNFe><tpEvento>" + std::string(tp_evento) + "</tpEvento></infEvento></retEvento>";
}

TEST(LerEvento, CancelamentoRegistradoSoComRetorno135Ou155) {
    struct Caso {
        std::string nome;
        std::string tp_evento;
        std::string ret;
        bool cancelamento;
    };
    // All six events must be read; only the last column varies. Status 135 is not enough by
    // itself: types 110110 and 210200 have it and are not cancellations. Their returns repeat the
    // type so that the two sides agree.
    const std::vector<Caso> casos = {
        {"registrado", "110111", retorno("135"), true},
        {"fora de prazo", "110111", retorno("155"), true},
        {"rejeitado", "110111", retorno("573"), false},
        {"sem retorno", "110111", "", false},
        {"carta de correção", "110110", retorno("135", chave_valida, "110110"), false},
        {"manifestação do destinatário", "210200", retorno("135", chave_valida, "210200"), false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Partes p;
        p.tp_evento = c.tp_evento;
        p.ret = c.ret;
        const auto evento = ler_evento(xml(p));
        ASSERT_TRUE(evento.has_value());
        EXPECT_EQ(evento->chave.como_str(), chave_valida);
        EXPECT_EQ(std::to_string(evento->tipo), c.tp_evento);
        EXPECT_EQ(evento->cancelamento_registrado(), c.cancelamento);
    }
}

TEST(LerEvento, ArquivoQueNaoIdentificaUmEventoFicaDeFora) {
    struct Caso {
        std::string nome;
        std::string bytes;
    };
    // Each call starts from a fresh valid event and changes one thing, so a rejection can be put
    // down to that change.
    auto com = [](auto ajuste) {
        Partes p;
        ajuste(p);
        return xml(p);
    };
    // Half of this text already includes the event's own key and type, so the "cortado" case is
    // rejected for being incomplete, not for lacking data.
    const std::string completo = xml(Partes{});
    // The default return still holds a good key and type in the cases of a wrong digit, missing
    // key or unreadable type, so the reader must not fall back on it. The stray 0xC3 is in an
    // element nobody reads, yet it rejects the whole file.
    const std::vector<Caso> casos = {
        {"evento sem o envelope proc", com([](Partes& p) { p.raiz = "evento"; })},
        {"NF-e", "<nfeProc><NFe/></nfeProc>"},
        {"chave com dígito errado", com([](Partes& p) { p.ch_evento.back() = '0'; })},
        {"sem chave", com([](Partes& p) { p.ch_evento.clear(); })},
        {"tipo ilegível", com([](Partes& p) { p.tp_evento = "cancelamento"; })},
        {"retorno de outra nota", com([](Partes& p) { p.ret = retorno("135", outra_chave); })},
        {"retorno de outro evento", com([](Partes& p) { p.ret = retorno("135", chave_valida, "110110"); })},
        {"cortado", completo.substr(0, completo.size() / 2)},
        {"UTF-8 inválido num texto não lido", com([](Partes& p) { p.ret += "<x>\xC3</x>"; })},
        {"vazio", ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_FALSE(ler_evento(c.bytes).has_value());
    }
}

}  // namespace
}  // namespace conferix
