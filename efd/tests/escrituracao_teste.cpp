// O índice da escrituração lido direto do arquivo: o que a conciliação procura nele, e os
// mesmos erros da leitura do modelo inteiro.
#include "efd/escrituracao.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace conferix {
namespace {

namespace fs = std::filesystem;

Chave chave(std::uint32_t numero) {
    return Chave::montar(ComponentesChave{.cnpj_cpf = "12345678000195",
                                          .c_uf = 35,
                                          .aamm = 2609,
                                          .modelo = 55,
                                          .serie = 1,
                                          .numero = numero,
                                          .tp_emis = 1,
                                          .codigo_numerico = 1000})
        .value();
}

std::string texto(std::uint32_t numero) { return std::string(chave(numero).como_str()); }

// C100 com os campos que o índice lê; os demais, zero.
std::string c100(std::string_view ind_emit, std::string_view cod_sit, std::string_view num_doc,
                 std::string_view chv_nfe, std::string_view dt_doc, std::string_view vl_doc) {
    std::string s = "|C100|1|" + std::string(ind_emit) + "||55|" + std::string(cod_sit) + "|1|" +
                    std::string(num_doc) + "|" + std::string(chv_nfe) + "|" + std::string(dt_doc) + "|" +
                    std::string(dt_doc) + "|" + std::string(vl_doc) + "|";
    for (int i = 13; i <= 29; ++i) s += "0|";
    return s + "\n";
}

std::string c190(std::string_view vl_opr) { return "|C190|000|5102|18,00|" + std::string(vl_opr) + "|0|0|0|0|0|0||\n"; }

const std::string abertura =
    "|0000|017|0|01092026|30092026|EMPRESA TESTE LTDA|12345678000195||SP|110042490114|3550308|||A|1|\n";

// Maior mantissa de 96 bits: somar qualquer coisa a ela estoura o decimal.
constexpr std::string_view maximo_decimal = "79228162514264337593543950335";

std::optional<std::string> texto_de(const std::optional<Decimal>& valor) {
    return valor ? std::optional(valor->texto()) : std::nullopt;
}

TEST(Escrituracao, ChavesDeCadaLadoEC100Proprios) {
    const std::string efd = abertura +
                            // A chave 1 dos dois lados; do próprio, em dois C100 com C190 nos dois.
                            c100("0", "00", "1", texto(1), "05092026", "1000,00") + c190("600,00") + c190("x") +
                            c100("1", "00", "2", texto(1), "06092026", "7,00") + c190("7,00") +
                            c100("0", "00", "3", texto(1), "07092026", "") + c190("400,50") +
                            // Própria cancelada, sem chave, com chave inválida; de terceiros sem C190.
                            c100("0", "02", "4", texto(2), "", "1,00") + c100("0", "00", "5", "", "08092026", "2,00") +
                            c100("0", "00", "6", "123", "09092026", "3,00") +
                            c100("1", "00", "7", texto(3), "10092026", "abc") +
                            // Estouro numa soma parcial: o que vem depois não desfaz.
                            c100("1", "00", "8", texto(4), "10092026", "1,00") + c190(maximo_decimal) + c190("1,00") +
                            c190("-5,00") + "|9999|20|\n";
    auto lida = ler_escrituracao(efd);
    ASSERT_TRUE(lida.has_value()) << lida.error().mensagem();
    const EscrituracaoEfd& e = *lida;
    EXPECT_EQ(e.competencia(), "2026-09");
    EXPECT_EQ(e.registro_0000().nome, "EMPRESA TESTE LTDA");

    struct Caso {
        std::uint32_t numero;
        bool propria;
        bool existe;
        std::optional<std::string> vl_doc;
        std::optional<std::string> soma;
    };
    const Caso casos[] = {
        {1, true, true, "1000.00", "1000.50"},  // "x" fica fora da soma; VL_DOC é o do primeiro
        {1, false, true, "7.00", "7.00"},
        {2, true, true, "1.00", std::nullopt},
        {2, false, false, {}, {}},
        {3, false, true, std::nullopt, std::nullopt},
        {3, true, false, {}, {}},
        {4, false, true, "1.00", std::nullopt},
        {5, true, false, {}, {}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(std::to_string(caso.numero) + (caso.propria ? " própria" : " terceiros"));
        const ChaveEscriturada* c = e.procurar(chave(caso.numero), caso.propria);
        ASSERT_EQ(c != nullptr, caso.existe);
        if (!c) continue;
        EXPECT_EQ(texto_de(c->vl_doc()), caso.vl_doc);
        EXPECT_EQ(texto_de(c->soma_vl_opr()), caso.soma);
        EXPECT_LT(c->posicao(), e.quantidade_chaves());
    }
    EXPECT_EQ(e.quantidade_chaves(), 5u);
    EXPECT_NE(e.procurar(chave(1), true)->posicao(), e.procurar(chave(1), false)->posicao());

    // Os de emissão própria com CHV_NFE, na ordem do arquivo, cancelados inclusive; o sem
    // CHV_NFE só pela numeração.
    std::vector<C100Proprio> proprios;
    std::vector<std::uint32_t> numeracao;
    for (const C100Proprio& c : e.c100_proprios()) {
        if (!c.sem_chave_de_acesso()) proprios.push_back(c);
    }
    e.numeracao_propria([&](const NumeroProprio& n) { numeracao.push_back(n.numero); });
    EXPECT_EQ(numeracao, (std::vector<std::uint32_t>{1, 3, 4, 5, 6}));
    ASSERT_EQ(proprios.size(), 4u);
    const std::uint32_t numeros[] = {1, 3, 4, 6};
    for (std::size_t i = 0; i < proprios.size(); ++i) EXPECT_EQ(proprios[i].num_doc, numeros[i]);
    EXPECT_EQ(proprios[0].chave->chave(), chave(1));
    EXPECT_EQ(proprios[0].posicao, e.procurar(chave(1), true)->posicao());
    EXPECT_EQ(proprios[1].posicao, proprios[0].posicao);
    EXPECT_EQ(texto_de(proprios[1].vl_doc), std::nullopt);
    EXPECT_EQ(proprios[2].situacao.codigo(), 2);
    EXPECT_FALSE(proprios[2].dt_doc().has_value());
    EXPECT_EQ(proprios[3].chave, nullptr);
    EXPECT_EQ(proprios[3].cod_mod, "55");
    EXPECT_EQ(proprios[3].dt_doc(), (DataEfd{2026, 9, 9}));
    EXPECT_EQ(texto_de(proprios[3].vl_doc), "3.00");

    // Os ilegíveis do primeiro C100 de cada chave e dos C190 dele, com a linha de cada um.
    const ChaveEscriturada& um = *e.procurar(chave(1), true);
    ASSERT_NE(e.ilegiveis(um), nullptr);
    EXPECT_EQ(*e.ilegiveis(um), (std::vector<ValorIlegivelEfd>{{4, "VL_OPR", "x"}}));
    ASSERT_NE(e.ilegivel(*e.procurar(chave(3), false), "VL_DOC"), nullptr);
    EXPECT_EQ(*e.ilegivel(*e.procurar(chave(3), false), "VL_DOC"), (ValorIlegivelEfd{12, "VL_DOC", "abc"}));
    EXPECT_EQ(e.ilegiveis(*e.procurar(chave(1), false)), nullptr);

    // O mesmo índice a partir do modelo inteiro.
    const EscrituracaoEfd do_modelo = EscrituracaoEfd::de(ler_efd(efd).value());
    EXPECT_EQ(do_modelo.quantidade_chaves(), e.quantidade_chaves());
    EXPECT_EQ(do_modelo.c100_proprios().size(), e.c100_proprios().size());
    EXPECT_EQ(texto_de(do_modelo.procurar(chave(1), true)->soma_vl_opr()), "1000.50");
}

// A leitura direto no índice dá os erros da leitura do modelo, na mesma ordem de precedência:
// cada prefixo de um arquivo, e as amostras públicas. Só o arquivo sem 9999, que o modelo lê
// (o inspecionar-efd o mostra), é recusado pelo índice: cortado, não serve à conciliação.
// O que as regras de valores leem do índice: os valores do primeiro C100 da chave, o
// participante resolvido no 0150, os C190 dele, e os ilegíveis com o texto como escrito.
TEST(Escrituracao, ValoresParticipanteEC190DoPrimeiroC100) {
    auto com_part = [](std::string linha, std::string_view cod_part) {
        return linha.replace(linha.find("|1|0||55|"), 9, "|1|0|" + std::string(cod_part) + "|55|");
    };
    std::string primeiro = com_part(c100("0", "00", "1", texto(1), "05092026", "100,00"), "CLI01");
    primeiro.replace(primeiro.find("|0|0|0|0|0|0|0|0|0|0|"), 21, "|0|0|0|0|0|0|0|0|1,5|1.234,00|");
    primeiro.replace(primeiro.find("|05092026|05092026|"), 19, "|05092026|5/9/2026|");
    const std::string efd = abertura + "|0150|CLI01|CLIENTE|01058|28461037000136||||||||\n" + primeiro +
                            c190("60,00") + c190("40,00") + com_part(c100("0", "00", "2", texto(2), "06092026", "50,00"), "X9") +
                            c100("0", "00", "3", texto(3), "07092026", "50,00") + c100("0", "00", "1", texto(1), "08092026", "1,00") +
                            c190("1,00") + "|9999|10|\n";
    auto lida = ler_escrituracao(efd);
    ASSERT_TRUE(lida.has_value()) << lida.error().mensagem();
    EXPECT_TRUE(lida->com_0150());

    const ChaveEscriturada* um = lida->procurar(chave(1), true);
    ASSERT_NE(um, nullptr);
    EXPECT_EQ(um->participante(), ParticipanteC100::Com0150);
    EXPECT_TRUE(lida->documento_participante(*um).mesmo_que(DocumentoCompacto(Documento::Tipo::Cnpj, "28461037000136")));
    EXPECT_EQ(lida->participante(um->indice_participante()).nome, "CLIENTE");
    EXPECT_EQ(texto_de(um->vl_icms()), std::nullopt);
    EXPECT_EQ(texto_de(um->vl_icms_st()), "0");
    EXPECT_EQ(um->dt_doc(), (DataEfd{2026, 9, 5}));
    EXPECT_EQ(um->dt_e_s(), std::nullopt);
    // Só os C190 do primeiro C100 da chave; a soma de VL_OPR continua com todos.
    ASSERT_EQ(lida->c190(*um).size(), 2u);
    EXPECT_EQ(texto_de(lida->c190(*um)[1].vl_opr), "40.00");
    // Cada C190 com a sua linha no arquivo, logo abaixo do C100.
    EXPECT_EQ(lida->c190(*um)[0].linha, um->linha() + 1);
    EXPECT_EQ(lida->c190(*um)[1].linha, um->linha() + 2);
    EXPECT_EQ(texto_de(um->soma_vl_opr()), "101.00");
    ASSERT_NE(lida->ilegiveis(*um), nullptr);
    EXPECT_EQ(*lida->ilegiveis(*um),
              (std::vector<ValorIlegivelEfd>{{3, "DT_E_S", "5/9/2026"}, {3, "VL_ICMS", "1.234,00"}}));

    const ChaveEscriturada* dois = lida->procurar(chave(2), true);
    ASSERT_NE(dois, nullptr);
    EXPECT_EQ(dois->participante(), ParticipanteC100::Sem0150);
    EXPECT_EQ(*lida->cod_part_sem_0150(*dois), "X9");
    EXPECT_EQ(lida->procurar(chave(3), true)->participante(), ParticipanteC100::SemCodPart);
}

TEST(Escrituracao, ErrosIguaisAosDaLeituraDoModelo) {
    const auto conferir = [](std::string_view bytes) {
        const auto modelo = ler_efd(bytes);
        const auto indice = ler_escrituracao(std::string(bytes));
        if (modelo && !indice) {
            EXPECT_TRUE(std::holds_alternative<erro_efd::SemRegistro9999>(indice.error().tipo)) << indice.error().mensagem();
            return;
        }
        ASSERT_EQ(modelo.has_value(), indice.has_value());
        if (!modelo) {
            EXPECT_EQ(modelo.error(), indice.error());
        }
    };
    const std::string efd = abertura + c100("0", "00", "1", texto(1), "05092026", "1000,00") + c190("600,00") +
                            "|C100|1|0|\n" + c190("1,00") + "|9999|5|\n";
    for (std::size_t n = 0; n <= efd.size(); ++n) {
        SCOPED_TRACE(n);
        conferir(std::string_view(efd).substr(0, n));
    }
    conferir("|C190|000|5102|18,00|1,00|0|0|0|0|0|0||\n");
    conferir(abertura + c190("1,00"));

    const fs::path pasta{CONFERIX_AMOSTRAS};
    if (!fs::is_directory(pasta)) GTEST_SKIP() << "sem a pasta de amostras " << pasta.string();
    for (const auto& entrada : fs::directory_iterator(pasta)) {
        if (entrada.path().extension() != ".txt") continue;
        SCOPED_TRACE(entrada.path().filename().string());
        std::ifstream f(entrada.path(), std::ios::binary);
        conferir(std::string(std::istreambuf_iterator<char>(f), {}));
    }
}

// Uma EFD cortada (sem o 9999) não é conciliada: cada C100 que faltasse viraria uma NF-e sem
// escrituração. O erro diz a última linha com registro. A assinatura depois do 9999 não conta
// como registro; pelas duas leituras, inteira e aos pedaços.
TEST(Escrituracao, SemO9999EIncompleta) {
    const std::string corpo = abertura + c100("0", "00", "1", texto(1), "05092026", "1000,00") + c190("600,00");
    const auto aos_pedacos = [](const std::string& bytes) {
        std::size_t posicao = 0;
        return ler_escrituracao_aos_pedacos([&](char* dados, std::size_t n) {
            const std::size_t k = std::min<std::size_t>({n, bytes.size() - posicao, 7});
            std::copy_n(bytes.data() + posicao, k, dados);
            posicao += k;
            return k;
        });
    };
    const struct {
        std::string bytes;
        std::size_t ultima;
    } cortadas[] = {{corpo, 3}, {corpo + "\n\n", 3}, {corpo + "|C170|1|\n", 4}};
    for (const auto& c : cortadas) {
        const ErroEfd esperado{erro_efd::SemRegistro9999{c.ultima}};
        EXPECT_EQ(ler_escrituracao(c.bytes).error(), esperado);
        EXPECT_EQ(aos_pedacos(c.bytes).error(), esperado);
    }
    EXPECT_EQ(ErroEfd{erro_efd::SemRegistro9999{3}}.mensagem(),
              "arquivo da EFD incompleto: termina na linha 3 sem o registro 9999");
    const std::string assinada = corpo + "|9999|4|\nSBRCAAEPDR\x01\x02|C100|lixo\n\xff\xfe";
    EXPECT_TRUE(ler_escrituracao(assinada).has_value());
    EXPECT_TRUE(aos_pedacos(assinada).has_value());
}

// Uma linha sem fim (1 GiB de NUL, um arquivo que não é EFD) é um erro que diz a linha, e a
// leitura aos pedaços não a traz inteira para a memória: para pouco depois do limite.
TEST(Escrituracao, LinhaLongaDemaisParaSemGuardarALinha) {
    const std::string comeco = abertura + c100("0", "00", "1", texto(1), "05092026", "1000,00");
    constexpr std::size_t tamanho = std::size_t{1} << 30;
    std::size_t entregues = 0;
    const auto lida = ler_escrituracao_aos_pedacos([&](char* dados, std::size_t n) {
        if (entregues >= comeco.size() + tamanho) return std::size_t{0};
        std::size_t k = 0;
        if (entregues < comeco.size()) {
            k = std::min(n, comeco.size() - entregues);
            std::copy_n(comeco.data() + entregues, k, dados);
        } else {
            k = std::min<std::size_t>(n, comeco.size() + tamanho - entregues);
            std::fill_n(dados, k, '\0');
        }
        entregues += k;
        return k;
    });
    ASSERT_FALSE(lida.has_value());
    EXPECT_EQ(lida.error(), (ErroEfd{erro_efd::LinhaLonga{3}}));
    EXPECT_EQ(lida.error().mensagem(), "linha 3 com mais de 4 MiB (uma linha da EFD tem poucas centenas de caracteres)");
    EXPECT_LT(entregues, 4 * maximo_linha_efd);

    // Inteira, o mesmo erro; uma linha de até o limite ainda se lê.
    const std::string longa = comeco + std::string(maximo_linha_efd + 1, '|') + "\n|9999|4|\n";
    EXPECT_EQ(ler_efd(longa).error(), (ErroEfd{erro_efd::LinhaLonga{3}}));
    const std::string no_limite = comeco + "|C170" + std::string(maximo_linha_efd - 5, '|') + "\n|9999|4|\n";
    EXPECT_TRUE(ler_efd(no_limite).has_value());
}

}  // namespace
}  // namespace conferix
