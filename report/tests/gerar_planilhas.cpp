// Grava as planilhas de exemplo que conferir_planilhas.py lê de volta com o openpyxl.
// Uso: conferix_report_planilhas <pasta>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "efd/efd.hpp"
#include "report/relatorio.hpp"
#include "rules/bloco_b.hpp"
#include "rules/catalogo.hpp"

namespace {

using namespace conferix;

// Stops the program with status 2 on a key that does not parse, so callers get a plain Chave and
// never handle a failure. Bad test data is thus told apart from a workbook that failed to write,
// which makes main return 1.
Chave chave(std::string_view digitos) {
    auto lida = Chave::de_texto(digitos);
    if (!lida) {
        std::cerr << "chave de teste inválida: " << digitos << '\n';
        std::exit(2);
    }
    return *lida;
}

// Returns the optional still wrapped because its results go straight into optional fields such as
// valor_em_risco. What it returns holds a value, since a parse failure exits first; a case without
// a value passes std::nullopt instead of calling this.
std::optional<Decimal> valor(std::string_view texto) {
    auto lido = Decimal::ler(texto);
    if (!lido) {
        std::cerr << "decimal de teste inválido: " << texto << '\n';
        std::exit(2);
    }
    return lido;
}

// The 44 digits end in a modulo 11 check digit, so the number cannot be edited alone. From k1 to
// k3 the note number goes up by one each time, which adds 3 to the weighted sum and takes the last
// digit from 8 to 5 to 2. Digits 7 to 20 of k4 are the CNPJ that empresa() uses; in the other
// three they are zeros.
const std::string k1 = "35260900000000000000550010000000011123456788";
const std::string k2 = "35260900000000000000550010000000021123456785";
const std::string k3 = "35260900000000000000550010000000031123456782";
const std::string k4 = "41260912345678000199550010000001231000000019";

// Builds one finding from the key's text, going through chave(), so a mistyped key ends the run
// here. A nullopt item stands for a finding about the whole note, and a nullopt valor_em_risco for
// one without an amount.
Achado achado(const std::string& k, std::optional<std::uint16_t> item, std::string regra,
              Severidade severidade, std::string mensagem, std::optional<Decimal> valor_em_risco,
              std::string fonte) {
    return Achado{chave(k), item, std::move(regra), severidade, std::move(mensagem),
                  std::move(valor_em_risco), std::move(fonte)};
}

// A empresa das planilhas com EFD, a do CNPJ 12345678000199.
EmpresaEfd empresa() {
    Registro0000 registro;
    registro.cnpj = "12345678000199";
    return EmpresaEfd(registro);
}

// These two tell an own note from a received one: the first has the same CNPJ as empresa(), the
// second a different one. Changing the CNPJ in one place only would turn the own-note cases below
// into received ones.
const DocumentoCompacto cnpj_da_empresa(Documento::Tipo::Cnpj, "12345678000199");
const DocumentoCompacto cnpj_do_fornecedor(Documento::Tipo::Cnpj, "11222333000181");

// Reports a failed write on stderr and returns false instead of exiting, so that main still goes
// on to the remaining workbooks.
bool gravar(const std::filesystem::path& caminho, const DadosRelatorio& dados,
            OpcoesRelatorio opcoes = {}) {
    auto feito = gravar_relatorio(caminho, dados, std::move(opcoes));
    if (!feito) {
        std::cerr << caminho.string() << ": " << feito.error().mensagem() << '\n';
        return false;
    }
    return true;
}

}  // namespace

