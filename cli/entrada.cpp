#include "cli/entrada.hpp"

#include <filesystem>

#include "cli/coerencia.hpp"
#include "cli/console.hpp"
#include "core/texto.hpp"
#include "sistema/argumentos.hpp"
#include "sistema/arquivo.hpp"
#include "sistema/pasta.hpp"

namespace conferix {
namespace fs = std::filesystem;

namespace {

Erro erro_sistema(std::error_code codigo) { return Erro::de(ErroSistema{codigo}); }

Erro falha_leitura(std::error_code codigo, std::string_view caminho) {
    return erro_sistema(codigo).envolver("lendo " + exibir(caminho));
}

// Extensão exatamente "xml": o que vem depois do último ponto do nome, com ao menos um
// caractere antes desse ponto. Comparação byte a byte, sensível a maiúsculas. Olha o caminho
// inteiro da entrada (pasta + nome) para não montar um path só para o nome.
bool extensao_xml(const fs::path& caminho) {
    const auto& n = caminho.native();
    if (n.size() < 5) return false;
    const auto antes = n[n.size() - 5];
    if (antes == fs::path::preferred_separator || antes == '/') return false;
    return n[n.size() - 4] == '.' && n[n.size() - 3] == 'x' && n[n.size() - 2] == 'm' &&
           n[n.size() - 1] == 'l';
}

}  // namespace

std::string ErroSistema::mensagem() const { return utf8_com_substituicao(codigo.message()); }

Resultado<void> ler_arquivo(std::string_view caminho, std::string& destino) {
    if (const std::error_code codigo = ler_arquivo_inteiro(caminho_de(caminho), destino)) {
        return std::unexpected(falha_leitura(codigo, caminho));
    }
    return {};
}

Resultado<std::string> ler_arquivo(std::string_view caminho) {
    std::string bytes;
    if (auto r = ler_arquivo(caminho, bytes); !r) return std::unexpected(std::move(r.error()));
    return bytes;
}

Resultado<std::size_t> percorrer_pasta_nfe(std::string_view pasta, const ReceberNfe& receber) {
    return percorrer_pasta_nfe(pasta, receber, ReceberCancelamento{});
}

Resultado<std::size_t> percorrer_pasta_nfe(std::string_view pasta, const ReceberNfe& receber,
                                           const ReceberCancelamento& cancelar) {
    // Primeiro a listagem inteira: sabendo os arquivos, o leitor pede os próximos ao disco
    // enquanto analisa o atual.
    auto listagem = listar_pasta(caminho_de(pasta), extensao_xml);
    if (!listagem) return std::unexpected(erro_sistema(listagem.error()).envolver("abrindo a pasta " + exibir(pasta)));
    LeitorPasta leitor(caminho_de(pasta), std::move(listagem->nomes));

    LeituraPasta leitura(receber, cancelar, [&](std::size_t i) { return texto_de(leitor.caminho(i)); });
    for (std::size_t i = 0; i < leitor.quantidade(); ++i) {
        const auto bytes = leitor.ler(i);
        if (!bytes) {
            // Um FIFO, socket ou dispositivo com nome de XML não é uma NF-e: fica de fora como
            // um arquivo que não se lê como NF-e, sem parar a pasta.
            if (bytes.error() == ErroArquivo::NaoEArquivoComum) {
                escrever_erros("aviso: " + exibir(texto_de(leitor.caminho(i))) + " ignorado (" +
                               ErroSistema{bytes.error()}.mensagem() + ")\n");
                continue;
            }
            return std::unexpected(falha_leitura(bytes.error(), texto_de(leitor.caminho(i))));
        }
        leitura.ler(*bytes, i);
    }
    // A listagem que falhou no meio: o que veio antes já foi lido.
    if (listagem->erro) return std::unexpected(erro_sistema(listagem->erro));
    return leitura.nfe_entregues();
}

Resultado<std::vector<NFe>> ler_pasta_nfe(std::string_view pasta) {
    std::vector<NFe> documentos;
    auto lidas = percorrer_pasta_nfe(pasta, [&](NFe&& nfe) { documentos.push_back(std::move(nfe)); });
    if (!lidas) return std::unexpected(std::move(lidas.error()));
    return documentos;
}

Resultado<ArquivoEfd> carregar_efd(std::string_view caminho) {
    auto bytes = ler_arquivo(caminho);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const auto outro_livro = reconhecer_outro_livro(*bytes);
    auto efd = com_contexto(ler_efd_liberando(std::move(*bytes)), [&] { return "lendo a EFD " + exibir(caminho); });
    if (!efd && outro_livro) avisar_outro_livro(caminho, *outro_livro);
    return efd;
}

namespace detalhe {

std::expected<void, ErroSistema> criar_pasta(std::string_view caminho) {
    std::error_code codigo;
    fs::create_directories(caminho_de(caminho), codigo);
    if (codigo) return std::unexpected(ErroSistema{codigo});
    return {};
}

std::expected<void, ErroSistema> gravar_arquivo(std::string_view caminho, std::string_view bytes) {
    if (const std::error_code codigo = gravar_arquivo_atomico(caminho_de(caminho), bytes)) {
        return std::unexpected(ErroSistema{codigo});
    }
    return {};
}

}  // namespace detalhe
}  // namespace conferix
