#include "rules/bloco_b.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/tests/construtores.hpp"

namespace conferix {
namespace {

using namespace teste;

// Maior mantissa de 96 bits: somar qualquer coisa a ela estoura o decimal.
constexpr const char* maximo_decimal = "79228162514264337593543950335";

class BlocoB : public ::testing::Test {
protected:
    ResultadoBlocoB conciliar(const std::vector<NFe>& nfes, const ArquivoEfd& efd) const {
        auto resultado = conciliar_bloco_b(nfes, efd, catalogo_);
        EXPECT_TRUE(resultado.has_value()) << resultado.error().mensagem();
        return resultado.value_or(ResultadoBlocoB{});
    }

    // Os achados como "regra nº" (número da NF-e ou do C100, tirado da chave) para comparar a ordem.
    static std::vector<std::string> resumo(const ResultadoBlocoB& resultado) {
        std::vector<std::string> linhas;
        for (const Achado& achado : resultado.achados) {
            linhas.push_back(achado.regra + " " + std::to_string(std::stoul(std::string(achado.chave.como_str().substr(25, 9)))));
        }
        return linhas;
    }

    Catalogo catalogo_ = carregar_catalogo();
};

NFe hibrida(std::uint32_t numero = 1) { return nfe_com({item_hibrido(1), item_hibrido(2)}, numero); }
NFe tradicional(std::uint32_t numero = 1) { return nfe_com({item_icms(1)}, numero); }
NFe so_ibscbs(std::uint32_t numero = 1) { return nfe_com({item_so_ibscbs(1), item_so_ibscbs(2)}, numero); }

TEST_F(BlocoB, Lastro001NotaAutorizadaSemEscrituracao) {
    const NFe nfe = hibrida(7);
    const auto resultado = conciliar({nfe}, efd_com({}));
    ASSERT_EQ(resultado.achados.size(), 1u);
    const Achado& achado = resultado.achados[0];
    EXPECT_EQ(achado.regra, "B-LASTRO-001");
    EXPECT_EQ(achado.severidade, Severidade::Erro);
    EXPECT_EQ(achado.chave, nfe.chave);
    EXPECT_FALSE(achado.item.has_value());
    EXPECT_EQ(achado.mensagem,
              "NF-e " + texto_chave(7) + " (Hibrido) autorizada e sem documento na EFD da competência");
    EXPECT_EQ(achado.valor_em_risco->texto(), "1000.00");
    EXPECT_EQ(achado.fonte, "Guia Prático EFD-ICMS/IPI 3.2.2, p.62 — documento que versa sobre ICMS/IPI deve ser "
                            "escriturado (C100)");

    ASSERT_EQ(resultado.classificacoes.size(), 1u);
    EXPECT_EQ(resultado.classificacoes[0].balde, Balde::Hibrido);

    const auto trad = conciliar({tradicional(8)}, efd_com({}));
    ASSERT_EQ(trad.achados.size(), 1u);
    EXPECT_EQ(trad.achados[0].mensagem,
              "NF-e " + texto_chave(8) + " (Tradicional) autorizada e sem documento na EFD da competência");
}

TEST_F(BlocoB, Lastro001SoParaNotaAutorizadaOuSemProtocolo) {
    struct Caso {
        std::optional<std::uint16_t> c_stat;  // ausente: NF-e avulsa
        bool achado;
    };
    const Caso casos[] = {
        {100, true}, {150, true}, {std::nullopt, true}, {110, false}, {101, false}, {135, false}, {0, false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.c_stat ? std::to_string(*caso.c_stat) : "sem protocolo");
        NFe nfe = hibrida();
        nfe.protocolo.reset();
        if (caso.c_stat) nfe.protocolo = protocolo(nfe.chave, *caso.c_stat);
        const auto resultado = conciliar({nfe}, efd_com({}));
        EXPECT_EQ(resultado.achados.size(), caso.achado ? 1u : 0u);
        EXPECT_EQ(resultado.classificacoes.size(), 1u);
    }
}

TEST_F(BlocoB, C100DeTerceirosNaoContaComoEscrituracao) {
    RegistroC100 terceiros = c100(texto_chave(1));
    terceiros.ind_emit = 1;
    const auto resultado = conciliar({hibrida(1)}, efd_com({terceiros}));
    EXPECT_EQ(resumo(resultado), (std::vector<std::string>{"B-LASTRO-001 1"}));
}

// A EFD da empresa que emite as notas de nfe_com.
ArquivoEfd efd_da_empresa(std::vector<RegistroC100> registros) {
    ArquivoEfd efd = efd_com(std::move(registros));
    efd.registro_0000.cnpj = "12345678000195";
    return efd;
}

// Nota de um fornecedor para a empresa.
NFe recebida(std::uint32_t numero) {
    NFe nfe = hibrida(numero);
    nfe.emitente.documento = Documento{Documento::Tipo::Cnpj, "99888777000166"};
    nfe.destinatario = Destinatario{Documento{Documento::Tipo::Cnpj, "12345678000195"}, "SP"};
    return nfe;
}

RegistroC100 de_terceiros(RegistroC100 registro) {
    registro.ind_oper = 0;
    registro.ind_emit = 1;
    return registro;
}

TEST_F(BlocoB, NotaRecebidaProcuraOC100DeTerceiros) {
    RegistroC100 contaminado = de_terceiros(c100(texto_chave(1)));
    contaminado.c190 = {c190("1000.00"), c190("150.00")};
    NFe por_cpf = hibrida(1);
    por_cpf.emitente.documento = Documento{Documento::Tipo::Cpf, "12345678909"};
    ArquivoEfd efd_por_cpf = efd_com({c100(texto_chave(1))});
    efd_por_cpf.registro_0000.cpf = "12345678909";

    struct Caso {
        const char* nome;
        NFe nfe;
        ArquivoEfd efd;
        std::vector<std::string> achados;
    };
    const std::vector<Caso> casos = {
        {"recebida escriturada como terceiros", recebida(1), efd_da_empresa({de_terceiros(c100(texto_chave(1)))}), {}},
        {"recebida com VL_DOC divergente", recebida(1),
         efd_da_empresa({de_terceiros(c100(texto_chave(1), "1150.00"))}), {"B-TOTAL-001 1"}},
        {"recebida com VL_OPR contaminado", recebida(1), efd_da_empresa({contaminado}), {"B-C190-001 1"}},
        {"recebida escriturada só como própria", recebida(1), efd_da_empresa({c100(texto_chave(1))}),
         {"B-LASTRO-001 1", "B-LASTRO-002 1"}},
        {"própria escriturada só como terceiros", hibrida(1), efd_da_empresa({de_terceiros(c100(texto_chave(1)))}),
         {"B-LASTRO-001 1"}},
        {"própria com a empresa pelo CPF", por_cpf, efd_por_cpf, {}},
        {"filial da empresa conta como terceiros", [] {
             NFe nfe = hibrida(1);
             nfe.emitente.documento.valor = "12345678000276";
             return nfe;
         }(), efd_da_empresa({de_terceiros(c100(texto_chave(1)))}), {}},
        // Sem CNPJ nem CPF no 0000 não há como separar: toda nota conta como própria.
        {"EFD sem a empresa identificada", recebida(1), efd_com({c100(texto_chave(1))}), {}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const auto resultado = conciliar({caso.nfe}, caso.efd);
        EXPECT_EQ(resumo(resultado), caso.achados);
        EXPECT_EQ(resultado.classificacoes.size(), 1u);
    }

    // Um C100 de terceiros sem nota na pasta nunca vira B-LASTRO-002.
    const auto sobra = conciliar({recebida(1)}, efd_da_empresa({de_terceiros(c100(texto_chave(1))),
                                                                 de_terceiros(c100(texto_chave(2)))}));
    EXPECT_TRUE(sobra.achados.empty());
}

TEST_F(BlocoB, CancelamentoPorEventoValeComoProtocoloCancelado) {
    NFe cancelada_no_protocolo = hibrida(1);
    cancelada_no_protocolo.protocolo = protocolo(cancelada_no_protocolo.chave, 101);
    const auto pelo_protocolo = conciliar({cancelada_no_protocolo, hibrida(2), cancelada_no_protocolo}, efd_com({}));

    // A mesma nota autorizada no nfeProc, cancelada por evento; as cópias repetidas também.
    std::vector<ResumoNfe> resumos = {resumir(hibrida(1)), resumir(hibrida(2)), resumir(hibrida(1))};
    marcar_canceladas(resumos, std::vector<Chave>{chave_numero(1), chave_numero(9)});
    const auto resultado = conciliar_bloco_b(resumos, efd_com({}), catalogo_);
    ASSERT_TRUE(resultado.has_value());

    EXPECT_EQ(resumo(*resultado), (std::vector<std::string>{"B-LASTRO-001 2"}));
    EXPECT_EQ(resumo(*resultado), resumo(pelo_protocolo));
    ASSERT_EQ(resultado->classificacoes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(resultado->classificacoes[i].chave, pelo_protocolo.classificacoes[i].chave);
        EXPECT_EQ(resultado->classificacoes[i].balde, pelo_protocolo.classificacoes[i].balde);
        EXPECT_EQ(resultado->classificacoes[i].motivo, pelo_protocolo.classificacoes[i].motivo);
    }
}

TEST_F(BlocoB, NotaSoIbsCbsAusenteOuEscriturada) {
    const NFe nfe = so_ibscbs(3);
    const std::string motivo =
        "2/2 itens com IBS/CBS e nenhum grupo ICMS aplicável — exclusivo dos novos tributos";

    const auto ausente = conciliar({nfe}, efd_com({}));
    ASSERT_EQ(ausente.achados.size(), 1u);
    EXPECT_EQ(ausente.achados[0].regra, "B-BALDE-001");
    EXPECT_EQ(ausente.achados[0].severidade, Severidade::Info);
    EXPECT_EQ(ausente.achados[0].mensagem, "nota só IBS/CBS ausente da EFD (ausência esperada) — " + motivo);
    EXPECT_FALSE(ausente.achados[0].valor_em_risco.has_value());

    // Escriturada com VL_DOC e C190 que dariam B-TOTAL-001 e B-C190-001: só B-ESCRIT-001.
    RegistroC100 registro = c100(texto_chave(3), "1150.00");
    registro.c190 = {c190("1150.00")};
    const auto escriturada = conciliar({nfe}, efd_com({registro}));
    ASSERT_EQ(escriturada.achados.size(), 1u);
    EXPECT_EQ(escriturada.achados[0].regra, "B-ESCRIT-001");
    EXPECT_EQ(escriturada.achados[0].severidade, Severidade::Erro);
    EXPECT_EQ(escriturada.achados[0].chave, nfe.chave);
    EXPECT_EQ(escriturada.achados[0].mensagem, "nota só IBS/CBS foi escriturada na EFD ICMS/IPI — " + motivo);
    EXPECT_EQ(escriturada.achados[0].valor_em_risco->texto(), "1150.00");

    // O valor vem do primeiro C100 da chave; sem VL_DOC nele, sem valor.
    const auto sem_vl_doc =
        conciliar({nfe}, efd_com({c100(texto_chave(3), std::nullopt), c100(texto_chave(3), "5.00")}));
    ASSERT_EQ(sem_vl_doc.achados.size(), 1u);
    EXPECT_FALSE(sem_vl_doc.achados[0].valor_em_risco.has_value());
}

TEST_F(BlocoB, Total001ComparaVlDocComOTotalDoExercicio) {
    struct Caso {
        const char* nome;
        const char* dh_emi;
        std::optional<const char*> v_nf_tot;
        std::optional<std::string_view> vl_doc;
        const char* mensagem;  // nullptr: nada
        const char* diferenca;
    };
    const Caso casos[] = {
        {"2026, diferença grande", "2026-09-15T10:00:00-03:00", std::nullopt, "1150.00",
         "VL_DOC 1150.00 do C100 diverge de vNF (ICMSTot, sem os novos tributos — exercício 2026) = 1000.00 da "
         "NF-e (diferença 150.00)",
         "150.00"},
        {"um centavo acima é tolerado", "2026-09-15T10:00:00-03:00", std::nullopt, "1000.01", nullptr, nullptr},
        {"um centavo abaixo é tolerado", "2026-09-15T10:00:00-03:00", std::nullopt, "999.99", nullptr, nullptr},
        {"dois centavos abaixo", "2026-09-15T10:00:00-03:00", std::nullopt, "999.98",
         "VL_DOC 999.98 do C100 diverge de vNF (ICMSTot, sem os novos tributos — exercício 2026) = 1000.00 da "
         "NF-e (diferença 0.02)",
         "0.02"},
        {"dois centavos acima", "2026-09-15T10:00:00-03:00", std::nullopt, "1000.02",
         "VL_DOC 1000.02 do C100 diverge de vNF (ICMSTot, sem os novos tributos — exercício 2026) = 1000.00 da "
         "NF-e (diferença 0.02)",
         "0.02"},
        {"escala maior prevalece", "2026-09-15T10:00:00-03:00", std::nullopt, "1000.5",
         "VL_DOC 1000.5 do C100 diverge de vNF (ICMSTot, sem os novos tributos — exercício 2026) = 1000.00 da "
         "NF-e (diferença 0.50)",
         "0.50"},
        {"2026 ignora vNFTot", "2026-12-31T23:59:59-03:00", "1150.00", "1150.00",
         "VL_DOC 1150.00 do C100 diverge de vNF (ICMSTot, sem os novos tributos — exercício 2026) = 1000.00 da "
         "NF-e (diferença 150.00)",
         "150.00"},
        {"2027 com vNFTot igual", "2027-01-01T00:00:00-03:00", "1150.00", "1150.00", nullptr, nullptr},
        {"2027 sem vNFTot usa vNF", "2027-01-01T00:00:00-03:00", std::nullopt, "1150.00",
         "VL_DOC 1150.00 do C100 diverge de vNFTot = 1000.00 da NF-e (diferença 150.00)", "150.00"},
        {"2027 com vNFTot ilegível usa vNF", "2027-03-10T08:00:00-03:00", "1.150,00", "1150.00",
         "VL_DOC 1150.00 do C100 diverge de vNFTot = 1000.00 da NF-e (diferença 150.00)", "150.00"},
        {"2027 com vNFTot diferente", "2027-03-10T08:00:00-03:00", "1200.00", "1150.00",
         "VL_DOC 1150.00 do C100 diverge de vNFTot = 1200.00 da NF-e (diferença 50.00)", "50.00"},
        {"sem VL_DOC", "2026-09-15T10:00:00-03:00", std::nullopt, std::nullopt, nullptr, nullptr},
        {"VL_DOC ilegível", "2026-09-15T10:00:00-03:00", std::nullopt, "1.150,00", nullptr, nullptr},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        NFe nfe = hibrida(4);
        nfe.ide.dh_emi = caso.dh_emi;
        if (caso.v_nf_tot) nfe.totais.v_nf_tot = valor(*caso.v_nf_tot);
        const auto resultado = conciliar({nfe}, efd_com({c100(texto_chave(4), caso.vl_doc)}));
        if (caso.mensagem == nullptr) {
            EXPECT_TRUE(resultado.achados.empty());
            continue;
        }
        ASSERT_EQ(resultado.achados.size(), 1u);
        EXPECT_EQ(resultado.achados[0].regra, "B-TOTAL-001");
        EXPECT_EQ(resultado.achados[0].severidade, Severidade::Alerta);
        EXPECT_EQ(resultado.achados[0].mensagem, caso.mensagem);
        EXPECT_EQ(resultado.achados[0].valor_em_risco->texto(), caso.diferenca);
    }
}

TEST_F(BlocoB, DuasEscrituracoesDaMesmaChave) {
    // B-TOTAL-001 olha só o primeiro C100; nenhum dos dois vira B-LASTRO-002.
    const auto primeiro_certo =
        conciliar({tradicional(5)}, efd_com({c100(texto_chave(5), "1000.00"), c100(texto_chave(5), "1500.00")}));
    EXPECT_TRUE(primeiro_certo.achados.empty());

    const auto primeiro_errado =
        conciliar({tradicional(5)}, efd_com({c100(texto_chave(5), "1500.00"), c100(texto_chave(5), "1000.00")}));
    ASSERT_EQ(resumo(primeiro_errado), (std::vector<std::string>{"B-TOTAL-001 5"}));
    EXPECT_EQ(primeiro_errado.achados[0].valor_em_risco->texto(), "500.00");
}

TEST_F(BlocoB, C190001SomaDeVlOprContaminadaPorIbsCbs) {
    struct Caso {
        const char* nome;
        std::vector<std::vector<const char*>> vl_opr;  // C190 de cada C100 com a chave
        std::optional<TotaisIbsCbs> totais;
        const char* mensagem;  // nullptr: nada
        const char* excesso;
    };
    const Caso casos[] = {
        {"soma igual a vNF+vIBS+vCBS", {{"1000.00", "150.00"}}, totais_ibscbs(),
         "soma de VL_OPR dos C190 (1150.00) excede vNF (1000.00) em ~150.00, próximo de vIBS+vCBS (150.00) — "
         "VL_OPR pode incluir os novos tributos",
         "150.00"},
        {"três centavos longe", {{"1150.03"}}, totais_ibscbs(), nullptr, nullptr},
        {"dois centavos abaixo", {{"1149.98"}}, totais_ibscbs(),
         "soma de VL_OPR dos C190 (1149.98) excede vNF (1000.00) em ~149.98, próximo de vIBS+vCBS (150.00) — "
         "VL_OPR pode incluir os novos tributos",
         "149.98"},
        {"dois centavos acima", {{"1150.02"}}, totais_ibscbs(),
         "soma de VL_OPR dos C190 (1150.02) excede vNF (1000.00) em ~150.02, próximo de vIBS+vCBS (150.00) — "
         "VL_OPR pode incluir os novos tributos",
         "150.02"},
        {"C190 em dois C100 da mesma chave", {{"600.00"}, {"550.00"}}, totais_ibscbs(),
         "soma de VL_OPR dos C190 (1150.00) excede vNF (1000.00) em ~150.00, próximo de vIBS+vCBS (150.00) — "
         "VL_OPR pode incluir os novos tributos",
         "150.00"},
        {"VL_OPR ilegível e vazio são pulados", {{"1150.00", "abc", ""}}, totais_ibscbs(),
         "soma de VL_OPR dos C190 (1150.00) excede vNF (1000.00) em ~150.00, próximo de vIBS+vCBS (150.00) — "
         "VL_OPR pode incluir os novos tributos",
         "150.00"},
        {"só vIBS", {{"1100"}}, totais_ibscbs("100.00", "x"),
         "soma de VL_OPR dos C190 (1100) excede vNF (1000.00) em ~100.00, próximo de vIBS+vCBS (100.00) — "
         "VL_OPR pode incluir os novos tributos",
         "100.00"},
        {"excesso de um centavo é tolerado", {{"1000.01"}}, totais_ibscbs("0.01", "0.00"), nullptr, nullptr},
        {"excesso de dois centavos", {{"1000.02"}}, totais_ibscbs("0.01", "0.00"),
         "soma de VL_OPR dos C190 (1000.02) excede vNF (1000.00) em ~0.02, próximo de vIBS+vCBS (0.01) — "
         "VL_OPR pode incluir os novos tributos",
         "0.02"},
        {"sem IBSCBSTot", {{"1150.00"}}, std::nullopt, nullptr, nullptr},
        {"vIBS e vCBS zerados", {{"1150.00"}}, totais_ibscbs("0.00", "0.00"), nullptr, nullptr},
        {"soma abaixo de vNF", {{"850.00"}}, totais_ibscbs(), nullptr, nullptr},
        {"nenhum VL_OPR com valor", {{"", "abc"}}, totais_ibscbs(), nullptr, nullptr},
        {"sem C190", {{}}, totais_ibscbs(), nullptr, nullptr},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        NFe nfe = hibrida(6);
        nfe.totais.ibscbs = caso.totais;
        std::vector<RegistroC100> registros;
        for (const auto& valores : caso.vl_opr) {
            registros.push_back(c100(texto_chave(6)));  // VL_DOC = vNF: sem B-TOTAL-001
            for (const char* vl_opr : valores) registros.back().c190.push_back(c190(vl_opr));
        }
        const auto resultado = conciliar({nfe}, efd_com(registros));
        if (caso.mensagem == nullptr) {
            EXPECT_TRUE(resultado.achados.empty());
            continue;
        }
        ASSERT_EQ(resultado.achados.size(), 1u);
        EXPECT_EQ(resultado.achados[0].regra, "B-C190-001");
        EXPECT_EQ(resultado.achados[0].chave, nfe.chave);
        EXPECT_EQ(resultado.achados[0].mensagem, caso.mensagem);
        EXPECT_EQ(resultado.achados[0].valor_em_risco->texto(), caso.excesso);
    }
}

TEST_F(BlocoB, Lastro002C100ProprioSemNotaNaPasta) {
    const std::string chave = texto_chave(9);
    std::string dv_errado = chave;
    dv_errado.back() = dv_errado.back() == '0' ? '1' : '0';

    struct Caso {
        const char* nome;
        std::optional<std::string> chv_nfe;
        std::uint8_t ind_emit;
        std::uint8_t cod_sit;
        bool achado;
    };
    const Caso casos[] = {
        {"regular", chave, 0, 0, true},
        {"extemporâneo", chave, 0, 1, true},
        {"complementar", chave, 0, 6, true},
        {"COD_SIT 99", chave, 0, 99, true},
        {"cancelado", chave, 0, 2, false},
        {"cancelado extemporâneo", chave, 0, 3, false},
        {"denegado", chave, 0, 4, false},
        {"numeração inutilizada", chave, 0, 5, false},
        {"terceiros", chave, 1, 0, false},
        {"sem chave", std::nullopt, 0, 0, false},
        {"43 dígitos", chave.substr(0, 43), 0, 0, false},
        {"dígito verificador errado", dv_errado, 0, 0, false},
        {"chave com letra", "A" + chave.substr(1), 0, 0, false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        RegistroC100 registro = c100(caso.chv_nfe, "321.40", 123);
        registro.ind_emit = caso.ind_emit;
        registro.situacao = SituacaoDocumento::de_codigo(caso.cod_sit);
        const auto resultado = conciliar({}, efd_com({registro}));
        if (!caso.achado) {
            EXPECT_TRUE(resultado.achados.empty());
            continue;
        }
        ASSERT_EQ(resultado.achados.size(), 1u);
        const Achado& achado = resultado.achados[0];
        EXPECT_EQ(achado.regra, "B-LASTRO-002");
        EXPECT_EQ(achado.severidade, Severidade::Alerta);
        EXPECT_EQ(achado.chave, chave_numero(9));
        EXPECT_FALSE(achado.item.has_value());
        EXPECT_EQ(achado.mensagem, "C100 mod 55 nº 123 escriturado sem NF-e correspondente na pasta");
        EXPECT_EQ(achado.valor_em_risco->texto(), "321.40");
    }

    // Sem VL_DOC (ou ilegível) o achado sai sem valor; sem DT_DOC a regra sem vigência ainda vale.
    RegistroC100 sem_valor = c100(chave, std::nullopt);
    sem_valor.dt_doc.reset();
    RegistroC100 ilegivel = c100(texto_chave(10), "12,3,4");
    const auto resultado = conciliar({}, efd_com({sem_valor, ilegivel}));
    ASSERT_EQ(resumo(resultado), (std::vector<std::string>{"B-LASTRO-002 9", "B-LASTRO-002 10"}));
    EXPECT_FALSE(resultado.achados[0].valor_em_risco.has_value());
    EXPECT_FALSE(resultado.achados[1].valor_em_risco.has_value());
}

TEST_F(BlocoB, Lastro002UsaDtDocComoDataDeReferencia) {
    // Uma versão da regra com início de vigência: DT_DOC em AAAA-MM-DD, vazio quando ausente.
    catalogo_.regras.at("B-LASTRO-002").vigencia_inicio = "2026-09-15";
    struct Caso {
        std::optional<DataEfd> dt_doc;
        bool achado;
    };
    const Caso casos[] = {
        {DataEfd{2026, 9, 15}, true},
        {DataEfd{2026, 9, 14}, false},
        {DataEfd{2027, 1, 1}, true},
        {std::nullopt, false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.dt_doc ? caso.dt_doc->iso() : "sem DT_DOC");
        RegistroC100 registro = c100(texto_chave(11));
        registro.dt_doc = caso.dt_doc;
        EXPECT_EQ(conciliar({}, efd_com({registro})).achados.size(), caso.achado ? 1u : 0u);
    }
}

TEST_F(BlocoB, RegrasDosNovosTributosValemDe20260101) {
    // B-ESCRIT-001, B-BALDE-001 e B-C190-001 não existem para notas de 2025; B-TOTAL-001 sim.
    struct Caso {
        const char* dh_emi;
        std::vector<std::string> achados;
    };
    const Caso casos[] = {
        {"2025-12-31T23:59:59-03:00", {"B-TOTAL-001 2"}},
        {"2026-01-01T00:00:00-03:00", {"B-BALDE-001 1", "B-TOTAL-001 2", "B-C190-001 2", "B-ESCRIT-001 3"}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.dh_emi);
        std::vector<NFe> nfes{so_ibscbs(1), hibrida(2), so_ibscbs(3)};
        for (NFe& nfe : nfes) nfe.ide.dh_emi = caso.dh_emi;
        RegistroC100 contaminado = c100(texto_chave(2), "1150.00");
        contaminado.c190 = {c190("1150.00")};
        const auto resultado = conciliar(nfes, efd_com({contaminado, c100(texto_chave(3))}));
        EXPECT_EQ(resumo(resultado), caso.achados);
    }
}

TEST_F(BlocoB, OrdemDosAchadosEClassificacoes) {
    // C100 sem nota aparece antes no arquivo mas seu achado vem depois dos das notas.
    RegistroC100 contaminado = c100(texto_chave(3), "1150.00");
    contaminado.c190 = {c190("1000.00"), c190("150.00")};
    const ArquivoEfd efd = efd_com({c100(texto_chave(20)), c100(texto_chave(2)), contaminado, c100(texto_chave(21))});
    const auto resultado = conciliar({hibrida(1), so_ibscbs(2), hibrida(3), tradicional(4)}, efd);
    EXPECT_EQ(resumo(resultado),
              (std::vector<std::string>{"B-LASTRO-001 1", "B-ESCRIT-001 2", "B-TOTAL-001 3", "B-C190-001 3",
                                        "B-LASTRO-001 4", "B-LASTRO-002 20", "B-LASTRO-002 21"}));
    ASSERT_EQ(resultado.classificacoes.size(), 4u);
    const Balde baldes[] = {Balde::Hibrido, Balde::SoIbsCbs, Balde::Hibrido, Balde::Tradicional};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(resultado.classificacoes[i].chave, chave_numero(static_cast<std::uint32_t>(i + 1)));
        EXPECT_EQ(resultado.classificacoes[i].balde, baldes[i]);
    }
}

TEST_F(BlocoB, DuasNotasComAMesmaChaveSaoConciliadasCadaUma) {
    NFe primeira = tradicional(5);
    NFe segunda = tradicional(5);
    segunda.totais.v_nf = valor("1200.00");
    const auto resultado = conciliar({primeira, segunda}, efd_com({c100(texto_chave(5), "1000.00")}));
    EXPECT_EQ(resultado.classificacoes.size(), 2u);
    ASSERT_EQ(resumo(resultado), (std::vector<std::string>{"B-TOTAL-001 5"}));
    EXPECT_EQ(resultado.achados[0].valor_em_risco->texto(), "200.00");

    const auto sem_escrituracao = conciliar({primeira, segunda}, efd_com({}));
    EXPECT_EQ(resumo(sem_escrituracao), (std::vector<std::string>{"B-LASTRO-001 5", "B-LASTRO-001 5"}));
}

TEST_F(BlocoB, SemNotasSoSobramOsC100Proprios) {
    RegistroC100 cancelado = c100(texto_chave(31));
    cancelado.situacao = SituacaoDocumento::de_codigo(2);
    RegistroC100 terceiros = c100(texto_chave(32));
    terceiros.ind_emit = 1;
    const ArquivoEfd efd = efd_com({c100(texto_chave(30)), cancelado, terceiros, c100(std::nullopt),
                                    c100("123"), c100(texto_chave(33))});
    const auto resultado = conciliar({}, efd);
    EXPECT_TRUE(resultado.classificacoes.empty());
    EXPECT_EQ(resumo(resultado), (std::vector<std::string>{"B-LASTRO-002 30", "B-LASTRO-002 33"}));
}

TEST_F(BlocoB, SomaQueEstouraODecimalNaoGeraAchado) {
    const std::string negativo_maximo = std::string("-") + maximo_decimal;
    struct Caso {
        const char* nome;
        std::vector<std::string> vl_opr;
        std::string v_nf;
        std::string vl_doc;
        std::optional<TotaisIbsCbs> totais;
    };
    const std::vector<Caso> casos{
        {"soma dos C190", {maximo_decimal, "1"}, "1000.00", "1000.00", totais_ibscbs()},
        {"excesso sobre vNF", {maximo_decimal}, "-1", "-1", totais_ibscbs()},
        {"vIBS + vCBS", {"1150.00"}, "1000.00", "1000.00", totais_ibscbs(maximo_decimal, maximo_decimal)},
        {"diferença do VL_DOC", {}, "1000.00", negativo_maximo, std::nullopt},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        NFe nfe = hibrida(8);
        nfe.totais.v_nf = valor(caso.v_nf);
        nfe.totais.ibscbs = caso.totais;
        RegistroC100 registro = c100(texto_chave(8), caso.vl_doc);
        for (const std::string& vl_opr : caso.vl_opr) registro.c190.push_back(c190(vl_opr));
        EXPECT_TRUE(conciliar({nfe}, efd_com({registro})).achados.empty());
    }
}

TEST_F(BlocoB, RegraAusenteSoFalhaQuandoAlcancada) {
    catalogo_.regras.erase("B-C190-001");
    // Nenhuma nota escriturada: o passo de B-C190-001 nunca é alcançado.
    const auto sem_escrituracao = conciliar_bloco_b({hibrida(1)}, efd_com({c100(texto_chave(2))}), catalogo_);
    ASSERT_TRUE(sem_escrituracao.has_value());
    EXPECT_EQ(resumo(*sem_escrituracao), (std::vector<std::string>{"B-LASTRO-001 1", "B-LASTRO-002 2"}));

    // Escriturada: B-TOTAL-001 acha a diferença, mas a falta da regra descarta tudo.
    const auto escriturada =
        conciliar_bloco_b({hibrida(1)}, efd_com({c100(texto_chave(1), "1500.00")}), catalogo_);
    ASSERT_FALSE(escriturada.has_value());
    EXPECT_EQ(escriturada.error(), (ErroCatalogo{erro_catalogo::RegraDesconhecida{"B-C190-001"}}));
}

}  // namespace
}  // namespace conferix
