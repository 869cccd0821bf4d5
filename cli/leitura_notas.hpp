#pragma once
// O laço de todas as leituras de pasta: a listagem, a leitura em ordem por várias threads
// (ler_pasta_em_ordem), a análise de cada arquivo na thread que o leu e a entrega, em ordem, na
// de quem chama (TriagemPasta). O que a análise faz de cada NF-e (a Nota) é de quem lê: a
// auditoria, o resumo e os achados; ler_pasta_nfe, a NF-e inteira.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "cli/console.hpp"
#include "cli/erro.hpp"
#include "cli/progresso.hpp"
#include "cli/triagem.hpp"
#include "sistema/argumentos.hpp"
#include "sistema/pasta.hpp"

namespace conferix {

// O caminho de cada origem da listagem, como a execução o mostra. Vale em qualquer thread,
// enquanto existir (guarda a listagem).
using CaminhoDaOrigem = std::function<std::string(std::size_t origem)>;

template <class Nota>
struct LeituraDeNotas {
    // Na thread que leu o arquivo: a NF-e e a origem dela.
    std::function<Nota(NFe&&, std::size_t origem)> analisar;
    typename TriagemPasta<Nota>::ChaveDe chave_de = nullptr;
    typename TriagemPasta<Nota>::ReceberNota receber;
    ReceberCancelamento cancelar = {};
    ReceberInutilizacao inutilizar = {};
    TriagemPastaBase::OrigemAnterior origem_anterior = {};
    // Depois da listagem e antes da primeira análise.
    std::function<void(const CaminhoDaOrigem&)> depois_da_listagem = {};
};

namespace detalhe {

// O que a listagem achou de estranho, antes da leitura (links quebrados, .zip com a conta de
// membros errada), na saída de erros.
void avisar_da_listagem(std::string_view pasta, const ListagemPasta& listagem);
// Um item que não se lê e não encerra a pasta (membro de .zip danificado, FIFO, grande demais).
bool fica_de_fora(const std::error_code& codigo);
// O erro do sistema; o de ler um arquivo, com o contexto "lendo {}".
Erro erro_sistema(std::error_code codigo);
Erro falha_leitura(std::error_code codigo, std::string_view caminho);

}  // namespace detalhe

// Lê a pasta (ou o .zip dado no lugar dela) e entrega cada arquivo, em ordem; devolve quantas
// NF-e foram entregues. `threads` threads analisam (1: tudo na thread de quem chama); a saída,
// a ordem das entregas e os erros não dependem desse número.
template <class Nota>
Resultado<std::size_t> percorrer_pasta(std::string_view pasta, const LeituraDeNotas<Nota>& leitura, unsigned threads) {
    // O segundo até a linha de andamento aparecer conta desde já: uma listagem lenta (pasta
    // na rede) também deixa o usuário esperando. A linha some ao sair daqui, com erro ou não.
    ProgressoLeitura progresso;
    // Primeiro a listagem inteira: sabendo os arquivos, o leitor pede os próximos ao disco
    // enquanto analisa o atual.
    auto listagem = listar_pasta(caminho_de(pasta), "xml");
    if (!listagem) return std::unexpected(detalhe::erro_sistema(listagem.error()).envolver("abrindo a pasta " + exibir(pasta)));
    detalhe::avisar_da_listagem(pasta, *listagem);
    const std::error_code erro_listagem = listagem->erro;
    const auto compartilhada = std::make_shared<const ListagemPasta>(std::move(*listagem));
    const std::filesystem::path raiz = caminho_de(pasta);
    const CaminhoDaOrigem caminho = [compartilhada, raiz](std::size_t i) {
        return texto_de(caminho_na_listagem(raiz, *compartilhada, i));
    };
    if (leitura.depois_da_listagem) leitura.depois_da_listagem(caminho);

    TriagemPasta<Nota> triagem(leitura.receber, leitura.chave_de, leitura.cancelar, leitura.inutilizar, caminho,
                               leitura.origem_anterior);
    const DocumentosAceitos aceitos = triagem.aceitos();
    std::optional<Erro> falha;
    ler_pasta_em_ordem(
        raiz, compartilhada, threads,
        [&](std::size_t i, ItemLido lido) -> AnaliseArquivo<Nota> {
            if (!lido) return ArquivoIlegivel{lido.error()};
            return analisar_arquivo<Nota>(*lido, aceitos, [&](NFe&& nfe) { return leitura.analisar(std::move(nfe), i); });
        },
        [&](std::size_t i, AnaliseArquivo<Nota>&& analise) {
            if (const auto* ilegivel = std::get_if<ArquivoIlegivel>(&analise)) {
                if (!detalhe::fica_de_fora(ilegivel->erro)) {
                    falha = detalhe::falha_leitura(ilegivel->erro, caminho(i));
                    return false;
                }
            } else {
                // Os arquivos contam para a linha de andamento na vez da entrega, nesta thread.
                progresso.avancar();
            }
            triagem.entregar(std::move(analise), i);
            return true;
        });
    if (falha) return std::unexpected(std::move(*falha));
    // A listagem que falhou no meio: o que veio antes já foi lido.
    if (erro_listagem) return std::unexpected(detalhe::erro_sistema(erro_listagem));
    return triagem.nfe_entregues();
}

}  // namespace conferix
