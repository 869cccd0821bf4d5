#pragma once
// Pasta de documentos: a listagem e a leitura, em ordem, dos arquivos escolhidos, com os
// membros de cada .zip da pasta no lugar dele.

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

#include "sistema/zip.hpp"

namespace conferix {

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
    // Com vários leitores, cada um lê trechos de `trecho` arquivos seguidos (a partir dos
    // múltiplos dele): nem o lote do io_uring nem os abertos à frente passam do fim do trecho,
    // que é de outro leitor. 0: sem trechos.
    std::size_t trecho = 0;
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

struct ListagemPasta {
    std::vector<std::filesystem::path> nomes;  // os arquivos soltos, na ordem em que o sistema os lista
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
// leitores, cada um na sua thread, podem dividir a mesma listagem. O erro de abrir um arquivo
// só aparece quando ele é lido. Os índices vêm em ordem crescente (pode pular); os
// que ficarem para trás são fechados. Um membro que não se lê (danificado, bomba, .zip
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

private:
    struct Aberto {
        int descritor = -1;
        int erro = 0;
    };
    std::expected<std::string_view, std::error_code> ler_item(std::size_t i, std::string& destino);
    std::expected<std::string_view, std::error_code> ler_membro(const EntradaListada& e, std::string& destino);
    std::expected<std::string_view, std::error_code> ler_em(std::size_t i, std::string& destino);
    std::optional<std::string_view> ler_do_anel(std::size_t i);
    void abrir_ate(std::size_t atual, std::size_t limite);
    std::size_t fim_do_trecho(std::size_t i) const;
    void fechar_antes(std::size_t i);

    std::filesystem::path pasta_;
    // Só lida, e dividida com os outros leitores da pasta. Sem .zip, `entradas` fica vazia e a
    // ordem de leitura é a de `nomes`.
    std::shared_ptr<const ListagemPasta> listagem_;
    const std::vector<std::filesystem::path>& nomes_;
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
    std::string buffer_;  // o da vista devolvida por ler(i), reaproveitado
    // Com .zip na pasta: o .zip aberto por último (um por vez).
    std::optional<ZipAberto> zip_aberto_;
    std::uint32_t indice_zip_aberto_ = EntradaListada::solto;
};

}  // namespace conferix
