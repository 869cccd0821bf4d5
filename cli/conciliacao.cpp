#include "cli/conciliacao.hpp"

#include <vector>

#include "cli/auditoria.hpp"
#include "cli/coerencia.hpp"
#include "cli/console.hpp"
#include "cli/entrada.hpp"
#include "core/texto.hpp"

namespace conferix {
namespace {

// O que o cabeçalho mostra antes das listas.
struct Contagem {
    std::size_t tradicionais = 0;
    std::size_t hibridas = 0;
    std::size_t so_ibscbs = 0;
    std::size_t achados = 0;

    void contar(Balde balde) {
        switch (balde) {
            case Balde::Tradicional: ++tradicionais; break;
            case Balde::Hibrido: ++hibridas; break;
            case Balde::SoIbsCbs: ++so_ibscbs; break;
        }
    }
};

void anexar_cabecalho(std::string& s, std::size_t nfes, std::string_view competencia, const Contagem& contagem) {
    s += "NF-e na pasta: " + std::to_string(nfes) + "   |   competência da EFD: ";
    s += competencia;
    s += "\nbaldes: " + std::to_string(contagem.tradicionais) + " tradicionais, " +
         std::to_string(contagem.hibridas) + " híbridas, " + std::to_string(contagem.so_ibscbs) + " só IBS/CBS\n";
    if (contagem.achados == 0) {
        s += "\nsem achados — emissão e escrituração batem.\n";
        return;
    }
    s += "\nachados (" + std::to_string(contagem.achados) + "):\n";
}

void anexar_achado(std::string& s, const Achado& a) {
    // Rótulos de seis caracteres nesta listagem (a do auditar-xml usa cinco).
    // Anexado parte a parte, sem textos intermediários: a listagem pode ter milhões de linhas.
    s += "  [";
    s += alinhar_esquerda(rotulo_severidade(a.severidade), 6);
    s += "] ";
    s += a.regra;
    s += "  ";
    s += exibir(a.mensagem);
    if (a.valor_em_risco) {
        s += "   (R$ ";
        s += a.valor_em_risco->texto();
        s += ")";
    }
    s += "\n           chave ";
    s += a.chave.como_str();
    s += "\n           fonte: ";
    s += a.fonte;
    s += "\n";
}

// Só quando há achados, mesmo sem NF-e nenhuma.
constexpr std::string_view titulo_classificacao = "\nclassificação por NF-e:\n";

void anexar_classificacao(std::string& s, const ClassificacaoNfe& c) {
    // Rótulos de onze caracteres, para as chaves ficarem alinhadas.
    s += "  ";
    s += alinhar_esquerda(rotulo_balde(c.balde), 11);
    s += "  ";
    s += c.chave.como_str();
    s += "   (";
    s += c.motivo;
    s += ")\n";
}

}  // namespace

std::string formatar_conciliacao(std::size_t nfes, std::string_view competencia,
                                 const ResultadoBlocoB& resultado) {
    Contagem contagem;
    for (const ClassificacaoNfe& c : resultado.classificacoes) contagem.contar(c.balde);
    contagem.achados = resultado.achados.size();
    std::string s;
    anexar_cabecalho(s, nfes, competencia, contagem);
    if (contagem.achados == 0) return s;
    for (const Achado& a : resultado.achados) anexar_achado(s, a);
    s += titulo_classificacao;
    for (const ClassificacaoNfe& c : resultado.classificacoes) anexar_classificacao(s, c);
    return s;
}

void mostrar_conciliacao(std::size_t nfes, std::string_view competencia, const ResultadoBlocoB& resultado) {
    escrever_saida(formatar_conciliacao(nfes, competencia, resultado));
}

Resultado<StatusSaida> conciliar(std::string_view pasta, std::string_view caminho_efd) {
    // Sem Bloco A: de cada NF-e basta o que a conciliação usa. Os cancelamentos só são
    // aplicados com a pasta inteira lida: o evento pode vir antes ou depois da sua nota.
    Auditoria auditoria({}, std::string(caminho_efd));
    auto lidas = auditoria.ler_pasta(pasta);
    if (!lidas) return std::unexpected(std::move(lidas.error()));
    if (*lidas == 0) return std::unexpected(nenhuma_nfe_em(pasta));
    if (auto preparado = auditoria.preparar_bloco_b(true); !preparado) return std::unexpected(std::move(preparado.error()));

    // O cabeçalho traz as contagens antes das listas: uma primeira passada só conta, e também
    // acha um erro do catálogo antes de qualquer linha impressa. A segunda imprime à medida
    // que os achados saem, sem guardá-los.
    Contagem contagem;
    std::size_t erros = 0;
    ComparacoesIlegiveis ilegiveis;
    const DestinoBlocoB contar{
        .achado =
            [&](Achado&& achado) {
                ++contagem.achados;
                if (achado.severidade == Severidade::Erro) ++erros;
            },
        .classificacao = [&](ClassificacaoNfe&& c) { contagem.contar(c.balde); },
        .ilegivel = [&](const ComparacaoIlegivel& c) { ilegiveis.anotar(c); },
    };
    if (auto contado = auditoria.entregar_bloco_b(contar); !contado) return std::unexpected(std::move(contado.error()));
    ilegiveis.avisar();

    SaidaEmBlocos saida;
    anexar_cabecalho(saida.texto, *lidas, auditoria.competencia(), contagem);
    if (contagem.achados > 0) {
        bool com_titulo = false;
        const auto titulo = [&] {
            if (!com_titulo) saida.texto += titulo_classificacao;
            com_titulo = true;
        };
        const DestinoBlocoB mostrar{
            .achado =
                [&](Achado&& achado) {
                    anexar_achado(saida.texto, achado);
                    saida.pronto();
                },
            .classificacao =
                [&](ClassificacaoNfe&& c) {
                    titulo();
                    anexar_classificacao(saida.texto, c);
                    saida.pronto();
                },
        };
        // As mesmas entradas da passada que contou: não há erro novo a esperar aqui.
        if (auto mostrado = auditoria.entregar_bloco_b(mostrar); !mostrado) return std::unexpected(std::move(mostrado.error()));
        titulo();
    }
    saida.esvaziar();
    return erros > 0 ? StatusSaida::Reprovado : StatusSaida::Sucesso;
}

}  // namespace conferix
