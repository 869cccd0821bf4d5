#pragma once
// Leitura das entradas e gravação das saídas. Todo acesso ao sistema de arquivos dos
// subcomandos passa por aqui, e cada passo que falha ganha a sua frase de contexto
// ("lendo {}", "abrindo a pasta {}", ...). Os caminhos são textos como o usuário os deu.

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/triagem.hpp"
#include "cli/erro.hpp"
#include "core/nfe.hpp"
#include "efd/efd.hpp"
#include "efd/escrituracao.hpp"

namespace conferix {

// Erro do sistema operacional; o texto é o da tabela em português (sistema/erro_sistema.hpp).
struct ErroSistema {
    std::error_code codigo;
    std::string mensagem() const;
};

// Lê o arquivo inteiro (contexto "lendo {}"). Só arquivo comum, ou um link para um: um
// FIFO, socket ou dispositivo é o erro "não é um arquivo comum".
Resultado<std::string> ler_arquivo(std::string_view caminho);

// O mesmo, sobre um buffer reaproveitado de um arquivo para o outro.
Resultado<void> ler_arquivo(std::string_view caminho, std::string& destino);

// Lê as NF-e de uma pasta, sem entrar em subpastas, na ordem em que o sistema lista as
// entradas. Só nomes com extensão "xml", em qualquer caixa; cada .zip da pasta (ou o .zip dado
// no lugar da pasta) vale pelos membros .xml dele, no lugar dele e na ordem do arquivo, com o
// caminho do .zip e o nome do membro. Um arquivo que não é NF-e, um que não é um arquivo comum
// (FIFO, socket, dispositivo) e um membro que não se lê (danificado, bomba, .zip dentro de
// .zip) vira um "aviso: {} ignorado ({})" na saída de erros e fica de fora, como um arquivo
// maior que 64 MiB, que nem é lido; o arquivo da pasta que não se lê para tudo ("lendo {}").
Resultado<std::vector<NFe>> ler_pasta_nfe(std::string_view pasta);

// O mesmo, entregando cada NF-e a `receber` na ordem da listagem, à medida que a pasta é
// lida, para quem não precisa de todas ao mesmo tempo; o documento pode ser movido. Devolve
// quantas foram entregues. Duas NF-e com a mesma chave ganham um aviso e são entregues as duas.
Resultado<std::size_t> percorrer_pasta_nfe(std::string_view pasta, const ReceberNfe& receber);

// O mesmo, entregando também a `cancelar` a chave de cada cancelamento registrado que a pasta
// traz (procEventoNFe), sem contá-lo como NF-e. Os outros eventos são ignorados com aviso.
Resultado<std::size_t> percorrer_pasta_nfe(std::string_view pasta, const ReceberNfe& receber,
                                           const ReceberCancelamento& cancelar);

// O mesmo com `threads` threads analisando os arquivos (1: tudo na thread de quem chama). A
// saída, a ordem das entregas e os erros não dependem desse número.
Resultado<std::size_t> percorrer_pasta_nfe(std::string_view pasta, const ReceberNfe& receber,
                                           const ReceberCancelamento& cancelar, unsigned threads);

// O erro de uma pasta (ou .zip) de onde nenhuma NF-e saiu, dizendo o que havia lá: nada a
// ler, ou só arquivos que não são NF-e. Lista a pasta de novo, só para contar.
Erro nenhuma_nfe_em(std::string_view pasta);

// Quantas threads analisam uma pasta de NF-e: CONFERIX_THREADS, quando é um inteiro de 1 a
// maximo_threads; senão, uma por núcleo da máquina (ao menos 1 e no máximo maximo_threads).
inline constexpr unsigned maximo_threads = 256;
unsigned threads_de_leitura();
unsigned threads_de_leitura(std::optional<std::string_view> pedido, unsigned nucleos);

// A linha de aviso (com "aviso: " e o fim de linha) para um CONFERIX_THREADS que não vale;
// vazio quando vale ou está vazio.
std::optional<std::string> aviso_threads(std::string_view pedido);

// Lê e interpreta a EFD ("lendo {}", depois "lendo a EFD {}"), guardando só o que a
// conciliação usa. Quando a leitura falha e o arquivo parece outro livro do SPED, um aviso diz
// qual antes do erro: na saída de erros, ou em `aviso_outro_livro`, para quem o mostra depois.
// Com `parar` ligado, a leitura acaba no próximo pedaço (o resultado não serve mais a ninguém).
Resultado<EscrituracaoEfd> carregar_efd(std::string_view caminho, std::optional<std::string>* aviso_outro_livro = nullptr,
                                        const std::atomic<bool>* parar = nullptr);

// O nome que ainda não existe: o próprio caminho, ou "<nome> (2).<ext>", "(3)"... (a planilha
// nova não apaga uma anterior que o usuário ainda não viu, nem uma que outro programa segura).
std::string nome_livre(std::string_view caminho);

namespace detalhe {
std::expected<void, ErroSistema> criar_pasta(std::string_view caminho);
std::expected<void, ErroSistema> gravar_arquivo(std::string_view caminho, std::string_view bytes);
}  // namespace detalhe

// Cria a pasta e os ancestrais que faltarem; pasta que já existe não é erro. `contexto` é
// chamado sem argumentos, só na falha, e devolve a frase ("criando a pasta {}", "criando {}").
template <class Frase>
Resultado<void> criar_pasta(std::string_view caminho, Frase&& contexto) {
    return com_contexto(detalhe::criar_pasta(caminho), std::forward<Frase>(contexto));
}

// Grava todos os bytes num temporário ao lado e só então o põe no lugar do arquivo, que,
// se existia, fica intacto até lá; `contexto` como em criar_pasta ("gravando {}",
// "gravando LEIA-ME.md").
template <class Frase>
Resultado<void> gravar_arquivo(std::string_view caminho, std::string_view bytes, Frase&& contexto) {
    return com_contexto(detalhe::gravar_arquivo(caminho, bytes), std::forward<Frase>(contexto));
}

}  // namespace conferix
