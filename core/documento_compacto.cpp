/*
 * Packs type, digit count and number into one integer, so two documents are compared without
 * touching their texts.
 */
#include "core/documento_compacto.hpp"

namespace conferix {

DocumentoCompacto::DocumentoCompacto(Documento::Tipo tipo, std::string_view texto) {
    // Set before the checks, so an early return leaves the object illegible instead of absent.
    bits_ = ilegivel << deslocamento_tipo;
    if (tipo == Documento::Tipo::IdEstrangeiro || texto.empty() || texto.size() > 15) return;
    std::uint64_t numero = 0;
    for (char c : texto) {
        if (c < '0' || c > '9') return;
        numero = numero * 10 + static_cast<std::uint64_t>(c - '0');
    }
    const std::uint64_t codigo = tipo == Documento::Tipo::Cnpj ? cnpj : cpf;
    bits_ = (codigo << deslocamento_tipo) | (std::uint64_t{texto.size()} << deslocamento_tamanho) | numero;
}

}  // namespace conferix
