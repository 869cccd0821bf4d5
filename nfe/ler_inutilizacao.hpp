#pragma once
// Leitor da inutilização de numeração de NF-e (procInutNFe: o pedido com o retorno da SEFAZ; ou
// só o pedido, inutNFe; ou só o retorno, retInutNFe), sobre o mesmo leitor XML de puxar das
// NF-e. Só o que identifica a faixa é lido. Função pura: não abre arquivos.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/nfe.hpp"

namespace conferix {

struct InutilizacaoNfe {
    Documento emitente;  // infInut/CNPJ (ou CPF), como lido
    std::uint8_t modelo = 0;
    std::uint16_t serie = 0;
    std::uint32_t inicio = 0;  // nNFIni
    std::uint32_t fim = 0;     // nNFFin, nunca menor que inicio
    std::uint16_t ano = 0;     // os dois dígitos de infInut/ano
    std::optional<std::uint16_t> c_stat;  // do retorno; ausente sem ele

    // cStat 102: inutilização de número homologada.
    bool concedida() const { return c_stat && *c_stat == 102; }
    bool operator==(const InutilizacaoNfe&) const = default;
};

// A inutilização de um arquivo cuja raiz é procInutNFe, inutNFe ou retInutNFe. Ausente quando a
// raiz é outra, o XML é inválido, falta um dos campos da faixa, a faixa vem invertida, ou o
// retorno fala de outra faixa: quem chama trata o arquivo como um documento que não é NF-e.
std::optional<InutilizacaoNfe> ler_inutilizacao(std::string_view bytes);

// As raízes que ler_inutilizacao aceita.
bool raiz_de_inutilizacao(std::string_view raiz);

}  // namespace conferix
