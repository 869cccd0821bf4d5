// O relatório do conciliar: rótulos de seis e de onze caracteres, valor em risco, e a
// classificação só quando há achados. O pipeline está nos casos golden/.

#include "cli/conciliacao.hpp"

#include <gtest/gtest.h>

#include <string>

namespace conferix {
namespace {

constexpr std::string_view chave_a = "35260911222333000181550010000005001333333332";
constexpr std::string_view chave_b = "35260911222333000181550010000001231123456783";

Chave chave(std::string_view texto) { return Chave::de_texto(texto).value(); }

// The amount comes as text, or as nullopt for a finding with no value at risk, whose line then
// ends after the message with no "(R$ ...)".
Achado achado(Severidade severidade, std::string regra, std::string_view ch, std::string mensagem,
              std::optional<std::string> valor) {
    return Achado{
        .chave = chave(ch),
        .item = 7,  // o item nunca aparece nesta listagem
        .regra = std::move(regra),
        .severidade = severidade,
        .mensagem = std::move(mensagem),
        .valor_em_risco = valor ? Decimal::ler(*valor) : std::nullopt,
        .fonte = "Guia Prático",
    };
}

// Four classifications over two keys, with the hybrid bucket twice and the buckets out of order,
// so that merging by key or sorting by bucket would change the listing. The findings are left
// empty: the first test fills them in, and the second depends on their absence.
ResultadoBlocoB tres_baldes() {
    ResultadoBlocoB r;
    r.classificacoes = {
        {chave(chave_a), Balde::SoIbsCbs, "motivo s"},
        {chave(chave_b), Balde::Hibrido, "motivo h"},
        {chave(chave_a), Balde::Tradicional, "motivo t"},
        {chave(chave_b), Balde::Hibrido, "motivo h2"},
    };
    return r;
}

TEST(Conciliacao, AchadosEClassificacao) {
    ResultadoBlocoB r = tres_baldes();
    r.achados = {
        achado(Severidade::Erro, "B-LASTRO-001", chave_a, "sem C100", "1000.00"),
        achado(Severidade::Alerta, "B-TOTAL-001", chave_b, "diverge", "0.01"),
        achado(Severidade::Info, "B-BALDE-001", chave_a, "ausência esperada", std::nullopt),
    };
    // The 5 is printed as passed in and is not derived from the four classifications. Bucket
    // labels are padded to 11 by characters, not bytes: "só IBS/CBS" has 10 characters but 11
    // bytes in UTF-8, and it gets one space of padding plus the two that separate the columns. The
    // classification lines keep the order of the vector, and a repeated key gets a line for each
    // entry.
    EXPECT_EQ(formatar_conciliacao(5, "2026-09", r),
              "NF-e na pasta: 5   |   competência da EFD: 2026-09\n"
              "baldes: 1 tradicionais, 2 híbridas, 1 só IBS/CBS\n"
              "\n"
              "achados (3):\n"
              "  [ERRO  ] B-LASTRO-001  sem C100   (R$ 1000.00)\n"
              "           chave 35260911222333000181550010000005001333333332\n"
              "           fonte: Guia Prático\n"
              "  [ALERTA] B-TOTAL-001  diverge   (R$ 0.01)\n"
              "           chave 35260911222333000181550010000001231123456783\n"
              "           fonte: Guia Prático\n"
              "  [INFO  ] B-BALDE-001  ausência esperada\n"
              "           chave 35260911222333000181550010000005001333333332\n"
              "           fonte: Guia Prático\n"
              "\n"
              "classificação por NF-e:\n"
              "  só IBS/CBS   35260911222333000181550010000005001333333332   (motivo s)\n"
              "  híbrida      35260911222333000181550010000001231123456783   (motivo h)\n"
              "  tradicional  35260911222333000181550010000005001333333332   (motivo t)\n"
              "  híbrida      35260911222333000181550010000001231123456783   (motivo h2)\n");
}

TEST(Conciliacao, SemAchadosNaoMostraClassificacao) {
    // The four classifications are present and still feed the bucket totals. What suppresses their
    // listing is the empty list of findings, and a single closing sentence takes the place of both
    // sections.
    EXPECT_EQ(formatar_conciliacao(4, "2026-10", tres_baldes()),
              "NF-e na pasta: 4   |   competência da EFD: 2026-10\n"
              "baldes: 1 tradicionais, 2 híbridas, 1 só IBS/CBS\n"
              "\n"
              "sem achados — emissão e escrituração batem.\n");
}

}  // namespace
}  // namespace conferix
