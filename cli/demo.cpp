/*
 * Generates a synthetic scenario, writes it to disk, audits it from those files and checks the
 * number of findings per rule against the scenario's expected counts. Data goes from the generated
 * scenario to the XML folder and the EFD text, then back through the audit into the spreadsheet
 * and the comparison table. The expected counts never touch the disk, so they stay independent of
 * what the audit reads. Steps run in strict order, and a failed one returns its error at once,
 * leaving earlier files in place.
 */
#include "cli/demo.hpp"

#include <filesystem>

#include "cli/console.hpp"
#include "cli/entrada.hpp"
#include "core/texto.hpp"
#include "gen/cenario.hpp"
#include "sistema/argumentos.hpp"

namespace conferix {
namespace {

// Adds to whatever the map already holds, so successive calls sum their findings; operator[]
// starts an unseen id at 0.
void contar(ContagemRegras& contagem, const std::vector<Achado>& achados) {
    for (const Achado& achado : achados) ++contagem[achado.regra];
}

// Uses find because operator[] would insert the missing id and does not compile on a const map.
unsigned contagem_de(const ContagemRegras& contagem, const std::string& regra) {
    const auto it = contagem.find(regra);
    return it == contagem.end() ? 0 : it->second;
}

}  // namespace

ConferenciaGabarito comparar_gabarito(const ContagemRegras& esperado, const ResultadoAuditoria& resultado) {
    ContagemRegras obtido;
    // Both sides share one map: a rule found twice in A and once in B counts 3. Without a B
    // result, only A's findings count.
    contar(obtido, resultado.achados_a);
    if (resultado.resultado_b) contar(obtido, resultado.resultado_b->achados);

    // União dos ids; o map já os deixa em ordem de bytes.
    ContagemRegras uniao = esperado;
    // try_emplace leaves an id that is already present untouched. The 0 is a mere placeholder,
    // since the loop below looks up both counts again and uses only the keys.
    for (const auto& [regra, _] : obtido) uniao.try_emplace(regra, 0);

    ConferenciaGabarito conferencia;
    conferencia.tabela = "\noráculo do demo (esperado × obtido):\n";
    for (const auto& [regra, _] : uniao) {
        const unsigned e = contagem_de(esperado, regra);
        const unsigned o = contagem_de(obtido, regra);
        // With 2 expected and 2 obtained the row ends in "ok"; an id found once but not expected
        // shows 0 × 1 and "DIVERGENTE".
        conferencia.tabela += "  " + alinhar_esquerda(regra, 16) + " " +
                              alinhar_direita(std::to_string(e), 2) + " × " +
                              alinhar_esquerda(std::to_string(o), 2) + (e == o ? " ok\n" : " DIVERGENTE\n");
        if (e != o) conferencia.divergentes.push_back(regra);
    }
    return conferencia;
}

std::vector<std::string> conferir_gabarito(const ContagemRegras& esperado,
                                           const ResultadoAuditoria& resultado) {
    ConferenciaGabarito conferencia = comparar_gabarito(esperado, resultado);
    escrever_saida(conferencia.tabela);
    // A member of a local object is not moved implicitly on return, so without std::move the
    // vector would be copied.
    return std::move(conferencia.divergentes);
}

std::string mensagem_divergencia(const std::vector<std::string>& divergentes) {
    std::string s = "o demo divergiu do gabarito em [";
    // The separator precedes every id but the first, so two ids give "[a, b]" with each in quoted
    // form, and an empty list would give "[]".
    for (std::size_t i = 0; i < divergentes.size(); ++i) {
        if (i > 0) s += ", ";
        s += forma_citada(divergentes[i]);
    }
    return s + "]";
}

Resultado<StatusSaida> demo(std::string_view saida) {
    auto cenario = com_contexto(gerar_cenario(), [] { return "gerando o cenário de demonstração"; });
    if (!cenario) return std::unexpected(std::move(cenario.error()));

    const std::filesystem::path pasta = caminho_de(saida);
    const std::filesystem::path pasta_xmls = pasta / "xmls";
    const std::string xmls = texto_de(pasta_xmls);
    const std::string efd = texto_de(pasta / "efd-setembro-2026.txt");
    const std::string leia_me = texto_de(pasta / "LEIA-ME.md");
    const std::string relatorio = texto_de(pasta / "relatorio-demo.xlsx");

    // criar_pasta cria também a pasta do demo; arquivos que já estavam lá ficam (e são lidos).
    if (auto r = criar_pasta(xmls, [&] { return "criando " + exibir(xmls); }); !r) {
        return std::unexpected(std::move(r.error()));
    }
    for (const auto& [nome, xml] : cenario->arquivos) {
        const std::string destino = texto_de(pasta_xmls / caminho_de(nome));
        if (auto r = gravar_arquivo(destino, xml, [&] { return "gravando " + exibir(nome); }); !r) {
            return std::unexpected(std::move(r.error()));
        }
    }
    if (auto r = gravar_arquivo(efd, cenario->efd, [&] { return "gravando " + exibir(efd); }); !r) {
        return std::unexpected(std::move(r.error()));
    }
    if (auto r = gravar_arquivo(leia_me, cenario->leia_me, [] { return "gravando LEIA-ME.md"; }); !r) {
        return std::unexpected(std::move(r.error()));
    }

    // Daqui em diante o demo é um usuário qualquer: lê o que está no disco.
    ResultadoAuditoria achados;
    Auditoria auditoria(
        [&](Achado&& achado, ContextoAchado&& contexto) {
            // The finding and its context are appended together, which keeps the two vectors
            // paired by index.
            achados.achados_a.push_back(std::move(achado));
            achados.contextos_a.push_back(std::move(contexto));
        },
        efd);
    auto documentos = auditoria.ler_pasta(xmls);
    if (!documentos) return std::unexpected(std::move(documentos.error()));
    auto resultado = concluir_auditoria(auditoria, std::move(achados));
    if (!resultado) return std::unexpected(std::move(resultado.error()));
    // Saved before the counts are compared, so the spreadsheet is there to inspect even when the
    // demo diverges.
    if (auto r = gravar_planilha(relatorio, *resultado, *documentos,
                                 identificacao_execucao(xmls, efd, resultado->registro_0000));
        !r) {
        return std::unexpected(std::move(r.error()));
    }

    // XML files left in the folder from before were audited too, so their findings can cause a
    // divergence here.
    const std::vector<std::string> divergentes = conferir_gabarito(cenario->gabarito, *resultado);
    escrever_saida("\ncenário gravado em " + exibir(saida) + "\n  " + std::to_string(*documentos) +
                   " NF-e em " + exibir(xmls) + "\\   |   EFD: " + exibir(efd) +
                   "   |   relatório: " + exibir(relatorio) +
                   "\n"
                   "abra o relatorio-demo.xlsx no Excel — ele é a interface do produto.\n"
                   "para reagir a edições no cenário: conferix auditar --xmls <pasta> --efd <txt> "
                   "--saida <xlsx>\n");
    // A divergence is a completed run with a failing status, not an Erro for the caller, so its
    // message has to be printed here.
    if (!divergentes.empty()) {
        imprimir_erro(Erro(mensagem_divergencia(divergentes)));
        return StatusSaida::Reprovado;
    }
    return StatusSaida::Sucesso;
}

}  // namespace conferix
