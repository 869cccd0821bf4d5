#pragma once
// Leitor da inutilização de numeração de NF-e (procInutNFe: o pedido com o retorno da SEFAZ; ou
// só o pedido, inutNFe; ou só o retorno, retInutNFe), sobre o mesmo leitor XML de puxar das
// NF-e. Só o que identifica a faixa é lido. Função pura: não abre arquivos.

#include <optional>
#include <string>
#include <string_view>

#include "core/inutilizacao.hpp"

namespace conferix {

// A inutilização de um arquivo cuja raiz é procInutNFe, inutNFe ou retInutNFe. Ausente quando a
// raiz é outra, o XML é inválido, falta um dos campos da faixa, a faixa vem invertida, ou o
// retorno fala de outra faixa: quem chama trata o arquivo como um documento que não é NF-e.
std::optional<InutilizacaoNfe> ler_inutilizacao(std::string_view bytes);

// As raízes que ler_inutilizacao aceita.
bool raiz_de_inutilizacao(std::string_view raiz);

}  // namespace conferix
