/*
 * Turns one file's bytes into a typed result, then routes that result to a callback or to a
 * warning. The NF-e reader runs first, and the event and inutilização readers get a turn only when
 * its error names their root element. The analysis works from its arguments alone, while the
 * delivery updates the map of seen keys and a counter without locking, so it has to stay on one
 * thread and follow file order.
 */
#include "cli/triagem.hpp"

#include <utility>
#include <variant>

#include "cli/console.hpp"
#include "nfe/ler_evento.hpp"
#include "nfe/ler_inutilizacao.hpp"
#include "nfe/ler_nfe.hpp"
#include "sistema/erro_sistema.hpp"

namespace conferix {

namespace {

// Um procEventoNFe é rejeitado pelo leitor de NF-e logo no elemento raiz: só então vale
// tentar o leitor de eventos, e as NF-e não pagam nada por isso.
bool raiz_de_evento(const ErroNfe& erro) {
    const auto* raiz = std::get_if<erro_nfe::RaizInesperada>(&erro.tipo);
    return raiz && raiz->encontrado == "procEventoNFe";
}

bool raiz_de_inutilizacao_nfe(const ErroNfe& erro) {
    const auto* raiz = std::get_if<erro_nfe::RaizInesperada>(&erro.tipo);
    return raiz && raiz_de_inutilizacao(raiz->encontrado);
}

// Os dois caminhos em ordem de bytes, e não na de leitura: a ordem em que o sistema lista a
// pasta muda de uma máquina para outra, e o aviso não.
std::string aviso_chave_repetida(std::string_view um, std::string_view outro, const Chave& chave) {
    if (outro < um) std::swap(um, outro);
    return "aviso: " + exibir(um) + " e " + exibir(outro) + " trazem a mesma chave de NF-e (" +
           std::string(chave.como_str()) + "); cada arquivo conta como uma nota na conferência\n";
}

}  // namespace

NotaLida analisar_nota(NFe&& nfe, const Catalogo* catalogo) {
    ResumoNfe resumo = resumir(nfe);
    // Stays empty when there is no catalogue, which is distinct from holding an error or an empty
    // list of findings. Like the summary, it reads nfe, so both come before the move below.
    std::optional<std::expected<std::vector<Achado>, ErroCatalogo>> bloco_a;
    if (catalogo) bloco_a = auditar_bloco_a(nfe, *catalogo);
    return NotaLida{std::move(nfe), std::move(resumo), std::move(bloco_a), {}};
}

AnaliseArquivo analisar_arquivo(std::string_view bytes, DocumentosAceitos aceitos, const Catalogo* catalogo) {
    auto nfe = ler_nfe(bytes);
    if (nfe) return analisar_nota(std::move(*nfe), catalogo);
    if (aceitos.cancelamentos && raiz_de_evento(nfe.error())) {
        // An event that cannot be read, or is not a registered cancellation, falls through, and
        // the file is reported with the NF-e reader's root error.
        if (const auto evento = ler_evento(bytes); evento && evento->cancelamento_registrado())
            return Cancelamento{evento->chave};
    }
    if (aceitos.inutilizacoes && raiz_de_inutilizacao_nfe(nfe.error())) {
        if (auto inutilizacao = ler_inutilizacao(bytes)) return std::move(*inutilizacao);
    }
    return std::move(nfe.error());
}

void TriagemPasta::entregar(AnaliseArquivo&& analise, std::size_t origem) {
    if (const auto* cancelamento = std::get_if<Cancelamento>(&analise)) {
        // Calling an empty std::function throws, so a Cancelamento may arrive only when this
        // callback was set; ler() ensures that by passing aceitos() to the analysis.
        cancelar_(cancelamento->chave);
        return;
    }
    if (auto* inutilizacao = std::get_if<InutilizacaoNfe>(&analise)) {
        if (!inutilizacao->concedida()) {
            ignorar(origem, "inutilização de numeração sem o retorno 102 da SEFAZ");
            return;
        }
        inutilizar_(std::move(*inutilizacao));
        return;
    }
    if (const auto* erro = std::get_if<ErroNfe>(&analise)) {
        ignorar(origem, erro->mensagem());
        return;
    }
    if (const auto* ilegivel = std::get_if<ArquivoIlegivel>(&analise)) {
        ignorar(origem, mensagem_do_sistema(ilegivel->erro));
        return;
    }
    NotaLida& nota = std::get<NotaLida>(analise);
    const Chave& chave = nota.nfe.chave;
    // try_emplace keeps the existing entry, so later repeats are paired with the first file:
    // origins 3, 7 and 9 sharing a key warn about 3 with 7, then 3 with 9.
    const auto [vista, nova] = vistas_.try_emplace(chave, static_cast<std::uint32_t>(origem));
    if (!nova) escrever_erros(aviso_chave_repetida(caminho_(vista->second), caminho_(origem), chave));
    nota.arquivo = caminho_(origem);
    // chave refers into nota, so its last use must come before this move.
    receber_(std::move(nota));
    ++entregues_;
}

void TriagemPasta::ignorar(std::size_t origem, std::string_view motivo) const {
    escrever_erros("aviso: " + exibir(caminho_(origem)) + " ignorado (" + std::string(motivo) + ")\n");
}

}  // namespace conferix
