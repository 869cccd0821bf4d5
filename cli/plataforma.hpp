#pragma once
// Fronteira com o sistema operacional: argumentos do processo, caminhos e arquivos.
// É o único lugar com código próprio de cada plataforma (fora a escrita no console).
//
// Os textos do programa são bytes UTF-8. No POSIX um argumento ou nome de arquivo é levado
// byte a byte, mesmo que não seja UTF-8 válido; no Windows vem em UTF-16 e é convertido
// para WTF-8 (UTF-8 que admite substitutos isolados), que volta ao mesmo UTF-16 sem perda.
// Mensagens mostram esses bytes por utf8_com_substituicao, nunca crus.

#include <cstddef>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace conferix {

class AnelLeitura;

// Ajusta o alocador para um processo de vida curta que junta dezenas de MB de documentos:
// memória liberada não volta ao sistema, e o heap cresce em blocos grandes, servidos (no
// Linux) por páginas grandes, o que troca milhares de faltas de página por poucas dezenas.
// Chamada uma vez, no início do main.
void preparar_memoria();

// Argumentos do processo, sem o caminho do próprio programa.
std::vector<std::string> argumentos_do_processo(int argc, char** argv);

// Caminho a partir do texto como veio da linha de comando (ou montado pelo programa).
std::filesystem::path caminho_de(std::string_view texto);

// Texto de um caminho, na mesma codificação que caminho_de aceita.
std::string texto_de(const std::filesystem::path& caminho);

// Lê o arquivo inteiro em `destino` (o conteúdo anterior é descartado, a capacidade fica).
std::error_code ler_arquivo_inteiro(const std::filesystem::path& caminho, std::string& destino);

// Lê, em ordem, os arquivos de uma pasta, pedindo ao sistema que já traga do disco os
// próximos enquanto o atual é analisado (POSIX: abre alguns à frente, relativos à pasta já
// aberta, e avisa com posix_fadvise; no Linux, só depois que uma leitura acha o cache frio).
// No Linux com io_uring e o cache quente, os arquivos vêm em lotes (abrir, ler e fechar cada
// um numa só chamada ao sistema para o lote inteiro), sem esperar o disco; o que o lote não
// trouxer inteiro é lido um a um. Uma só thread; o erro de abrir um arquivo só aparece
// quando ele é lido.
class LeitorSequencial {
public:
    LeitorSequencial(std::filesystem::path pasta, std::vector<std::filesystem::path> nomes);
    ~LeitorSequencial();
    LeitorSequencial(const LeitorSequencial&) = delete;
    LeitorSequencial& operator=(const LeitorSequencial&) = delete;

    std::size_t quantidade() const { return nomes_.size(); }
    std::filesystem::path caminho(std::size_t i) const { return pasta_ / nomes_[i]; }

    // Lê o arquivo i inteiro. A vista vale até a próxima leitura. Os índices vêm em ordem
    // crescente; os que ficarem para trás são fechados.
    std::expected<std::string_view, std::error_code> ler(std::size_t i);

private:
    struct Aberto {
        int descritor = -1;
        int erro = 0;
    };
    void abrir_ate(std::size_t limite);
    void fechar_antes(std::size_t i);

    std::optional<std::string_view> ler_do_anel(std::size_t i);

    std::filesystem::path pasta_;
    std::vector<std::filesystem::path> nomes_;
    int descritor_pasta_ = -1;
    std::vector<Aberto> abertos_;  // anel: o arquivo k fica em k % abertos_.size()
    std::size_t proximo_a_abrir_ = 0;
    std::size_t primeiro_aberto_ = 0;
    // Linux: enquanto os arquivos já estão no cache, não há aviso de leitura à frente; a
    // primeira leitura que acharia o disco liga o aviso até o fim.
    bool sondar_cache_ = false;
    // Linux com io_uring e cache quente: os arquivos vêm em lotes, do anel; [lote_inicio_,
    // lote_fim_) é o lote lido. Sem anel (ou desde o primeiro sinal de cache frio), um a um.
    std::unique_ptr<AnelLeitura> anel_;
    std::size_t lote_inicio_ = 0;
    std::size_t lote_fim_ = 0;
    std::string buffer_;  // o arquivo lido pelo caminho comum, reaproveitado
};

// Cria ou trunca o arquivo e grava todos os bytes.
std::error_code gravar_arquivo_inteiro(const std::filesystem::path& caminho, std::string_view bytes);

}  // namespace conferix
