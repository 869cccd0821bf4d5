// Avisos de NF-e e EFD que não combinam: empresa e período do registro 0000.

#include "cli/coerencia.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace conferix {
namespace {

using Tipo = Documento::Tipo;

// Both CNPJs also appear inside the keys below: the first four embed this one as issuer and the
// fifth embeds `cliente`. That is why the "recebida pela empresa" case uses key 4 with issuer and
// recipient swapped.
constexpr std::string_view empresa = "57390264000116";
constexpr std::string_view cliente = "28461037000136";

// Chaves válidas distintas: só o número da nota (e o dígito) muda.
const char* const chaves[] = {
    "35260957390264000116550010007000011700000016", "35260957390264000116550010007000021700000021",
    "35260957390264000116550010007000031700000037", "35260957390264000116550010007000041700000042",
    "35260928461037000136550010000045211452100015",
};

// Builds a note that raises no warning by default: issued by `empresa` to `cliente`, so a case
// spells out only what it changes. `i` indexes `chaves` and must stay between 0 and 4. The
// emission date comes from `data`, not from the key, so a key carrying 2609 can stand for a note
// of October.
ResumoNfe nota(std::size_t i, std::string_view data, std::string_view emitente = empresa,
               std::string_view destinatario = cliente) {
    return ResumoNfe{.chave = Chave::de_texto(chaves[i]).value(),
                     .autorizada = true,
                     .data_emissao = data,
                     .emitente = DocumentoCompacto(Tipo::Cnpj, emitente),
                     .destinatario = DocumentoCompacto(Tipo::Cnpj, destinatario),
                     .v_nf = std::nullopt,
                     .v_icms = std::nullopt,
                     .v_nf_tot = std::nullopt,
                     .v_ibs = std::nullopt,
                     .v_cbs = std::nullopt};
}

// Baseline record that each case copies and alters. It sets the CNPJ and leaves the CPF untouched,
// so resetting the CNPJ alone leaves a company with no identification.
Registro0000 setembro() {
    Registro0000 r;
    r.nome = "EMPRESA TESTE LTDA";
    r.cnpj = std::string(empresa);
    r.dt_ini = DataEfd{2026, 9, 1};
    r.dt_fin = DataEfd{2026, 9, 30};
    return r;
}

// Complete expected line, newline included, because the tests compare whole strings.
const std::string outra_empresa =
    "aviso: nenhuma NF-e da pasta tem como emitente ou destinatário a empresa da EFD, EMPRESA TESTE LTDA (CNPJ "
    "57390264000116); confira se a EFD e as notas são da mesma empresa\n";

TEST(Coerencia, EmpresaDaEfdEntreEmitentesOuDestinatarios) {
    // With the CNPJ gone, the CPF identifies the company, and the warning must change its label to
    // "CPF" as well as the number.
    Registro0000 so_cpf = setembro();
    so_cpf.cnpj.reset();
    so_cpf.cpf = "12345678909";
    Registro0000 sem_empresa = setembro();
    sem_empresa.cnpj.reset();

    struct Caso {
        const char* nome;
        std::vector<ResumoNfe> nfes;
        Registro0000 registro;
        std::vector<std::string> avisos;
    };
    // Every date here falls in September 2026, so the period warning stays out and only the
    // company match decides. In "basta uma" the first note names `cliente` on both sides, but the
    // second is issued by `empresa`, and one match is enough. An empty folder gives no warning:
    // there are no notes to contradict the EFD.
    const std::vector<Caso> casos = {
        {"emitida pela empresa", {nota(0, "2026-09-10")}, setembro(), {}},
        {"recebida pela empresa", {nota(4, "2026-09-10", cliente, empresa)}, setembro(), {}},
        {"basta uma", {nota(0, "2026-09-10", cliente, cliente), nota(1, "2026-09-11")}, setembro(), {}},
        {"nenhuma", {nota(0, "2026-09-10", cliente, cliente), nota(1, "2026-09-11", cliente, "")}, setembro(),
         {outra_empresa}},
        {"empresa pelo CPF", {nota(0, "2026-09-10")}, so_cpf,
         {"aviso: nenhuma NF-e da pasta tem como emitente ou destinatário a empresa da EFD, EMPRESA TESTE LTDA (CPF "
          "12345678909); confira se a EFD e as notas são da mesma empresa\n"}},
        {"EFD sem a empresa identificada", {nota(0, "2026-09-10")}, sem_empresa, {}},
        {"pasta sem NF-e", {}, setembro(), {}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // Comparing the whole vector also catches an unexpected extra warning, not just a missing
        // one.
        EXPECT_EQ(avisos_de_coerencia(caso.nfes, caso.registro), caso.avisos);
    }
}

// As comparações não feitas por valor ilegível: os valores da EFD numa linha só, os de menor
// linha do arquivo com o campo, o texto (cortado e citado) e a regra; os da NF-e, uma linha por
// regra com as primeiras NF-e; e quantas são ao todo.
TEST(Coerencia, ComparacoesIlegiveisDaEfdPelaLinhaEDaNfePorRegra) {
    ComparacoesIlegiveis ilegiveis;
    EXPECT_TRUE(ilegiveis.avisos().empty());
    const Chave a = Chave::de_texto(chaves[0]).value();
    const Chave b = Chave::de_texto(chaves[1]).value();
    // The optional last field is the line in the EFD. Entries that have it go to the single EFD
    // warning; those without it are grouped by rule. Here five have a line (40, 12, 13, 50, 12)
    // and five do not, so B-TOTAL-001 appears among both kinds.
    ilegiveis.anotar({"B-TOTAL-001", a, "vNF", "1.200,00"});
    ilegiveis.anotar({"B-ICMS-001", b, "VL_ICMS", "1.234,00", 40});
    ilegiveis.anotar({"B-TOTAL-001", a, "vNF", "\x1b[2J"});
    ilegiveis.anotar({"B-TOTAL-001", b, "vNFTot", "7,0"});
    ilegiveis.anotar({"B-TOTAL-001", b, "vNF", std::string(200, '9')});
    ilegiveis.anotar({"B-TOTAL-001", b, "vNF", "x"});
    ilegiveis.anotar({"B-DATA-001", a, "DT_E_S", "1/9/26", 12});
    // This field name already says which record it belongs to, so it is printed as is; the plain
    // names gain "do C100".
    ilegiveis.anotar({"B-C190-002", a, "VL_ICMS do C190", "x", 13});
    ilegiveis.anotar({"B-TOTAL-001", b, "VL_DOC", "1e309", 50});
    ilegiveis.anotar({"B-DATA-001", a, "DT_DOC", "\x1b[2J", 12});
    // Lines sort as 12, 12, 13, 40, 50, and the tie on 12 keeps the order of annotation: DT_E_S
    // before DT_DOC. Three are shown and the other two become "e mais 2". The NF-e warning keeps
    // annotation order and counts annotations, not distinct keys: two for `a` plus three for `b`
    // give 5.
    EXPECT_EQ(ilegiveis.avisos(),
              (std::vector<std::string>{
                  "aviso: 5 valores ilegíveis da EFD não comparados: linha 12 DT_E_S do C100 \"1/9/26\" (B-DATA-001); "
                  "linha 12 DT_DOC do C100 \"\\u{1b}[2J\" (B-DATA-001); linha 13 VL_ICMS do C190 \"x\" (B-C190-002); "
                  "e mais 2\n",
                  "aviso: B-TOTAL-001 não comparou 5 NF-e por valor ilegível: NF-e " + std::string(chaves[0]) +
                      " vNF \"1.200,00\"; NF-e " + chaves[0] + " vNF \"\\u{1b}[2J\"; NF-e " + chaves[1] +
                      " vNFTot \"7,0\"; e mais 2\n"}));

    // A fresh object checks the singular wording, with no "e mais" tail and no NF-e warning.
    ComparacoesIlegiveis um;
    um.anotar({"B-ICMS-001", a, "VL_ICMS", "1.234,00", 22});
    EXPECT_EQ(um.avisos(), (std::vector<std::string>{"aviso: 1 valor ilegível da EFD não comparado: linha 22 VL_ICMS "
                                                     "do C100 \"1.234,00\" (B-ICMS-001)\n"}));
}

TEST(Coerencia, NotasForaDoPeriodoContadasComAsPrimeirasChaves) {
    const std::string fim = "; confira se a EFD é da competência das notas\n";
    const std::string periodo = "fora do período da EFD (2026-09-01 a 2026-09-30): ";
    struct Caso {
        const char* nome;
        std::vector<ResumoNfe> nfes;
        std::vector<std::string> avisos;
    };
    // Both ends of the period count as inside. In the long case four of the five notes fall
    // outside: keys 4, 3 and 2 are listed in input order and key 1 becomes "e mais 1". The note of
    // 2025-09-15 shows that the year counts, not just the month.
    const std::vector<Caso> casos = {
        {"dentro, com os dois extremos", {nota(0, "2026-09-01"), nota(1, "2026-09-30")}, {}},
        {"uma fora",
         {nota(0, "2026-09-10"), nota(1, "2026-08-31")},
         {"aviso: 1 NF-e com emissão " + periodo + chaves[1] + fim}},
        {"mais que as mostradas, na ordem da pasta",
         {nota(4, "2026-10-01"), nota(0, "2026-09-15"), nota(3, "2025-09-15"), nota(2, "2026-10-20"),
          nota(1, "2026-08-01")},
         {"aviso: 4 NF-e com emissão " + periodo + chaves[4] + ", " + chaves[3] + ", " + chaves[2] + " e mais 1" + fim}},
        // Sem a forma AAAA-MM-DD a data não se compara com o período.
        {"data escrita de outro jeito", {nota(0, "15/10/2026"), nota(1, "2026-10")}, {}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        EXPECT_EQ(avisos_de_coerencia(caso.nfes, setembro()), caso.avisos);
    }

    // Outra empresa e outro mês: os dois avisos, o da empresa primeiro.
    Registro0000 outra = setembro();
    // This CNPJ is neither `empresa` nor `cliente`, so the default note cannot match it, while its
    // date, 2026-10-02, falls after the period ends.
    outra.cnpj = "11222333000181";
    outra.nome = "OUTRA";
    const auto ambos = avisos_de_coerencia(std::vector<ResumoNfe>{nota(0, "2026-10-02")}, outra);
    // Must stop the test on failure, since the next lines index both elements.
    ASSERT_EQ(ambos.size(), 2u);
    EXPECT_TRUE(ambos[0].starts_with("aviso: nenhuma NF-e da pasta")) << ambos[0];
    EXPECT_TRUE(ambos[1].starts_with("aviso: 1 NF-e com emissão fora")) << ambos[1];
}

}  // namespace
}  // namespace conferix
