#include "cli/entrada.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "cli/coerencia.hpp"
#include "cli/leitura_notas.hpp"
#include "cli/console.hpp"
#include "cli/progresso.hpp"
#include "core/texto.hpp"
#include "sistema/argumentos.hpp"
#include "sistema/arquivo.hpp"
#include "sistema/erro_sistema.hpp"
#include "sistema/pasta.hpp"

namespace conferix {
namespace fs = std::filesystem;

namespace {

// Um membro de .zip que não se lê (danificado, bomba, .zip aninhado) é um aviso; o arquivo da
// pasta que não se lê, um erro.
bool problema_de_zip(const std::error_code& codigo) { return codigo.category() == categoria_zip(); }

}  // namespace

namespace detalhe {

Erro erro_sistema(std::error_code codigo) { return Erro::de(ErroSistema{codigo}); }

Erro falha_leitura(std::error_code codigo, std::string_view caminho) {
    return erro_sistema(codigo).envolver("lendo " + exibir(caminho));
}

// O que não se lê como NF-e sem ser falha da pasta: um membro de .zip danificado, um FIFO,
// socket ou dispositivo com nome de XML e um arquivo grande demais para ser NF-e. Vira o aviso
// de ignorado e a leitura segue.
bool fica_de_fora(const std::error_code& codigo) {
    return problema_de_zip(codigo) || codigo == ErroArquivo::NaoEArquivoComum || codigo.category() == categoria_pasta();
}

void avisar_da_listagem(std::string_view pasta, const ListagemPasta& listagem) {
    for (const fs::path& nome : listagem.links_quebrados)
        escrever_erros("aviso: " + exibir(texto_de(caminho_de(pasta) / nome)) + " ignorado (link quebrado)\n");
    for (const ZipListado& zip : listagem.zips) {
        if (zip.erro || zip.declarados == zip.encontrados) continue;
        escrever_erros("aviso: " + exibir(texto_de(zip.caminho)) + ": o registro do fim declara " +
                       std::to_string(zip.declarados) + " membros, e o diretório central tem " +
                       std::to_string(zip.encontrados) + "; todos são lidos\n");
    }
}

}  // namespace detalhe

using detalhe::falha_leitura;

std::string nome_livre(std::string_view caminho) {
    const std::filesystem::path p = caminho_de(caminho);
    std::error_code ec;
    if (tipo_no_caminho(p, ec) == std::filesystem::file_type::not_found) return std::string(caminho);
    const std::string base = texto_de(p.parent_path() / p.stem());
    const std::string extensao = texto_de(p.extension());
    for (int n = 2;; ++n) {
        std::string candidato = base + " (" + std::to_string(n) + ")" + extensao;
        if (tipo_no_caminho(caminho_de(candidato), ec) == std::filesystem::file_type::not_found) return candidato;
        if (n > 9999) return candidato;
    }
}

std::string ErroSistema::mensagem() const { return utf8_com_substituicao(mensagem_do_sistema(codigo)); }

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

namespace {

// O número pedido em CONFERIX_THREADS, quando é um inteiro de 1 a maximo_threads.
std::optional<unsigned> threads_pedidas(std::string_view pedido) {
    unsigned n = 0;
    const auto [fim, erro] = std::from_chars(pedido.data(), pedido.data() + pedido.size(), n);
    if (erro == std::errc{} && fim == pedido.data() + pedido.size() && n >= 1 && n <= maximo_threads) return n;
    return std::nullopt;
}

}  // namespace

unsigned threads_de_leitura(std::optional<std::string_view> pedido, unsigned nucleos) {
    if (pedido) {
        if (const auto n = threads_pedidas(*pedido)) return *n;
    }
    return std::clamp(nucleos, 1u, maximo_threads);
}

std::optional<std::string> aviso_threads(std::string_view pedido) {
    if (pedido.empty() || threads_pedidas(pedido)) return std::nullopt;
    return "aviso: CONFERIX_THREADS ignorado (" + forma_citada(cortado(pedido)) + " não é um inteiro de 1 a " +
           std::to_string(maximo_threads) + "); uma thread por núcleo\n";
}

unsigned threads_de_leitura() {
    const char* pedido = std::getenv("CONFERIX_THREADS");
    // Um valor inválido é dito uma vez por execução, mesmo que a pasta seja lida de novo.
    static const bool avisado = [&] {
        if (const auto aviso = aviso_threads(pedido ? pedido : "")) escrever_erros(*aviso);
        return true;
    }();
    (void)avisado;
    return threads_de_leitura(pedido ? std::optional<std::string_view>(pedido) : std::nullopt,
                              std::thread::hardware_concurrency());
}

Resultado<std::size_t> percorrer_pasta_nfe(std::string_view pasta, const ReceberNfe& receber,
                                           const ReceberCancelamento& cancelar) {
    return percorrer_pasta_nfe(pasta, receber, cancelar, threads_de_leitura());
}

Resultado<std::size_t> percorrer_pasta_nfe(std::string_view pasta, const ReceberNfe& receber,
                                           const ReceberCancelamento& cancelar, unsigned threads) {
    const LeituraDeNotas<NFe> leitura{
        .analisar = [](NFe&& nfe, std::size_t) { return std::move(nfe); },
        .chave_de = chave_da_nfe,
        .receber = [&](NFe&& nfe, std::size_t) { receber(std::move(nfe)); },
        .cancelar = cancelar,
    };
    return percorrer_pasta(pasta, leitura, threads);
}

Erro nenhuma_nfe_em(std::string_view pasta) {
    std::string texto = "nenhum XML de NF-e legível em " + exibir(pasta);
    const auto listagem = listar_pasta(caminho_de(pasta), "xml");
    const std::size_t itens = listagem ? listagem->quantidade() : 0;
    if (itens == 0) {
        texto += e_pasta(caminho_de(pasta)) ? ": a pasta não tem .xml nem .zip"
                                            : ": o .zip não tem membros .xml";
    } else {
        texto += ": " + std::to_string(itens) + (itens == 1 ? " arquivo, que não é NF-e" : " arquivos, nenhum deles NF-e");
    }
    return Erro(std::move(texto));
}

Resultado<std::vector<NFe>> ler_pasta_nfe(std::string_view pasta) {
    std::vector<NFe> documentos;
    auto lidas = percorrer_pasta_nfe(pasta, [&](NFe&& nfe) { documentos.push_back(std::move(nfe)); });
    if (!lidas) return std::unexpected(std::move(lidas.error()));
    return documentos;
}

Resultado<EscrituracaoEfd> carregar_efd(std::string_view caminho, std::optional<std::string>* aviso_outro_livro,
                                        const std::atomic<bool>* parar) {
    // Aos pedaços: a EFD de um mês grande tem centenas de MB, e do arquivo só o índice fica.
    auto arquivo = ArquivoAberto::abrir(caminho_de(caminho));
    if (!arquivo) return std::unexpected(falha_leitura(arquivo.error(), caminho));
    std::uint64_t posicao = 0;
    std::error_code erro_leitura;
    std::string comeco;  // para reconhecer outro livro do SPED, se a leitura falhar
    const auto ler = [&](char* dados, std::size_t n) -> std::size_t {
        if (erro_leitura || (parar && parar->load(std::memory_order_relaxed))) return 0;
        const auto lidos = arquivo->ler(posicao, dados, n);
        if (!lidos) {
            erro_leitura = lidos.error();
            return 0;
        }
        if (comeco.size() < bytes_para_reconhecer_livro)
            comeco.append(dados, std::min(*lidos, bytes_para_reconhecer_livro - comeco.size()));
        posicao += *lidos;
        return *lidos;
    };
    auto efd = ler_escrituracao_aos_pedacos(ler);
    // Uma falha de leitura vem antes de qualquer erro do conteúdo, como quando o arquivo era
    // lido inteiro antes: com erro no conteúdo, o resto do arquivo ainda é lido.
    if (!efd) {
        std::string resto(std::size_t{64} * 1024, '\0');
        while (ler(resto.data(), resto.size()) > 0) {
        }
    }
    if (erro_leitura) return std::unexpected(falha_leitura(erro_leitura, caminho));
    if (!efd) {
        if (const auto outro_livro = reconhecer_outro_livro(comeco)) {
            if (aviso_outro_livro) *aviso_outro_livro = conferix::aviso_outro_livro(caminho, *outro_livro);
            else avisar_outro_livro(caminho, *outro_livro);
        }
    }
    return com_contexto(std::move(efd), [&] { return "lendo a EFD " + exibir(caminho); });
}

namespace detalhe {

std::expected<void, ErroSistema> criar_pasta(std::string_view caminho) {
    std::error_code codigo;
    // Uma unidade que não existe (Q:, um drive de rede desconectado) sobe até a raiz e sai
    // como "nome longo demais" na biblioteca do MinGW: a raiz é conferida antes.
    const fs::path pasta = caminho_de(caminho);
    if (pasta.has_root_name()) {
        const bool raiz = fs::exists(pasta.root_name() / pasta.root_directory(), codigo);
        if (!codigo && !raiz) return std::unexpected(ErroSistema{std::make_error_code(std::errc::no_such_device)});
        codigo.clear();
    }
    fs::create_directories(pasta, codigo);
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
