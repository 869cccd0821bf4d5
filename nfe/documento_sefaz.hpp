#pragma once
// Os documentos pequenos da SEFAZ que acompanham as NF-e numa pasta (evento, inutilização): um
// pedido assinado e o retorno, cada um com o seu grupo de campos (infEvento, infInut). Lidos
// sobre o mesmo leitor XML de puxar e com as regras da NF-e: o XML inteiro é conferido e todo
// texto precisa decodificar; a assinatura é pulada; o valor de um campo é todo o seu dado de
// caractere, aparado.

#include <charconv>
#include <functional>
#include <optional>
#include <string_view>

namespace conferix {

struct FormaDocumentoSefaz {
    bool (*raiz_aceita)(std::string_view raiz);
    std::string_view grupo;    // o pai dos campos: infEvento, infInut
    std::string_view pedido;   // o avô no pedido: evento, inutNFe
    std::string_view retorno;  // o avô no retorno: retEvento, retInutNFe
};

// Um campo do grupo, do pedido ou do retorno, na ordem do arquivo.
using ReceberCampoSefaz = std::function<void(bool do_retorno, std::string_view nome, std::string_view texto)>;

// Falso quando a raiz não é aceita ou o XML não se lê até o fim.
bool percorrer_documento_sefaz(std::string_view bytes, const FormaDocumentoSefaz& forma,
                               const ReceberCampoSefaz& campo);

// Só dígitos ASCII, cabendo em T.
template <class T>
std::optional<T> inteiro_sefaz(std::string_view s) {
    T valor{};
    const auto [fim, erro] = std::from_chars(s.data(), s.data() + s.size(), valor);
    if (erro != std::errc{} || fim != s.data() + s.size()) return std::nullopt;
    return valor;
}

}  // namespace conferix
