#pragma once
// Pasta de documentos: a listagem e a leitura, em ordem, dos arquivos escolhidos, com os
// membros de cada .zip da pasta no lugar dele.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sistema/leitura_paralela.hpp"
#include "sistema/zip.hpp"

namespace conferix {

// Um arquivo solto maior que isto não é uma NF-e (as maiores têm poucos MB): fica de fora
// sem ser lido, com o aviso de ignorado.
inline constexpr std::int64_t limite_arquivo_solto = std::int64_t{64} << 20;

enum class ProblemaPasta {
    MaiorQueUmaNfe = 1,  // arquivo solto maior que limite_arquivo_solto
};
const std::error_category& categoria_pasta();
inline std::error_code make_error_code(ProblemaPasta p) { return {static_cast<int>(p), categoria_pasta()}; }

// Os bytes que os leitores de uma pasta seguram ao mesmo tempo: um arquivo grande (mais de
// 1 MiB; um membro de .zip pode ter até 1 GiB) só é lido quando cabe no que sobra, e o que
// passa do total inteiro espera os outros. Assim a memória não cresce com as threads: fica
// em total + (arquivo maior que o total, se houver) + 1 MiB por leitor.
class OrcamentoBytes {
public:
    static constexpr std::uint64_t grande = std::uint64_t{1} << 20;
    explicit OrcamentoBytes(std::uint64_t total = std::uint64_t{256} << 20);
    ~OrcamentoBytes();
    // Espera e devolve o que reservou (0 para um arquivo pequeno), para devolver().
    std::uint64_t reservar(std::uint64_t bytes);
    void devolver(std::uint64_t reservado);

private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
    const std::uint64_t total_;
};

// Como o LeitorPasta traz os arquivos do disco.
enum class EstrategiaLeitura : std::uint8_t {
    // A melhor que o sistema oferece: Lotes enquanto os arquivos estão no cache e, quando a
    // maior parte de um lote não está, AFrente até o fim; sem io_uring, AFrente (UmAUm onde
    // não há aviso de leitura à frente).
    Automatica,
    // Abre, lê e fecha cada arquivo na sua vez.
    UmAUm,
    // Mantém abertos os próximos arquivos, já com o aviso ao sistema para trazê-los do disco
    // enquanto os anteriores são analisados.
    AFrente,
    // io_uring: abrir, ler e fechar cada arquivo numa cadeia, um lote inteiro numa só chamada
    // ao sistema, só do cache (sem esperar o disco). O que o lote não trouxer inteiro é lido
    // um a um. Sem io_uring no sistema, UmAUm.
    Lotes,
};

struct OpcoesLeitura {
    EstrategiaLeitura estrategia = EstrategiaLeitura::Automatica;
    // AFrente: quantos arquivos ficam abertos à frente; o bastante para o disco trabalhar
    // enquanto os anteriores são analisados. Nunca mais que um quarto do limite de
    // descritores do processo, dividido entre os `leitores` da mesma pasta; quando eles
    // acabam assim mesmo, os seguintes são abertos na sua vez.
    std::size_t a_frente = 32;
    // Quantos LeitorPasta leem a mesma pasta ao mesmo tempo (um por thread).
    std::size_t leitores = 1;
    // Dividido entre os leitores da mesma pasta; sem ele, cada leitor segura um arquivo por vez.
    std::shared_ptr<OrcamentoBytes> orcamento = {};
};

// Um .zip da pasta e os membros dele que serão lidos.
struct ZipListado {
    std::filesystem::path caminho;  // a pasta e o nome; ou o próprio .zip dado no lugar da pasta
    std::vector<MembroZip> membros;
    // O .zip não abriu, ou o diretório central parou depois dos membros listados: a leitura
    // devolve este erro no lugar dele (um ProblemaZip, ou do sistema).
    std::error_code erro;
    // Os membros que o registro do fim declara e os que o diretório central tem (ListagemZip).
    std::uint64_t declarados = 0;
    std::uint64_t encontrados = 0;
};

// Um item na ordem de leitura.
struct EntradaListada {
    static constexpr std::uint32_t solto = UINT32_MAX;
    static constexpr std::uint32_t o_proprio_zip = UINT32_MAX;
    std::uint32_t zip = solto;  // solto: o arquivo `nomes[indice]`; senão, `zips[zip]`
    std::uint32_t indice = 0;   // no .zip: o membro, ou o_proprio_zip (que só dá o erro dele)
};

// Os nomes dos arquivos soltos de uma pasta, em blocos de texto. Cada sequência de 8 dígitos
// ou mais (a chave de acesso que quase todo nome de NF-e traz) vai com dois dígitos por
// caractere: um nome como "<44 dígitos>-procNFe.xml" ocupa 36 bytes, contra os 58 do texto e
// os 110 de um std::filesystem::path com o nome no heap. Numa pasta de 200 000 NF-e, a
// diferença é de 4 a 15 MB.
class NomesPasta {
public:
    using Caractere = std::filesystem::path::value_type;
    using Texto = std::filesystem::path::string_type;

