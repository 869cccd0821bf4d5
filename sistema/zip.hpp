#pragma once
// Arquivos .zip: a lista dos membros e a leitura de um membro inteiro para a memória, com a
// guarda contra bombas de descompressão. Só leitura: nada é extraído para o disco, e o nome
// de um membro só serve para ser mostrado.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

namespace conferix {

// O que impede ler um .zip ou um membro dele. Não é falha do sistema: quem lê a pasta avisa,
// com o caminho, e segue com o próximo (categoria_zip(); a mensagem é o motivo do aviso).
enum class ProblemaZip {
    Ilegivel = 1,        // sem diretório central legível: danificado, incompleto ou não é .zip
    Sobreposto,          // os membros declaram mais dados comprimidos do que o arquivo tem
    Aninhado,            // um .zip dentro do .zip
    Danificado,          // o membro não descomprime, ou dá menos bytes do que declara
    CrcNaoConfere,       // descomprime, mas a soma de conferência não bate
    Cifrado,             // protegido por senha
    MetodoDesconhecido,  // nem deflate, nem guardado sem compressão
    GrandeDemais,        // declara mais que limite_membro_zip
    RazaoAbsurda,        // dá mais que razao_maxima_zip vezes os bytes comprimidos
};

const std::error_category& categoria_zip();
std::error_code make_error_code(ProblemaZip problema);

// Nenhuma NF-e chega perto: a autorização recusa mensagens acima de uns 500 KB.
inline constexpr std::uint64_t limite_membro_zip = std::uint64_t{1} << 30;  // 1 GiB
// XML de NF-e real comprime de 2 a 9 vezes; uma NF-e forjada com 990 itens iguais e
// indentada, 115. O deflate chega a 1 032: acima de 200, é bomba.
inline constexpr std::uint64_t razao_maxima_zip = 200;

struct MembroZip {
    std::string nome;  // UTF-8, como o arquivador o gravou: "/" entre as pastas de dentro do .zip
    std::uint64_t posicao = 0;  // onde está a entrada no diretório central
    std::uint64_t numero = 0;   // a ordem dela no diretório central
    bool aninhado = false;      // é um .zip: não se abre, só se avisa
    std::uint64_t tamanho = 0;  // descomprimido, como declarado (a leitura confere)
};

// Como o usuário vê um membro: o caminho do .zip, o separador da plataforma e o nome do
// membro, com as pastas de dentro do .zip também separadas pelo da plataforma (no Windows,
// "notas\setembro.zip\sub\a.xml", como o Explorer mostra o .zip aberto).
std::filesystem::path caminho_do_membro(const std::filesystem::path& zip, std::string_view membro);

struct ListagemZip {
    // Na ordem do diretório central: os membros de extensão procurada e os .zip aninhados.
    std::vector<MembroZip> membros;
    // O diretório central parou no meio (os membros de antes valem), ou os membros se
    // sobrepõem (e então nenhum vale). Erro do sistema ou ProblemaZip.
    std::error_code erro;
    // Quantos membros o registro do fim declara e quantos o diretório central tem de fato: sem
    // o registro zip64, mais de 65 535 membros dão a volta na conta de 16 bits, e todos são
    // listados assim mesmo.
    std::uint64_t declarados = 0;
    std::uint64_t encontrados = 0;
};

// Um .zip aberto. Uma thread por vez.
class ZipAberto {
public:
    // Do disco. Erro: o do sistema ao abrir ou ler, ou ProblemaZip::Ilegivel.
    static std::expected<ZipAberto, std::error_code> abrir(const std::filesystem::path& caminho);
    // Sobre bytes já na memória, que têm de durar mais que o ZipAberto.
    static std::expected<ZipAberto, std::error_code> abrir(std::string_view bytes);

    ZipAberto(ZipAberto&&) noexcept;
    ZipAberto& operator=(ZipAberto&&) noexcept;
    ~ZipAberto();

    // Membros cujo nome tem a `extensao` (ASCII minúsculo, aceita qualquer caixa), e os .zip.
    ListagemZip listar(std::string_view extensao);

    // O membro inteiro em `destino` (limpo antes; a capacidade fica e é reaproveitada). Erro:
    // um ProblemaZip, ou o do sistema quando a leitura do próprio arquivo falha.
    std::error_code ler(const MembroZip& membro, std::string& destino);

private:
    struct Estado;
    explicit ZipAberto(std::unique_ptr<Estado> estado);
    static std::expected<ZipAberto, std::error_code> abrir_estado(std::unique_ptr<Estado> estado);
    std::unique_ptr<Estado> estado_;
};

}  // namespace conferix

template <>
struct std::is_error_code_enum<conferix::ProblemaZip> : std::true_type {};
