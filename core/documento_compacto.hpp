#pragma once
// CNPJ ou CPF em 8 bytes, para comparar emitente e destinatário de cada NF-e com a empresa da
// EFD sem guardar os textos: um mês tem dezenas de milhares de notas. Os dígitos viram um
// número, com o tipo e a quantidade de dígitos ao lado (zeros à esquerda contam).
//
// Só identifica alguém um CNPJ ou CPF escrito com 1 a 15 dígitos ASCII e nada mais. Ausente,
// identificação estrangeira ou texto com outros caracteres fica guardado como "ilegível", que
// não é igual a nada, nem a outro ilegível.

#include <cstdint>
#include <string_view>

#include "core/nfe.hpp"

namespace conferix {

class DocumentoCompacto {
public:
    DocumentoCompacto() = default;  // ausente
    DocumentoCompacto(Documento::Tipo tipo, std::string_view texto);
    explicit DocumentoCompacto(const Documento& documento) : DocumentoCompacto(documento.tipo, documento.valor) {}

    // Um CNPJ (ou CPF) legível com os mesmos dígitos do outro.
    bool mesmo_que(const DocumentoCompacto& outro) const { return legivel() && bits_ == outro.bits_; }
    bool legivel() const { return (bits_ >> deslocamento_tipo) == cnpj || (bits_ >> deslocamento_tipo) == cpf; }

private:
    // Tipo nos 2 bits de cima, quantidade de dígitos nos 4 seguintes, o número nos 50 de baixo
    // (10^15 - 1 < 2^50).
    static constexpr unsigned deslocamento_tipo = 62;
    static constexpr unsigned deslocamento_tamanho = 50;
    static constexpr std::uint64_t cnpj = 1, cpf = 2, ilegivel = 3;  // 0: ausente

    std::uint64_t bits_ = 0;
};

}  // namespace conferix