    NomesPasta() = default;
    NomesPasta(const std::vector<std::filesystem::path>& nomes) {
        for (const std::filesystem::path& nome : nomes) push_back(nome);
    }
    void push_back(const std::filesystem::path& nome);
    std::size_t size() const { return inicios_.size(); }
    bool empty() const { return inicios_.empty(); }
    // O nome i em `destino`, reaproveitado de uma chamada para outra; o ponteiro, terminado em
    // zero, vale até a próxima mudança de `destino`.
    const Caractere* nome(std::size_t i, Texto& destino) const;
    std::filesystem::path operator[](std::size_t i) const {
        Texto texto;
        nome(i, texto);
        return std::filesystem::path(std::move(texto));
    }
    std::vector<std::filesystem::path> todos() const {
        std::vector<std::filesystem::path> nomes;
        for (std::size_t i = 0; i < size(); ++i) nomes.push_back((*this)[i]);
        return nomes;
    }

private:
    static constexpr std::size_t por_bloco = 64 * 1024;
    std::vector<Texto> blocos_;
    std::vector<std::uint32_t> inicios_;  // bloco × por_bloco + onde o nome começa nele
};

struct ListagemPasta {
    NomesPasta nomes;  // os arquivos soltos, na ordem em que o sistema os lista
    std::vector<ZipListado> zips;
    // A ordem de leitura quando há .zip, cada um no lugar em que a pasta o listou e os membros
    // na ordem do arquivo. Vazia sem .zip: a ordem é a de `nomes`.
    std::vector<EntradaListada> entradas;
    // Links com nome de .xml ou .zip que não levam a arquivo nenhum: fora da leitura.
    std::vector<std::filesystem::path> links_quebrados;
    // Falha ao buscar a próxima entrada, depois de aberta a pasta: a listagem fica com as que
    // vieram antes.
    std::error_code erro;

    // Quantos itens há para ler (arquivos soltos e membros dos .zip).
    std::size_t quantidade() const { return entradas.empty() ? nomes.size() : entradas.size(); }
};

// As entradas da pasta, sem entrar em subpastas (nem nas que têm nome de .xml ou .zip) e sem
// os links quebrados (anotados à parte), com a `extensao` (ASCII minúsculo; o nome em
// qualquer caixa) e, no lugar de cada .zip (também em qualquer caixa), os membros dele com a
// mesma extensão, em qualquer pasta de dentro do .zip. O .zip é aberto aqui só para a lista
// dos membros; o que der errado nele fica guardado para a vez dele na leitura. Um caminho que
// não é pasta mas tem o nome de um .zip é lido como se fosse a pasta com esse .zip.
// Erro: a pasta não se abre.
std::expected<ListagemPasta, std::error_code> listar_pasta(const std::filesystem::path& pasta,
                                                          std::string_view extensao);

// Como o usuário vê o item i da listagem da `pasta`: a pasta e o nome; num membro, o caminho do
// .zip, o separador da plataforma e o nome do membro, com as pastas de dentro do .zip também
// separadas pelo da plataforma ("notas/setembro.zip/35…-nfe.xml").
std::filesystem::path caminho_na_listagem(const std::filesystem::path& pasta, const ListagemPasta& listagem,
                                          std::size_t i);

class AnelLeitura;

// Lê, em ordem, arquivos de uma pasta e membros dos .zip dela. Uma só thread por leitor; vários
// leitores, cada um na sua thread, podem dividir a mesma listagem, cada um lendo os seus
// trechos por ler_trecho (ler_em_ordem). O erro de abrir um arquivo só aparece quando ele é
// lido. Os índices vêm em ordem crescente (pode pular); os que ficarem para trás são fechados. Um membro que não se lê (danificado, bomba, .zip
// aninhado) dá um erro da categoria_zip(), e a leitura pode seguir.
class LeitorPasta {
public:
    LeitorPasta(std::filesystem::path pasta, std::vector<std::filesystem::path> nomes, OpcoesLeitura opcoes = {});
    LeitorPasta(std::filesystem::path pasta, ListagemPasta listagem, OpcoesLeitura opcoes = {});
    LeitorPasta(std::filesystem::path pasta, std::shared_ptr<const ListagemPasta> listagem, OpcoesLeitura opcoes = {});
    ~LeitorPasta();
    LeitorPasta(const LeitorPasta&) = delete;
    LeitorPasta& operator=(const LeitorPasta&) = delete;

    std::size_t quantidade() const { return listagem_->quantidade(); }

    // Como o usuário vê o item i (caminho_na_listagem).
    std::filesystem::path caminho(std::size_t i) const { return caminho_na_listagem(pasta_, *listagem_, i); }

    // A estratégia em uso agora (a automática muda no caminho; Lotes sem io_uring é UmAUm).
    EstrategiaLeitura estrategia() const { return em_uso_; }

    // Lê o item i inteiro. A vista vale até a próxima leitura.
    std::expected<std::string_view, std::error_code> ler(std::size_t i);

