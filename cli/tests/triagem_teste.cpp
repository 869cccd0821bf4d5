// Cada arquivo de uma pasta, na ordem dada pelo teste (e não pela do sistema): NF-e entregues,
// cancelamentos por evento em qualquer ordem, chaves repetidas e os avisos no lugar certo.

#include "cli/triagem.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace conferix {
namespace {
namespace fs = std::filesystem;

// Feeds in-memory files through analisar_arquivo and TriagemPasta::entregar on one thread, in the
// order each test lists them. ler() gathers what the callbacks receive and what goes to stderr
// into a Leitura, and the tests compare it with exact text, so rewording a warning in the triage
// breaks them. This key must equal the one in nfe-valida.xml, because evento() builds its events
// for it and the tests expect the same key from both.
constexpr std::string_view chave_valida = "35260911222333000181550010000005001333333332";

// Read from disk on the first call, then shared. A file that cannot be opened yields an empty
// string rather than an error here, so it would show up as failed counts in the tests.
const std::string& nfe_valida() {
    static const std::string bytes = [] {
        std::ifstream in(fs::path(CONFERIX_DADOS_TESTE) / "nfe-valida.xml", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

// The result varies with both arguments: 110111 with 135 counts as a registered cancellation,
// while 110110 with 135 or 110111 with 573 does not.
std::string evento(std::string_view tp_evento, std::string_view c_stat) {
    const std::string chave(chave_valida);
    return "<procEventoNFe versao=\"1.00\"><evento><infEvento Id=\"ID" + std::string(tp_evento) + chave +
           "01\"><chNFe>" + chave + "</chNFe><tpEvento>" + std::string(tp_evento) +
           "</tpEvento></infEvento></evento><retEvento><infEvento><cStat>" + std::string(c_stat) + "</cStat><chNFe>" +
           chave + "</chNFe></infEvento></retEvento></procEventoNFe>";
}

const std::string aviso_evento_ignorado =
    " ignorado (elemento raiz inesperado: procEventoNFe (esperado nfeProc, procNFe ou NFe))\n";

// Lê os arquivos na ordem dada; cada origem é o índice, e o caminho é o nome.
struct Leitura {
    std::vector<std::string> nomes;
    std::vector<std::string> chaves_recebidas;
    std::vector<std::string> canceladas;
    std::string erros;
    std::size_t entregues = 0;
};

// Without com_cancelamento the triage gets an empty std::function, so aceitos().cancelamentos is
// false and analisar_outro hands back the original root error without trying the event reader.
Leitura ler(const std::vector<std::pair<std::string, std::string>>& arquivos, bool com_cancelamento = true) {
    Leitura r;
    const auto receber = [&](NFe&& nfe, std::size_t) { r.chaves_recebidas.emplace_back(nfe.chave.como_str()); };
    const ReceberCancelamento cancelar = [&](const Chave& chave) { r.canceladas.emplace_back(chave.como_str()); };
    const ReceberCancelamento nenhum;
    // No OrigemAnterior is passed, so repeated keys are found through the triage's own vistas_
    // map.
    TriagemPasta<NFe> leitura(receber, chave_da_nfe, com_cancelamento ? cancelar : nenhum, {},
                              [&](std::size_t i) { return arquivos.at(i).first; });
    ::testing::internal::CaptureStderr();
    for (std::size_t i = 0; i < arquivos.size(); ++i) {
        leitura.entregar(analisar_arquivo<NFe>(arquivos[i].second, leitura.aceitos(), [](NFe&& nfe) { return std::move(nfe); }), i);
    }
    // Ends the capture begun above; GoogleTest allows one stderr capture at a time, and some tests
    // call ler() more than once.
    r.erros = ::testing::internal::GetCapturedStderr();
    r.entregues = leitura.nfe_entregues();
    return r;
}

TEST(TriagemPasta, CancelamentoAntesOuDepoisDaNotaNaoContaComoNfe) {
    const std::pair<std::string, std::string> nota{"nota.xml", nfe_valida()};
    const std::pair<std::string, std::string> cancelamento{"cancelamento.xml", evento("110111", "135")};
    // A cancellation is passed on at once, whether or not its note has been seen, and does not
    // raise nfe_entregues().
    for (const auto& arquivos : {std::vector{cancelamento, nota}, std::vector{nota, cancelamento}}) {
        SCOPED_TRACE(arquivos.front().first + " primeiro");
        const Leitura r = ler(arquivos);
        EXPECT_EQ(r.entregues, 1u);
        EXPECT_EQ(r.chaves_recebidas, std::vector<std::string>{std::string(chave_valida)});
        EXPECT_EQ(r.canceladas, std::vector<std::string>{std::string(chave_valida)});
        EXPECT_EQ(r.erros, "");
    }
}

TEST(TriagemPasta, EventoQueNaoCancelaSegueIgnoradoComoHoje) {
    const Leitura r = ler({
        {"correcao.xml", evento("110110", "135")},
        {"rejeitado.xml", evento("110111", "573")},
        {"nota.xml", nfe_valida()},
        {"texto.xml", "apenas texto"},
    });
    EXPECT_EQ(r.entregues, 1u);
    EXPECT_TRUE(r.canceladas.empty());
    EXPECT_EQ(r.erros, "aviso: correcao.xml" + aviso_evento_ignorado + "aviso: rejeitado.xml" + aviso_evento_ignorado +
                           "aviso: texto.xml ignorado (não é um XML de NF-e: nenhum elemento XML)\n");

    // Quem não recebe cancelamentos vê o cancelamento como qualquer arquivo que não é NF-e.
    const Leitura sem = ler({{"cancelamento.xml", evento("110111", "135")}}, false);
    EXPECT_TRUE(sem.canceladas.empty());
    EXPECT_EQ(sem.erros, "aviso: cancelamento.xml" + aviso_evento_ignorado);
}

TEST(TriagemPasta, ChaveRepetidaAvisaNaHoraEEntregaTodas) {
    const Leitura r = ler({
        {"notas/b.xml", nfe_valida()},
        {"notas/x.xml", "apenas texto"},
        {"notas/a (1).xml", nfe_valida()},
        {"notas/c.xml", nfe_valida()},
    });
    EXPECT_EQ(r.entregues, 3u);
    EXPECT_EQ(r.chaves_recebidas.size(), 3u);
    // Cada cópia é comparada com a primeira; os dois caminhos saem em ordem de bytes.
    const std::string fim = " trazem a mesma chave de NF-e (" + std::string(chave_valida) +
                            "); cada arquivo conta como uma nota na conferência\n";
    // b.xml (origin 0) stays the reference because try_emplace keeps the first entry. Origin 2, a
    // (1).xml, sorts before it and the paths are swapped; origin 3, c.xml, sorts after and they
    // are not.
    EXPECT_EQ(r.erros, "aviso: notas/x.xml ignorado (não é um XML de NF-e: nenhum elemento XML)\n"
                       "aviso: notas/a (1).xml e notas/b.xml" + fim +
                       "aviso: notas/b.xml e notas/c.xml" + fim);
}

}  // namespace
}  // namespace conferix
