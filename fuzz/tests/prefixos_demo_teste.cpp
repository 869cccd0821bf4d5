// Todo prefixo próprio dos documentos do demo (as 13 NF-e e a EFD) dá erro ou documento, nunca
// uma queda; e o que o prefixo deixa ler é coerente com o arquivo inteiro.
#include <gtest/gtest.h>

#include <string>

#include "efd/efd.hpp"
#include "gen/cenario.hpp"
#include "nfe/ler_nfe.hpp"

namespace conferix {
namespace {

const CenarioDemo& cenario() {
    static const CenarioDemo c = [] {
        auto r = gerar_cenario();
        if (!r) throw std::runtime_error("cenário do demo não gerado");
        return *r;
    }();
    return c;
}

// Um XML cortado antes do fim do elemento raiz nunca é lido como documento. Todos os prefixos
// do primeiro XML; dos outros, com passo (sob ASan, todos custariam vários segundos).
TEST(PrefixosDemo, CadaXmlCortadoFalha) {
    ASSERT_EQ(cenario().arquivos.size(), 20u);
    bool primeiro = true;
    for (const auto& [nome, xml] : cenario().arquivos) {
        SCOPED_TRACE(nome);
        ASSERT_TRUE(ler_nfe(xml)) << "o XML inteiro deveria ler";
        const std::size_t fim_raiz = xml.find_last_of('>');
        const std::size_t passo = primeiro ? 1 : 7;
        primeiro = false;
        for (std::size_t n = 0; n < xml.size(); n += passo) {
            auto r = ler_nfe(std::string_view(xml).substr(0, n));
            if (r && n <= fim_raiz) ADD_FAILURE() << "prefixo de " << n << " bytes foi lido";
            if (!r && r.error().mensagem().empty()) ADD_FAILURE() << "erro sem mensagem em " << n;
        }
    }
}

// Cortada num fim de linha depois do 0000, a EFD lê com exatamente os C100 das linhas
// inteiras; cortada em qualquer outro ponto, dá erro ou nunca mais C100 que o arquivo.
TEST(PrefixosDemo, EfdCortada) {
    const std::string& efd = cenario().efd;
    auto inteiro = ler_efd(efd);
    ASSERT_TRUE(inteiro) << inteiro.error().mensagem();
    const std::size_t fim_0000 = efd.find('\n');
    std::size_t c100_vistos = 0;  // linhas C100 que começam antes de n
    for (std::size_t n = 0; n < efd.size(); ++n) {
        const bool fim_de_linha = n > 0 && efd[n - 1] == '\n';
        const std::size_t completos = c100_vistos;  // num fim de linha, os C100 inteiros do prefixo
        if (fim_de_linha && efd.compare(n, 6, "|C100|") == 0) ++c100_vistos;
        auto r = ler_efd(std::string_view(efd).substr(0, n));
        if (!r) {
            if (r.error().mensagem().empty()) ADD_FAILURE() << "erro sem mensagem em " << n;
            if (fim_de_linha && n > fim_0000) ADD_FAILURE() << "corte em fim de linha falhou em " << n;
            continue;
        }
        if (r->c100.size() > inteiro->c100.size()) ADD_FAILURE() << "mais C100 que o arquivo em " << n;
        if (fim_de_linha && r->c100.size() != completos) ADD_FAILURE() << "C100 perdidos ou a mais em " << n;
    }
}

}  // namespace
}  // namespace conferix