    // O mesmo, em `destino`, que fica sendo dono dos bytes: um buffer de quem chama,
    // reaproveitado de um arquivo para o outro (ou passado adiante).
    std::error_code ler(std::size_t i, std::string& destino);

    // Os itens [primeiro, fim), em ordem: f(i, ItemLido) a cada um, até f devolver false. Nem
    // o lote do io_uring nem os abertos à frente passam de `fim`, que pode ser o começo do
    // trecho de outro leitor.
    template <class F>
    void ler_trecho(std::size_t primeiro, std::size_t fim, F&& f) {
        limitar_ao_trecho(primeiro, fim);
        for (std::size_t i = primeiro; i < fim; ++i) {
            const bool seguir = f(i, ItemLido(ler(i)));
            liberar();  // f já usou os bytes
            if (!seguir) break;
        }
        limitar_ao_trecho(0, quantidade());
    }

private:
    struct Aberto {
        int descritor = -1;
        int erro = 0;
        std::int64_t tamanho = -1;
    };
    // Devolve o orçamento do último arquivo e o buffer grande que ele deixou.
    void liberar();
    void reservar(std::uint64_t bytes);
    std::expected<std::string_view, std::error_code> ler_item(std::size_t i, std::string& destino);
    std::expected<std::string_view, std::error_code> ler_membro(const EntradaListada& e, std::string& destino);
    std::expected<std::string_view, std::error_code> ler_em(std::size_t i, std::string& destino);
    std::optional<std::string_view> ler_do_anel(std::size_t i);
    void abrir_ate(std::size_t atual, std::size_t limite);
    std::size_t fim_do_trecho(std::size_t i) const { return std::max(fim_solto_, i + 1); }
    void limitar_ao_trecho(std::size_t primeiro, std::size_t fim);
    void fechar_antes(std::size_t i);

    std::filesystem::path pasta_;
    // Só lida, e dividida com os outros leitores da pasta. Sem .zip, `entradas` fica vazia e a
    // ordem de leitura é a de `nomes`.
    std::shared_ptr<const ListagemPasta> listagem_;
    const NomesPasta& nomes_;
    OpcoesLeitura opcoes_;
    EstrategiaLeitura em_uso_;
    int descritor_pasta_ = -1;
    std::vector<Aberto> abertos_;  // janela: o arquivo k fica em k % abertos_.size()
    std::size_t proximo_a_abrir_ = 0;
    std::size_t primeiro_aberto_ = 0;
    // Lotes: [lote_inicio_, lote_fim_) é o lote lido pelo anel. Na automática, depois de um
    // lote quase todo fora do cache, os arquivos até volta_ao_anel_ vão à frente.
    static constexpr std::size_t arquivos_antes_de_tentar_o_anel = 1024;
    std::unique_ptr<AnelLeitura> anel_;
    std::size_t volta_ao_anel_ = 0;
    std::size_t lote_inicio_ = 0;
    std::size_t lote_fim_ = 0;
    // O fim do trecho em leitura, em índices de `nomes` (os soltos): a listagem conta também
    // os membros dos .zip.
    std::size_t fim_solto_ = 0;
    std::string buffer_;  // o da vista devolvida por ler(i), reaproveitado
    std::uint64_t reservado_ = 0;  // do orçamento, pelo arquivo em buffer_
    // Com .zip na pasta: o .zip aberto por último (um por vez).
    std::optional<ZipAberto> zip_aberto_;
    std::uint32_t indice_zip_aberto_ = EntradaListada::solto;
};

// Quantos leitores cabem no limite de descritores do processo, de `pedidos`: cada um mantém
// abertos a pasta, o anel e um .zip, além da sua parte dos arquivos à frente, e a planilha,
// os fluxos padrão e as bibliotecas também precisam de descritores. Sob um limite de memória,
// também as pilhas deles (threads_que_cabem_na_memoria). Ao menos um.
std::size_t leitores_que_cabem(std::size_t pedidos);

// A pasta lida em ordem por até `threads` threads, cada uma com o seu LeitorPasta sobre a mesma
// listagem (ler_em_ordem: `analisar` em qualquer thread, `entregar` nesta, em ordem).
template <class Analisar, class Entregar>
void ler_pasta_em_ordem(const std::filesystem::path& pasta, const std::shared_ptr<const ListagemPasta>& listagem,
                        unsigned threads, Analisar&& analisar, Entregar&& entregar) {
    const std::size_t quantidade = listagem->quantidade();
    const auto leitores = static_cast<unsigned>(
        leitores_que_cabem(std::clamp<std::size_t>(std::min<std::size_t>(threads, trechos_de(quantidade)), 1, 256)));
    const OpcoesLeitura opcoes{.leitores = leitores, .orcamento = std::make_shared<OrcamentoBytes>()};
    ler_em_ordem(
        quantidade, leitores, [&] { return std::make_unique<LeitorPasta>(pasta, listagem, opcoes); },
        std::forward<Analisar>(analisar), std::forward<Entregar>(entregar));
}

}  // namespace conferix
