#include "cli/leitura_pasta.hpp"

#include <utility>
#include <variant>

#include "cli/console.hpp"
#include "nfe/ler_evento.hpp"
#include "nfe/ler_nfe.hpp"

namespace conferix {

namespace {

// Um procEventoNFe é rejeitado pelo leitor de NF-e logo no elemento raiz: só então vale
// tentar o leitor de eventos, e as NF-e não pagam nada por isso.
bool raiz_de_evento(const ErroNfe& erro) {
    const auto* raiz = std::get_if<erro_nfe::RaizInesperada>(&erro.tipo);
    return raiz && raiz->encontrado == "procEventoNFe";
}

std::string aviso_ignorado(std::string_view caminho, const ErroNfe& erro) {
    return "aviso: " + exibir(caminho) + " ignorado (" + erro.mensagem() + ")\n";
}

// Os dois caminhos em ordem de bytes, e não na de leitura: a ordem em que o sistema lista a
// pasta muda de uma máquina para outra, e o aviso não.
std::string aviso_chave_repetida(std::string_view um, std::string_view outro, const Chave& chave) {
    if (outro < um) std::swap(um, outro);
    return "aviso: " + exibir(um) + " e " + exibir(outro) + " trazem a mesma chave de NF-e (" +
           std::string(chave.como_str()) + "); cada arquivo conta como uma nota na conferência\n";
}

}  // namespace

void LeituraPasta::ler(std::string_view bytes, std::size_t origem) {
    auto nfe = ler_nfe(bytes);
    if (!nfe) {
        if (cancelar_ && raiz_de_evento(nfe.error())) {
            if (const auto evento = ler_evento(bytes); evento && evento->cancelamento_registrado()) {
                cancelar_(evento->chave);
                return;
            }
        }
        escrever_erros(aviso_ignorado(caminho_(origem), nfe.error()));
        return;
    }
    const auto [vista, nova] = vistas_.try_emplace(nfe->chave, static_cast<std::uint32_t>(origem));
    if (!nova) escrever_erros(aviso_chave_repetida(caminho_(vista->second), caminho_(origem), nfe->chave));
    receber_(std::move(*nfe));
    ++entregues_;
}

}  // namespace conferix
