#pragma once
// Arquivos lidos e gravados de uma vez, e a identidade de um arquivo no disco.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace conferix {

// Erros dos arquivos que não vêm do sistema operacional.
enum class ErroArquivo {
    // Um FIFO, socket ou dispositivo no lugar de um arquivo: não é lido (um FIFO pode não
    // terminar nunca; um dispositivo como /dev/zero, também).
    NaoEArquivoComum = 1,
    // Outro programa segura o arquivo sem deixar substituí-lo (no Windows, o Excel com a
    // planilha aberta, um antivírus ou o OneDrive no meio de uma cópia).
    EmUsoPorOutroPrograma = 2,
};
std::error_code make_error_code(ErroArquivo erro);

// Lê o arquivo inteiro em `destino` (o conteúdo anterior é descartado, a capacidade fica).
// Só arquivo comum (ou um link para um).
std::error_code ler_arquivo_inteiro(const std::filesystem::path& caminho, std::string& destino);

// Grava todos os bytes num arquivo temporário ao lado e só então o põe no lugar de
// `caminho`: um arquivo anterior fica intacto até a troca, e quem o abre nunca vê um pela
// metade, nem depois de uma queda no meio da gravação.
std::error_code gravar_arquivo_atomico(const std::filesystem::path& caminho, std::string_view bytes);

// Arquivo comum aberto para ler em qualquer posição, sem trazê-lo inteiro para a memória.
class ArquivoAberto {
public:
    static std::expected<ArquivoAberto, std::error_code> abrir(const std::filesystem::path& caminho);

    ArquivoAberto(ArquivoAberto&& outro) noexcept;
    ArquivoAberto& operator=(ArquivoAberto&&) = delete;
    ~ArquivoAberto();

    std::uint64_t tamanho() const { return tamanho_; }

    // Até `n` bytes a partir de `posicao`: quantos (0 no fim), ou o erro.
    std::expected<std::size_t, std::error_code> ler(std::uint64_t posicao, char* dados, std::size_t n) const;

private:
    ArquivoAberto(int descritor, std::uint64_t tamanho) : descritor_(descritor), tamanho_(tamanho) {}
    int descritor_;
    std::uint64_t tamanho_;
};

// Põe o arquivo `origem`, já completo, no lugar de `destino`: leva o conteúdo ao disco e
// renomeia por cima, de uma vez (quem abre `destino` vê o anterior ou o novo, nunca um pela
// metade). Os dois no mesmo sistema de arquivos. Na falha, `origem` fica onde está.
std::error_code colocar_no_lugar(const std::filesystem::path& origem, const std::filesystem::path& destino);

// O mesmo, tentando de novo a cada 200 ms, por até `espera`, enquanto outro programa segura
// o destino (ErroArquivo::EmUsoPorOutroPrograma, que é o erro que sobra se ele não o soltar).
std::error_code colocar_no_lugar(const std::filesystem::path& origem, const std::filesystem::path& destino,
                                 std::chrono::milliseconds espera);

// Pasta de trabalho com nome único e oculto, criada perto de um destino: na pasta dele ou,
// se ela ainda não existe, no ancestral mais próximo que existe. Fica no mesmo sistema de
// arquivos em que o destino vai estar, e um arquivo montado nela vai para o destino por
// colocar_no_lugar. Apagada, com o que tiver dentro, quando o objeto acaba, e também quando o
// processo é interrompido (SIGINT, SIGTERM, SIGHUP; no Windows, Ctrl-C e o console fechado).
// Fica travada enquanto existe; antes de criar a sua, apaga na mesma pasta as de mesmo padrão
// de nome que sobraram de execuções mortas sem aviso: sem trava e de antes desta execução.
class PastaTemporaria {
public:
    static std::expected<PastaTemporaria, std::error_code> criar_perto_de(const std::filesystem::path& destino);

    PastaTemporaria(PastaTemporaria&& outra) noexcept;
    PastaTemporaria& operator=(PastaTemporaria&&) = delete;
    ~PastaTemporaria();

    const std::filesystem::path& caminho() const { return caminho_; }

private:
    PastaTemporaria(std::filesystem::path caminho, std::intptr_t trava) : caminho_(std::move(caminho)), trava_(trava) {}
    std::filesystem::path caminho_;  // vazio: já apagada (ou movida)
    std::intptr_t trava_ = -1;
};

// O mesmo arquivo no disco, por qualquer caminho que leve a ele (links, "..", maiúsculas e
// minúsculas no Windows): o volume e o número do arquivo nele.
struct IdentidadeArquivo {
    std::uint64_t volume = 0;
    std::uint64_t numero = 0;
    bool operator==(const IdentidadeArquivo&) const = default;
};

// A identidade do arquivo a que o caminho leva (links seguidos); vazio quando não existe ou
// não se deixa ver.
std::optional<IdentidadeArquivo> identidade_arquivo(const std::filesystem::path& caminho);

// O tipo do que está no caminho, com links seguidos, como std::filesystem::status (not_found
// quando não há nada, `erro` preenchido quando não é um tipo certo), mas também com caminhos
// além de MAX_PATH no Windows.
std::filesystem::file_type tipo_no_caminho(const std::filesystem::path& caminho, std::error_code& erro);

inline bool e_pasta(const std::filesystem::path& caminho) {
    std::error_code ignorado;
    return tipo_no_caminho(caminho, ignorado) == std::filesystem::file_type::directory;
}

// O nome da entrada da pasta (sem entrar em subpastas) que é o arquivo `alvo`, com links
// seguidos, entre as que terminam numa das `extensoes` (ASCII minúsculo, o nome em qualquer
// caixa); vazio quando nenhuma é, ou quando a pasta não se abre.
std::optional<std::filesystem::path> entrada_que_e(const std::filesystem::path& pasta,
                                                   const IdentidadeArquivo& alvo,
                                                   std::initializer_list<std::string_view> extensoes);

}  // namespace conferix

template <>
struct std::is_error_code_enum<conferix::ErroArquivo> : std::true_type {};
