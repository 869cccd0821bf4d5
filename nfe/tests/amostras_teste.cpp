// Amostras públicas de NF-e (pasta CONFERIX_AMOSTRAS): cada arquivo lê ou falha pelo motivo que
// o seu conteúdo explica. Sem a pasta, os testes são pulados.
#include "nfe/ler_nfe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace conferix {
namespace {

namespace fs = std::filesystem;

// CONFERIX_AMOSTRAS must be defined when this file is compiled. A relative path would be resolved
// against the directory the tests run from.
const fs::path pasta_amostras{CONFERIX_AMOSTRAS};

// Returns nullopt when the file cannot be opened, which keeps a missing sample apart from an empty
// one, returned as an empty string. Binary mode hands the bytes to the reader without line-ending
// translation.
std::optional<std::string> ler_amostra(std::string_view nome) {
    std::ifstream arquivo(pasta_amostras / nome, std::ios::binary);
    if (!arquivo) return std::nullopt;
    // The stream-buffer iterator keeps whitespace, which formatted reading would skip; the empty
    // braces are the end-of-stream iterator.
    return std::string(std::istreambuf_iterator<char>(arquivo), {});
}

// Has to be a macro: GTEST_SKIP returns from the function it is written in, so inside a helper it
// would leave only the helper and the test would go on. Only an absent folder skips; a file absent
// from an existing folder fails the test.
#define PULAR_SEM_AMOSTRAS()                                                    \
    if (!fs::is_directory(pasta_amostras)) {                                    \
        GTEST_SKIP() << "sem a pasta de amostras " << pasta_amostras.string(); \
    }

// An empty chave selects the failure path, where only erro is compared and itens, protocolo and
// totais_ibscbs are ignored. With a chave filled in, those three are checked and erro is ignored.
struct Esperado {
    std::string_view arquivo;
    std::string_view chave;  // vazia quando a leitura deve falhar
    std::size_t itens;
    bool protocolo;
    bool totais_ibscbs;
    std::string_view erro;  // mensagem esperada quando falha
};

// Compared in full with mensagem(), so any change to the wording there must be repeated here.
constexpr std::string_view raiz_envinfe = "elemento raiz inesperado: enviNFe (esperado nfeProc, procNFe ou NFe)";
constexpr std::string_view sem_prefixo = "atributo Id deve começar com o literal \"NFe\"";

// The two rows with chave 43180906929383000163550010000000261000010301 differ in protocolo: true
// for the nfeProc file, false for the bare NFe.
const Esperado amostras[] = {
    // Lotes de envio (enviNFe) não são NF-e processada nem avulsa.
    {"envinfe-lote-ibscbs-cst000-vnftot-maior-que-vnf__java_nfe_IbsCbs.xml", "", 0, false, false, raiz_envinfe},
    {"envinfe-lote-ibscbs-cst515-diferimento__java_nfe_IbsCbsDiferimento.xml", "", 0, false, false, raiz_envinfe},
    {"envinfe-lote-ibscbs-cst550-gtribregular__java_nfe_IbsCbsRegular.xml", "", 0, false, false, raiz_envinfe},
    {"envinfe-lote-ibscbs-cst620-monofasico-sem-gibscbs__java_nfe_IbsCbsMonofasico.xml", "", 0, false, false,
     raiz_envinfe},
    {"nfe-proc-41itens-cfop5101-5401-icms00-20-40-70__nfelib_35180834128745000152550010000476861118934859-nfe.xml",
     "35180834128745000152550010000476861118934859", 41, true, false, ""},
    {"nfe-proc-csosn101-homologacao-assinada__nfelib_41170706117473000150550010000463202612756525-procNFe.xml",
     "41170706117473000150550010000463202612756525", 1, true, false, ""},
    {"nfe-proc-csosn202-homologacao-assinada__sped-nfe_nfe_layout4_com_prot.xml",
     "43180906929383000163550010000000261000010301", 1, true, false, ""},
    // Instância gerada do esquema: Id="string".
    {"nfe-proc-esquema-todos-grupos-valores-string-ibscbs-csosn-ex__sped-nfe_procNFe_PL_010C_cnpjalfa.xml", "", 0,
     false, false, sem_prefixo},
    {"nfe-proc-exportacao-idestrangeiro-uf-ex-cfop7101__nfelib_42220575277525000178550030000292481295366801-procNFe.xml",
     "42220575277525000178550030000292481295366801", 2, true, false, ""},
    {"nfe-proc-ibscbs-nt2025002-ns1signature-cfop5405-iddest2__nfelib_nfe_reforma_tributaria.xml",
     "15231207933914000154550010006643501427015088", 1, true, true, ""},
    {"nfe-proc-icms40-interestadual-cfop6102-3itens__nfelib_26180875335849000115550010000016871192213331-nfe.xml",
     "26180875335849000115550010000016871192213331", 3, true, false, ""},
    {"nfe-proc-importacao-idestrangeiro-uf-ex-cfop3101__nfelib_42210775277525000178550030000266631762885493-procNFe.xml",
     "42210775277525000178550030000266631762885493", 3, true, false, ""},
    {"nfe-raiz-NFe-assinada-sem-protocolo-mesma-chave-do-com-prot__sped-nfe_nfe_layout4.xml",
     "43180906929383000163550010000000261000010301", 1, false, false, ""},
    {"nfe-raiz-NFe-sem-assinatura-sem-declaracao-xml__sped-nfe_fake_nfe.xml",
     "35210458716523000119550010000000221922299869", 1, false, false, ""},
    // Id com os 44 dígitos, mas sem o literal NFe.
    {"nfe-raiz-nfeproc-sem-protnfe-id-sem-prefixo-NFe-csosn101__nfelib_NFe35200159594315000157550010000000012062777161.xml",
     "", 0, false, false, sem_prefixo},
};

TEST(Amostras, CadaArquivoLeOuFalhaPeloSeuMotivo) {
    PULAR_SEM_AMOSTRAS();
    for (const Esperado& e : amostras) {
        SCOPED_TRACE(e.arquivo);
        auto bytes = ler_amostra(e.arquivo);
        // A fatal assertion leaves the whole test, so the samples after a missing one are not run.
        ASSERT_TRUE(bytes) << "amostra ausente";
        auto r = ler_nfe(*bytes);
        if (e.chave.empty()) {
            // Must come before error(), which is undefined on an expected that holds a value.
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().mensagem(), e.erro);
            continue;
        }
        // The streamed message is evaluated only when the assertion fails, the one case in which
        // error() may be called.
        ASSERT_TRUE(r) << r.error().mensagem();
        EXPECT_EQ(r->chave.como_str(), e.chave);
        EXPECT_EQ(r->itens.size(), e.itens);
        EXPECT_EQ(r->protocolo.has_value(), e.protocolo);
        // The check above is not fatal, so the protocol may still be absent here and must be
        // tested before it is dereferenced.
        if (r->protocolo) {
            EXPECT_EQ(r->protocolo->chave, r->chave);
        }
        EXPECT_EQ(r->totais.ibscbs.has_value(), e.totais_ibscbs);
        // A successful read can still carry entries in this list, so success alone would not prove
        // that the values were accepted.
        EXPECT_TRUE(r->valores_invalidos.empty());
    }
}

