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

std::variant<Cancelamento, InutilizacaoNfe, ErroNfe> analisar_outro(std::string_view bytes, DocumentosAceitos aceitos,
                                                                     ErroNfe&& erro) {
    if (aceitos.cancelamentos && raiz_de_evento(erro)) {
        if (const auto evento = ler_evento(bytes); evento && evento->cancelamento_registrado())
            return Cancelamento{evento->chave};
    }
    if (aceitos.inutilizacoes && raiz_de_inutilizacao_nfe(erro)) {
        if (auto inutilizacao = ler_inutilizacao(bytes)) return std::move(*inutilizacao);
    }
    return std::move(erro);
}

void TriagemPastaBase::entregar_outro(Cancelamento&& cancelamento, std::size_t) { cancelar_(cancelamento.chave); }

void TriagemPastaBase::entregar_outro(InutilizacaoNfe&& inutilizacao, std::size_t origem) {
    if (!inutilizacao.concedida()) {
        ignorar(origem, "inutilização de numeração sem o retorno 102 da SEFAZ");
        return;
    }
    inutilizar_(std::move(inutilizacao));
}

void TriagemPastaBase::entregar_outro(ErroNfe&& erro, std::size_t origem) { ignorar(origem, erro.mensagem()); }

void TriagemPastaBase::entregar_outro(ArquivoIlegivel&& ilegivel, std::size_t origem) {
    ignorar(origem, mensagem_do_sistema(ilegivel.erro));
}

void TriagemPastaBase::antes_da_nota(const Chave& chave, std::size_t origem) {
    std::optional<std::size_t> anterior;
    if (origem_anterior_) {
        anterior = origem_anterior_(chave, origem);
    } else if (const auto [vista, nova] = vistas_.try_emplace(chave, static_cast<std::uint32_t>(origem)); !nova) {
        anterior = vista->second;
    }
    if (anterior) escrever_erros(aviso_chave_repetida(caminho_(*anterior), caminho_(origem), chave));
    ++entregues_;
}

void TriagemPastaBase::ignorar(std::size_t origem, std::string_view motivo) const {
    escrever_erros("aviso: " + exibir(caminho_(origem)) + " ignorado (" + std::string(motivo) + ")\n");
}

}  // namespace conferix
