#include "nfe/ler_evento.hpp"

#include <string>

#include "nfe/documento_sefaz.hpp"

namespace conferix {

namespace {

// Os campos lidos, de cada lado: o evento que o emitente assinou e o retorno da SEFAZ.
struct Lado {
    std::optional<std::string> ch_nfe;
    std::optional<std::uint32_t> tp_evento;
};

}  // namespace

std::optional<EventoNfe> ler_evento(std::string_view bytes) {
    Lado evento, retorno;
    std::optional<std::uint16_t> c_stat;
    const FormaDocumentoSefaz forma{
        .raiz_aceita = [](std::string_view raiz) { return raiz == "procEventoNFe"; },
        .grupo = "infEvento",
        .pedido = "evento",
        .retorno = "retEvento",
    };
    const bool lido = percorrer_documento_sefaz(bytes, forma, [&](bool do_retorno, std::string_view nome,
                                                                  std::string_view texto) {
        Lado& lado = do_retorno ? retorno : evento;
        if (nome == "chNFe") {
            lado.ch_nfe = std::string(texto);
        } else if (nome == "tpEvento") {
            lado.tp_evento = inteiro_sefaz<std::uint32_t>(texto);
        } else if (nome == "cStat" && do_retorno) {
            c_stat = inteiro_sefaz<std::uint16_t>(texto);
        }
    });
    if (!lido || !evento.ch_nfe || !evento.tp_evento) return std::nullopt;
    auto chave = Chave::de_texto(*evento.ch_nfe);
    if (!chave) return std::nullopt;
    // Um retorno de outra nota ou de outro evento não registra este.
    if (retorno.ch_nfe && *retorno.ch_nfe != *evento.ch_nfe) return std::nullopt;
    if (retorno.tp_evento && *retorno.tp_evento != *evento.tp_evento) return std::nullopt;
    return EventoNfe{*chave, *evento.tp_evento, c_stat};
}

}  // namespace conferix
