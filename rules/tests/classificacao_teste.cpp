/*
 * Checks how classificar places an NF-e in a balde by counting, separately, the items with an
 * IBS/CBS group and the items whose ICMS group counts. With no IBS/CBS item the result is
 * Tradicional; otherwise one counted ICMS group is enough for Hibrido, and none gives SoIbsCbs.
 * The two configuration flags act only on the ICMS side, and the counts reappear in the motivo
 * text, which is compared exactly.
 */
#include "rules/classificacao.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/tests/construtores.hpp"

namespace conferix {
namespace {

using namespace teste;

// Takes the item by value, so the caller's copy stays as it was. The whole ICMS group is replaced,
// CST included, while the IBS/CBS group is left alone.
Item com_csosn(Item item) {
    item.icms = GrupoIcms{GrupoIcms::Tipo::Csosn, "101"};
    return item;
}

TEST(Classificar, BaldesEMotivos) {
    struct Caso {
        const char* nome;
        std::vector<Item> itens;
        bool csosn_conta_como_icms;
        // Looks at the total of the invoice, not at its items: unless v_icms is above zero, no
        // ICMS group counts. Zero, negative and unreadable totals such as 1.234,56 all end the
        // same way.
        bool exige_vicms_positivo;
        const char* v_icms;
        Balde balde;
        const char* motivo;
    };
    // The two counts need not meet in one item: in the last case item 1 has only ICMS and item 2
    // only IBS/CBS, giving 1/2 and 1/2, and the invoice is still Hibrido.
    const std::vector<Caso> casos{
        {"nenhum item com IBS/CBS",
         {item_icms(1), com_csosn(item_icms(2)), item_icms(3)}, true, false, "180.00",
         Balde::Tradicional, "nenhum dos 3 itens tem grupo det/imposto/IBSCBS"},
        {"tradicional sem grupo ICMS algum",
         {[] { Item i = item_icms(1); i.icms.reset(); return i; }()}, true, true, "0.00",
         Balde::Tradicional, "nenhum dos 1 itens tem grupo det/imposto/IBSCBS"},
        {"só IBS/CBS",
         {item_so_ibscbs(1), item_so_ibscbs(2)}, true, false, "0.00",
         Balde::SoIbsCbs, "2/2 itens com IBS/CBS e nenhum grupo ICMS aplicável — exclusivo dos novos tributos"},
        {"um CST entre três",
         {item_so_ibscbs(1), item_hibrido(2), item_so_ibscbs(3)}, true, false, "18.00",
         Balde::Hibrido, "3/3 itens com IBS/CBS e 1/3 com grupo ICMS — versa sobre ICMS"},
        {"CSOSN conta como ICMS",
         {com_csosn(item_hibrido(1)), com_csosn(item_hibrido(2))}, true, false, "0.00",
         Balde::Hibrido, "2/2 itens com IBS/CBS e 2/2 com grupo ICMS — versa sobre ICMS"},
        {"CSOSN não conta como ICMS",
         {com_csosn(item_hibrido(1)), com_csosn(item_hibrido(2))}, false, false, "0.00",
         Balde::SoIbsCbs, "2/2 itens com IBS/CBS e nenhum grupo ICMS aplicável — exclusivo dos novos tributos"},
        {"CST ainda conta com CSOSN desligado",
         {com_csosn(item_hibrido(1)), item_hibrido(2)}, false, false, "0.00",
         Balde::Hibrido, "2/2 itens com IBS/CBS e 1/2 com grupo ICMS — versa sobre ICMS"},
        {"vICMS zero sem exigência",
         {item_hibrido(1)}, true, false, "0.00",
         Balde::Hibrido, "1/1 itens com IBS/CBS e 1/1 com grupo ICMS — versa sobre ICMS"},
        {"vICMS zero com exigência",
         {item_hibrido(1)}, true, true, "0.00",
         Balde::SoIbsCbs, "1/1 itens com IBS/CBS e nenhum grupo ICMS aplicável — exclusivo dos novos tributos"},
        {"vICMS ilegível com exigência",
         {item_hibrido(1)}, true, true, "1.234,56",
         Balde::SoIbsCbs, "1/1 itens com IBS/CBS e nenhum grupo ICMS aplicável — exclusivo dos novos tributos"},
        {"vICMS negativo com exigência",
         {item_hibrido(1)}, true, true, "-5.00",
         Balde::SoIbsCbs, "1/1 itens com IBS/CBS e nenhum grupo ICMS aplicável — exclusivo dos novos tributos"},
        {"vICMS positivo com exigência",
         {item_hibrido(1)}, true, true, "0.01",
         Balde::Hibrido, "1/1 itens com IBS/CBS e 1/1 com grupo ICMS — versa sobre ICMS"},
        {"contagens independentes por grupo",
         {item_icms(1), item_so_ibscbs(2)}, true, false, "18.00",
         Balde::Hibrido, "1/2 itens com IBS/CBS e 1/2 com grupo ICMS — versa sobre ICMS"},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        NFe nfe = nfe_com(caso.itens, 42);
        // The total is set by hand after building, so it can disagree with the items, as in the
        // cases with a CST group and a total of 0.00.
        nfe.totais.v_icms = valor(caso.v_icms);
        // Fields are filled by position and the last two are both bool, so swapping them would
        // still compile.
        const ConfigClassificacao config{"", "", caso.csosn_conta_como_icms, caso.exige_vicms_positivo};
        const ClassificacaoNfe classificacao = classificar(nfe, config);
        EXPECT_EQ(classificacao.chave, nfe.chave);
        EXPECT_EQ(classificacao.balde, caso.balde);
        EXPECT_EQ(classificacao.motivo, caso.motivo);
    }
}

TEST(Classificar, NaoDependeDaDataNemDaOrigemDoCriterio) {
    NFe nfe = nfe_com({item_hibrido(1)});
    // The invoice is dated 2020 and the criterion starts in 2030, yet the result is Hibrido:
    // classificar applies the configuration it is given without checking its start date.
    nfe.ide.dh_emi = "2020-01-01T00:00:00-03:00";
    const ConfigClassificacao config{"outra norma", "2030-01-01", true, false};
    EXPECT_EQ(classificar(nfe, config).balde, Balde::Hibrido);
}

}  // namespace
}  // namespace conferix
