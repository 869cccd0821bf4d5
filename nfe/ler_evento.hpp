#pragma once
// Leitor de eventos de NF-e (procEventoNFe: o evento com o retorno da SEFAZ), sobre o mesmo
// leitor XML de puxar das NF-e. Só o que identifica o evento é lido: a chave da nota, o tipo
// do evento e o cStat do retorno. Função pura: não abre arquivos.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/chave.hpp"

namespace conferix {

struct EventoNfe {
    Chave chave;                          // evento/infEvento/chNFe
    std::uint32_t tipo = 0;               // evento/infEvento/tpEvento
    std::optional<std::uint16_t> c_stat;  // retEvento/infEvento/cStat; ausente sem retorno

    // Cancelamento (110111) registrado pela SEFAZ: cStat 135 (registrado e vinculado à NF-e)
    // ou 155 (cancelamento homologado fora de prazo).
    bool cancelamento_registrado() const {
        return tipo == 110111 && c_stat && (*c_stat == 135 || *c_stat == 155);
    }
};

// O evento de um arquivo cuja raiz é procEventoNFe. Ausente quando a raiz é outra, o XML é
// inválido, falta chNFe ou tpEvento do evento, a chave não é válida, ou o retorno fala de
// outra chave ou de outro tipo de evento: quem chama trata o arquivo como hoje, como um
// documento que não é NF-e.
std::optional<EventoNfe> ler_evento(std::string_view bytes);

}  // namespace conferix
