#include "cli/conciliacao.hpp"

#include <algorithm>
#include <vector>

#include "cli/coerencia.hpp"
#include "cli/console.hpp"
#include "cli/entrada.hpp"
#include "core/texto.hpp"

namespace conferix {
namespace {

std::size_t contar(const ResultadoBlocoB& resultado, Balde balde) {
    return static_cast<std::size_t>(std::ranges::count(resultado.classificacoes, balde, &ClassificacaoNfe::balde));
}

}  // namespace

std::string formatar_conciliacao(std::size_t nfes, std::string_view competencia,
                                 const ResultadoBlocoB& resultado) {
    std::string s = "NF-e na pasta: " + std::to_string(nfes) + "   |   competência da EFD: ";
    s += competencia;
    s += "\nbaldes: " + std::to_string(contar(resultado, Balde::Tradicional)) + " tradicionais, " +
         std::to_string(contar(resultado, Balde::Hibrido)) + " híbridas, " +
         std::to_string(contar(resultado, Balde::SoIbsCbs)) + " só IBS/CBS\n";

    if (resultado.achados.empty()) {
        s += "\nsem achados — emissão e escrituração batem.\n";
        return s;
    }

    s += "\nachados (" + std::to_string(resultado.achados.size()) + "):\n";
    for (const Achado& a : resultado.achados) {
        // Rótulos de seis caracteres nesta listagem (a do auditar-xml usa cinco).
        s += "  [" + alinhar_esquerda(rotulo_severidade(a.severidade), 6) + "] " + a.regra + "  " + a.mensagem;
        if (a.valor_em_risco) s += "   (R$ " + a.valor_em_risco->texto() + ")";
        s += "\n           chave ";
        s += a.chave.como_str();
        s += "\n           fonte: " + a.fonte + "\n";
    }

    // Rótulos de onze caracteres, para as chaves ficarem alinhadas.
    s += "\nclassificação por NF-e:\n";
    for (const ClassificacaoNfe& c : resultado.classificacoes) {
        s += "  " + alinhar_esquerda(rotulo_balde(c.balde), 11) + "  ";
        s += c.chave.como_str();
        s += "   (" + c.motivo + ")\n";
    }
    return s;
}

void mostrar_conciliacao(std::size_t nfes, std::string_view competencia, const ResultadoBlocoB& resultado) {
    escrever_saida(formatar_conciliacao(nfes, competencia, resultado));
}

Resultado<StatusSaida> conciliar(std::string_view pasta, std::string_view caminho_efd) {
    // Sem Bloco A, de cada NF-e basta o resumo que a conciliação usa. Os cancelamentos só são
    // aplicados com a pasta inteira lida: o evento pode vir antes ou depois da sua nota.
    std::vector<ResumoNfe> resumos;
    std::vector<Chave> canceladas;
    auto lidas = percorrer_pasta_nfe(
        pasta, [&](NFe&& nfe) { resumos.push_back(resumir(nfe)); },
        [&](const Chave& chave) { canceladas.push_back(chave); });
    if (!lidas) return std::unexpected(std::move(lidas.error()));
    marcar_canceladas(resumos, canceladas);
    auto efd = carregar_efd(caminho_efd);
    if (!efd) return std::unexpected(std::move(efd.error()));
    avisar_incoerencias(resumos, efd->registro_0000);
    const Catalogo catalogo = carregar_catalogo();
    auto resultado = sem_contexto(conciliar_bloco_b(resumos, *efd, catalogo));
    if (!resultado) return std::unexpected(std::move(resultado.error()));

    mostrar_conciliacao(*lidas, efd->competencia(), *resultado);
    return erros_em(resultado->achados) > 0 ? StatusSaida::Reprovado : StatusSaida::Sucesso;
}

}  // namespace conferix