// Each block below builds its own data and writes one workbook, independent of the others. Status
// 0 means every write succeeded, 1 that at least one failed, and 2 wrong usage or test data that
// did not parse.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "uso: conferix_report_planilhas <pasta>\n";
        return 2;
    }
    const std::filesystem::path pasta = argv[1];
    std::filesystem::create_directories(pasta);
    // Combined with &= further down, which evaluates its right side even when ok is already false;
    // a short-circuiting && would skip the later workbooks after the first failure.
    bool ok = true;

    // Com EFD: achados nos dois blocos, os três baldes, um achado sem item e outro sem valor.
    {
        // The amounts have different numbers of decimal places on purpose of coverage: 0.125 has
        // three and 1234.5 has one. The second finding lacks both item and amount.
        const std::vector<Achado> achados_a{
            achado(k1, 1, "A-IBSCBS-001", Severidade::Erro,
                   "item 1 de emitente CRT=3 sem grupo det/imposto/IBSCBS", valor("0.125"),
                   "NT 2025.002 v1.30"),
            achado(k1, std::nullopt, "A-TOTAL-002", Severidade::Alerta,
                   "grupo total/IBSCBSTot informado mas nenhum item tem IBS/CBS", std::nullopt,
                   "NT 2025.002 v1.30"),
            achado(k2, 3, "A-CFOP-001", Severidade::Erro,
                   "CFOP 5102 indica operação interna (idDest 1), mas o documento tem idDest 2",
                   valor("1234.5"), "MOC 7.0"),
        };
        ResultadoBlocoB b;
        b.classificacoes = {
            {chave(k1), Balde::Tradicional, "nenhum dos 3 itens tem grupo det/imposto/IBSCBS"},
            {chave(k2), Balde::Hibrido, "3/3 itens com IBS/CBS e 1/3 com grupo ICMS — versa sobre ICMS"},
            {chave(k3), Balde::SoIbsCbs,
             "2/2 itens com IBS/CBS e nenhum grupo ICMS aplicável — exclusivo dos novos tributos"},
            {chave(k4), Balde::Hibrido, "1/2 itens com IBS/CBS e 1/2 com grupo ICMS — versa sobre ICMS"},
        };
        // The severities come in mixed order, Erro, Info, Alerta, Info, and both 2.345 and 2.355
        // sit halfway between two cents, one after an even digit and the other after an odd one.
        b.achados = {
            achado(k2, std::nullopt, "B-LASTRO-001", Severidade::Erro,
                   "NF-e " + k2 + " (híbrida) autorizada e sem documento na EFD da competência",
                   valor("2.345"), "Ajuste SINIEF"),
            achado(k3, std::nullopt, "B-BALDE-001", Severidade::Info,
                   "nota só IBS/CBS ausente da EFD (ausência esperada) — 2/2 itens", std::nullopt,
                   "LC 214/2025"),
            achado(k4, std::nullopt, "B-TOTAL-001", Severidade::Alerta,
                   "VL_DOC 1150.00 do C100 diverge de vNF", valor("150.00"), "Guia Prático EFD"),
            achado(k1, std::nullopt, "B-ESCRIT-001", Severidade::Info,
                   "nota só IBS/CBS foi escriturada na EFD ICMS/IPI", valor("2.355"), "LC 214/2025"),
        };
        // Contexto de um achado de item de nota própria, de um sem item, de um de nota recebida
        // e de um da EFD. Na própria, a outra parte é o destinatário; na recebida, o emitente.
        ContextoAchado item;
        item.numero = 1;
        item.serie = 1;
        item.emissao = "2026-09-15T10:00:00-03:00";
        // The ampersand has to be escaped in the XML inside an .xlsx, so this name also exercises
        // that path.
        item.participante = "CNPJ 12345678000199 — Empresa & Filhos";
        item.destinatario = "CNPJ 98765432000198 — Cliente";
        item.documento_emitente = cnpj_da_empresa;
        item.valor_nfe = valor("100.50");
        item.arquivo = "notas.zip/1.xml";
        item.codigo = "P1";
        item.descricao = "Caneta azul";
        item.ncm = "12345678";
        item.cfop = "5102";
        ContextoAchado recebida;
        recebida.participante = "CNPJ 11222333000181 — Fornecedor";
        recebida.destinatario = "CNPJ 12345678000199 — Empresa & Filhos";
        recebida.documento_emitente = cnpj_do_fornecedor;
        // Here the issue date has no time or offset, unlike the full timestamp in item, and the
        // participants stay unset.
        ContextoAchado da_efd;
        da_efd.numero = 2;
        da_efd.emissao = "2026-09-30";
        da_efd.valor_nfe = valor("2.34");
        da_efd.linha_efd = 12;
        // The order follows achados_a: item for the finding on item 1, an empty context for the
        // one without an item, recebida for the k2 finding. The list for block B has a single
        // entry against four findings, so it is shorter than the list it accompanies.
        const std::vector<ContextoAchado> contextos_a{item, ContextoAchado{}, recebida};
        const std::vector<ContextoAchado> contextos_b{da_efd};
        // Um catálogo de duas regras: as outras dos achados ficam fora dele.
        auto catalogo = ler_catalogo(
            "[[regra]]\nid = \"A-IBSCBS-001\"\ntitulo = \"Item sem IBS/CBS\"\nseveridade = \"erro\"\n"
            "nt_origem = \"NT\"\nvigencia_inicio = \"2026-08-03\"\ncomo_corrigir = \"Cadastre o IBS/CBS\"\n\n"
            "[[regra]]\nid = \"B-LASTRO-001\"\ntitulo = \"Sem C100\"\nseveridade = \"erro\"\n"
            "nt_origem = \"Guia\"\ncomo_corrigir = \"Escriture o C100\"\n");
        if (!catalogo) {
            std::cerr << catalogo.error().mensagem() << '\n';
            return 2;
        }
        OpcoesRelatorio opcoes;
        // This is a pointer into the local catalogo, which therefore has to stay alive until
        // gravar returns. The same holds for b and the two context lists, whose addresses go into
        // dados.
        opcoes.catalogo = &*catalogo;
        DadosRelatorio dados{.competencia = "2026-09",
                             .achados_a = achados_a,
                             .nfe_analisadas = 13,
                             .resultado_b = &b,
                             .contextos_a = &contextos_a,
                             .contextos_b = &contextos_b};
        dados.avisos = {{"arquivo ignorado", "notas/x.xml", "notas/x.xml ignorado (não é NF-e)"},
                        {"outro período", "", "1 NF-e com emissão fora do período da EFD"}};
        dados.empresa = "Empresa & Filhos";
        // The two totals differ in shape: the first has two whole counts, 12 and 1, while the
        // second has one amount with three decimal places, no second value and the flag set.
        dados.totais = {{"NF-e lidas", Decimal::de_inteiro(12), Decimal::de_inteiro(1), false},
                        {"Σ vNF", valor("1000.005"), std::nullopt, true}};
        dados.identificacao = {{"Empresa", "Empresa & Filhos"}, {"CNPJ", "12345678000199"}, {"EFD", ""}};
        // Without this, the writer has no company to compare documento_emitente with; the next
        // workbook leaves it unset.
        dados.empresa_da_efd = empresa();
        ok &= gravar(pasta / "com-efd.xlsx", dados, std::move(opcoes));
    }

    // Sem EFD: só Resumo e Bloco A; a outra parte de uma nota da empresa fica o emitente.
    {
        const std::vector<Achado> achados_a{
            achado(k1, 2, "A-CFOP-002", Severidade::Alerta,
                   "CFOP 7101 é de operação com o exterior mas a UF do destinatário é SP",
                   valor("0.005"), "MOC 7.0"),
            achado(k3, 1, "A-IBSCBS-002", Severidade::Info,
                   "IBSCBS/CST \"1\" fora do formato de 3 dígitos", std::nullopt, "NT 2025.002"),
        };
        // Same participants and issuer as the own note in the previous workbook, but
        // empresa_da_efd is not set this time, and that difference is what the case is about.
        ContextoAchado propria;
        propria.participante = "CNPJ 12345678000199 — Empresa & Filhos";
        propria.destinatario = "CNPJ 98765432000198 — Cliente";
        propria.documento_emitente = cnpj_da_empresa;
        const std::vector<ContextoAchado> contextos_a{propria};
        ok &= gravar(pasta / "sem-efd.xlsx", DadosRelatorio{.competencia = "",
                                                            .achados_a = achados_a,
                                                            .nfe_analisadas = 2,
                                                            .resultado_b = nullptr,
                                                            .contextos_a = &contextos_a});
    }

    // Com EFD e nenhum achado nem classificação.
    {
        const std::vector<Achado> nenhum;
        // An empty result passed by address is not the same case as a null resultado_b: this one
        // means there was an EFD with nothing to report, null means there was no EFD.
        const ResultadoBlocoB vazio;
        ok &= gravar(pasta / "sem-achados.xlsx", DadosRelatorio{.competencia = "2026-10", .achados_a = nenhum, .nfe_analisadas = 0, .resultado_b = &vazio});
    }

    // Somas que estouram a mantissa de 96 bits.
    {
        // This is 2^96 - 1, the largest 96-bit mantissa, so adding it to itself cannot fit.
        const std::string maximo = "79228162514264337593543950335";
        // Each severity overflows in its own way. The Erro pair fits one by one, but adding
        // 10000000000.00 at the scale of the tiny value needs about 39 digits, and 96 bits hold at
        // most 29. The Alerta pair overflows by sheer size.
        const std::vector<Achado> achados_a{
            achado(k1, 1, "A-X", Severidade::Erro, "escala longa",
                   valor("0.0000000000000000000000000001"), "f"),
            achado(k1, 2, "A-X", Severidade::Erro, "valor alto", valor("10000000000.00"), "f"),
            achado(k2, 1, "A-X", Severidade::Alerta, "máximo", valor(maximo), "f"),
            achado(k2, 2, "A-X", Severidade::Alerta, "máximo", valor(maximo), "f"),
        };
        ok &= gravar(pasta / "estouro.xlsx", DadosRelatorio{.competencia = "", .achados_a = achados_a, .nfe_analisadas = 2, .resultado_b = nullptr});
    }

    // Abas de 5 linhas (3 de cabeçalho e 2 de dados): o Bloco A segue em duas continuações,
    // o Bloco B enche a segunda aba exatamente (e não abre uma terceira vazia) e a
    // Classificação segue em uma.
    {
        // Five findings at two per sheet split as 2, 2 and 1. The amounts here and in block B are
        // distinct powers of two, so a sum shows which rows went into it: Erro in this block gives
        // 1 + 2 + 8 = 11, and a row lost or counted twice at a sheet break changes that number.
        const std::vector<Achado> achados_a{
            achado(k1, 1, "A-IBSCBS-001", Severidade::Erro, "a1", valor("1.00"), "f"),
            achado(k1, 2, "A-IBSCBS-001", Severidade::Erro, "a2", valor("2.00"), "f"),
            achado(k2, 1, "A-CFOP-002", Severidade::Alerta, "a3", valor("4.00"), "f"),
            achado(k2, std::nullopt, "A-TOTAL-002", Severidade::Info, "a4", std::nullopt, "f"),
            achado(k3, 1, "A-CFOP-001", Severidade::Erro, "a5", valor("8.00"), "f"),
        };
        ResultadoBlocoB b;
        b.achados = {
            achado(k1, std::nullopt, "B-LASTRO-001", Severidade::Erro, "b1", valor("16.00"), "f"),
            achado(k2, std::nullopt, "B-TOTAL-001", Severidade::Alerta, "b2", valor("32.00"), "f"),
            achado(k3, std::nullopt, "B-BALDE-001", Severidade::Info, "b3", std::nullopt, "f"),
            achado(k4, std::nullopt, "B-ESCRIT-001", Severidade::Info, "b4", valor("64.00"), "f"),
        };
        b.classificacoes = {
            {chave(k1), Balde::Tradicional, "c1"},
            {chave(k2), Balde::Hibrido, "c2"},
            {chave(k3), Balde::SoIbsCbs, "c3"},
        };
        OpcoesRelatorio opcoes;
        // Counts the header rows too: 5 minus 3 leaves 2 data rows. Adding or removing a finding
        // above changes how many sheets come out.
        opcoes.linhas_por_aba = 5;
        ok &= gravar(pasta / "continuacao.xlsx", DadosRelatorio{.competencia = "2026-09", .achados_a = achados_a, .nfe_analisadas = 3, .resultado_b = &b},
                     std::move(opcoes));
    }

    // Textos acima do limite de uma célula, cortados nas fronteiras que importam.
    {
        // Here vezes counts copies, not bytes: 40000 copies of "é" are 80000 bytes but 40000
        // UTF-16 units, and the cell limit is counted in units.
        auto repetir = [](std::string_view pedaco, std::size_t vezes) {
            std::string texto;
            for (std::size_t i = 0; i < vezes; ++i) texto += pedaco;
            return texto;
        };
        const std::string emoji = "\xF0\x9F\x98\x80";  // fora do plano básico: 2 unidades UTF-16
        // The limit is 32767 units, and a cut text keeps at most 32766 plus "…". In the first
        // message the emoji takes units 32767 and 32768, so it goes out whole and the 32766
        // letters remain. The second has 2 + 32766 = 32768 units, one too many, although it has
        // only 32767 characters.
        const std::vector<Achado> achados_a{
            // O emoji ficaria metade antes e metade depois do corte.
            achado(k1, 1, "A-X", Severidade::Erro, repetir("m", 32766) + emoji + "fim", std::nullopt, "f"),
            // 32767 caracteres, mas 32768 unidades UTF-16.
            achado(k1, 2, "A-X", Severidade::Erro, emoji + repetir("y", 32766), std::nullopt, "f"),
        };
        ResultadoBlocoB b;
        // Exactly at the limit, so this text stays whole, next to the classification below, which
        // is cut.
        b.achados = {achado(k2, std::nullopt, "B-X", Severidade::Info, repetir("b", 32767), std::nullopt, "f")};
        b.classificacoes = {{chave(k3), Balde::Tradicional, repetir("é", 40000)}};
        ok &= gravar(pasta / "texto-longo.xlsx", DadosRelatorio{.competencia = "2026-09", .achados_a = achados_a, .nfe_analisadas = 3, .resultado_b = &b});
    }

    // Achados que passam de várias séries de 1 MiB no temporário (tantas que cada uma é lida em
    // mais de um pedaço), com empates de severidade e valor entre séries: saem como uma
    // ordenação estável de todos. A mensagem começa pela ordem de chegada (5 dígitos).
    {
        std::vector<Achado> achados_a;
        const Severidade severidades[] = {Severidade::Info, Severidade::Erro, Severidade::Alerta};
        // With messages of 406 bytes, 14000 findings make over 5 MB of text. Severity repeats
        // every 3 findings, the missing amount every 7 and the amount every 11, so the same
        // combination returns every 231 findings, far fewer than fit in 1 MiB; that is what puts
        // ties in different runs.
        for (int i = 0; i < 14000; ++i) {
            // Adding 100000 and dropping the first digit pads with zeros: i = 7 gives "100007" and
            // then "00007". The fixed width lets the arrival order be read back from the text, and
            // it holds up to 99999.
            std::string mensagem = std::to_string(100000 + i).substr(1) + " " + std::string(400, 'x');
            // For i = 1 the amount is 37 % 11 = 4, so "4.50"; for i = 7 there is none.
            const std::optional<Decimal> valor_em_risco =
                i % 7 == 0 ? std::nullopt : valor(std::to_string((i * 37) % 11) + ".50");
            achados_a.push_back(achado(k1, 1, "A-X", severidades[i % 3], std::move(mensagem), valor_em_risco, "f"));
        }
        ok &= gravar(pasta / "muitos-achados.xlsx", DadosRelatorio{.competencia = "", .achados_a = achados_a, .nfe_analisadas = 1, .resultado_b = nullptr});
    }

    return ok ? 0 : 1;
}
