#pragma once
// Subcomandos por arquivo: o laço comum (também usado por auditar-xml), a moldura de cada
// arquivo e os despejos do que os leitores extraíram de uma NF-e e de uma EFD.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "cli/erro.hpp"
#include "core/nfe.hpp"
#include "efd/efd.hpp"

namespace conferix {

// Trata os bytes de um arquivo (interpreta e mostra) e diz se ele passou. Um erro devolvido
// para o laço na hora, como uma falha de leitura.
using TratarArquivo = std::function<Resultado<bool>(std::string_view bytes)>;

// Para cada caminho, na ordem dada: cabeçalho, leitura inteira ("lendo {}"), `tratar`.
// Uma falha de leitura para tudo e volta como erro; senão, verdadeiro se todos passaram.
Resultado<bool> percorrer_arquivos(std::span<const std::string> caminhos, const TratarArquivo& tratar);

// "== {} ==", precedido de uma linha vazia a partir do segundo arquivo (posição > 0).
void mostrar_cabecalho_arquivo(std::string_view caminho, std::size_t posicao);

// Despejos. As variantes formatar_* devolvem o texto em vez de escrevê-lo.
std::string formatar_nfe(const NFe& nfe);
std::string formatar_efd(const ArquivoEfd& efd);
std::string formatar_valores_invalidos(std::span<const ValorInvalido> valores);
void mostrar_nfe(const NFe& nfe);
void mostrar_efd(const ArquivoEfd& efd);
void mostrar_valores_invalidos(std::span<const ValorInvalido> valores);

// Os pipelines de inspecionar e inspecionar-efd: verdadeiro quando todo arquivo foi lido
// sem erro e sem valores inválidos.
Resultado<bool> inspecionar(std::span<const std::string> arquivos);
Resultado<bool> inspecionar_efd(std::span<const std::string> arquivos);

}  // namespace conferix