TEST(Amostras, TotaisIbsCbsComAssinaturaPrefixada) {
    PULAR_SEM_AMOSTRAS();
    // A assinatura é ns1:Signature, lida como elementos comuns sem efeito no documento.
    auto bytes = ler_amostra("nfe-proc-ibscbs-nt2025002-ns1signature-cfop5405-iddest2__nfelib_nfe_reforma_tributaria.xml");
    ASSERT_TRUE(bytes);
    auto r = ler_nfe(*bytes);
    ASSERT_TRUE(r) << r.error().mensagem();
    ASSERT_TRUE(r->totais.ibscbs);
    EXPECT_EQ(r->totais.ibscbs->v_bc_ibscbs, ValorDecimal::ler("2000.50"));
    EXPECT_EQ(r->totais.ibscbs->v_ibs, ValorDecimal::ler("50"));
    EXPECT_EQ(r->totais.ibscbs->v_cbs, ValorDecimal::ler("87.29"));
    EXPECT_EQ(r->totais.v_nf_tot, ValorDecimal::ler("5000"));
    // The extra parentheses stop the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(r->itens[0].ibscbs, (GrupoIbsCbs{"000", "000001"}));
    EXPECT_EQ(r->itens[0].cfop, "5405");
    EXPECT_EQ(r->ide.id_dest, 2);
}

TEST(Amostras, DestinatariosEstrangeiros) {
    PULAR_SEM_AMOSTRAS();
    struct Caso {
        std::string_view arquivo, id_estrangeiro;
    };
    const Caso casos[] = {
        {"nfe-proc-importacao-idestrangeiro-uf-ex-cfop3101__nfelib_42210775277525000178550030000266631762885493-procNFe.xml",
         "EXTERIOR"},
        {"nfe-proc-exportacao-idestrangeiro-uf-ex-cfop7101__nfelib_42220575277525000178550030000292481295366801-procNFe.xml",
         "371780142"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.arquivo);
        auto bytes = ler_amostra(c.arquivo);
        ASSERT_TRUE(bytes);
        auto r = ler_nfe(*bytes);
        ASSERT_TRUE(r) << r.error().mensagem();
        ASSERT_TRUE(r->destinatario);
        // Expects the identifier under the IdEstrangeiro type, for example "371780142" for the
        // export sample. The explicit std::string is needed because a string_view does not convert
        // implicitly.
        EXPECT_EQ(r->destinatario->documento, (Documento{Documento::Tipo::IdEstrangeiro, std::string(c.id_estrangeiro)}));
        EXPECT_EQ(r->destinatario->uf, "EX");
    }
}

// Cuts one valid document at every length from 0 up to one byte short of the end of its root
// element, and expects an error value each time. The last cut lacks only the final '>' of
// </nfeProc>.
TEST(Amostras, TodoPrefixoDoArquivoFalhaSemDerrubar) {
    PULAR_SEM_AMOSTRAS();
    auto bytes = ler_amostra("nfe-proc-csosn101-homologacao-assinada__nfelib_41170706117473000150550010000463202612756525-procNFe.xml");
    ASSERT_TRUE(bytes);
    // Measures up to the end of the closing tag, not the file size, because trailing bytes such as
    // a newline are not needed for a complete document; a cut among them would be read
    // successfully.
    const std::size_t fim_raiz = bytes->rfind("</nfeProc>") + std::string_view("</nfeProc>").size();
    for (std::size_t n = 0; n < fim_raiz; ++n) {
        auto r = ler_nfe(std::string_view(*bytes).substr(0, n));
        // Records the failure without stopping, so one run reports each length that was wrongly
        // accepted.
        if (r) ADD_FAILURE() << "prefixo de " << n << " bytes foi lido";
    }
    // Counterpart to the loop: adding the last byte of the closing tag is enough to turn failure
    // into success.
    EXPECT_TRUE(ler_nfe(std::string_view(*bytes).substr(0, fim_raiz)));
}

}  // namespace
}  // namespace conferix
