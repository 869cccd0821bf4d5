// O índice da escrituração lido direto do arquivo: o que a conciliação procura nele, e os
// mesmos erros da leitura do modelo inteiro.
#include "efd/escrituracao.hpp"

#include <gtest/gtest.h>

#include <filesystem>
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

    // Os de emissão própria com CHV_NFE, na ordem do arquivo, cancelados inclusive.
    const auto& proprios = e.c100_proprios();
    ASSERT_EQ(proprios.size(), 4u);
    const std::uint32_t numeros[] = {1, 3, 4, 6};
    for (std::size_t i = 0; i < proprios.size(); ++i) EXPECT_EQ(proprios[i].num_doc, numeros[i]);
    EXPECT_EQ(*proprios[0].chave, chave(1));
    EXPECT_EQ(proprios[0].posicao, e.procurar(chave(1), true)->posicao());
    EXPECT_EQ(proprios[1].posicao, proprios[0].posicao);
    EXPECT_EQ(texto_de(proprios[1].vl_doc), std::nullopt);
    EXPECT_EQ(proprios[2].situacao.codigo(), 2);
    EXPECT_FALSE(proprios[2].dt_doc.has_value());
    EXPECT_EQ(proprios[3].chave, nullptr);
    EXPECT_EQ(proprios[3].cod_mod, "55");
    EXPECT_EQ(proprios[3].dt_doc, (DataEfd{2026, 9, 9}));
    EXPECT_EQ(texto_de(proprios[3].vl_doc), "3.00");

    // O mesmo índice a partir do modelo inteiro.
    const EscrituracaoEfd do_modelo = EscrituracaoEfd::de(ler_efd(efd).value());
    EXPECT_EQ(do_modelo.quantidade_chaves(), e.quantidade_chaves());
    EXPECT_EQ(do_modelo.c100_proprios().size(), proprios.size());
    EXPECT_EQ(texto_de(do_modelo.procurar(chave(1), true)->soma_vl_opr()), "1000.50");
}

// A leitura direto no índice dá os erros da leitura do modelo, na mesma ordem de precedência:
// cada prefixo de um arquivo, e as amostras públicas.
TEST(Escrituracao, ErrosIguaisAosDaLeituraDoModelo) {
    const auto conferir = [](std::string_view bytes) {
        const auto modelo = ler_efd(bytes);
        const auto indice = ler_escrituracao(std::string(bytes));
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

}  // namespace
}  // namespace conferix
