#pragma once
// Pasta de documentos: a listagem e a leitura, em ordem, dos arquivos escolhidos.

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
    // descritores do processo; quando eles acabam assim mesmo, os seguintes são abertos na
    // sua vez.
    std::size_t a_frente = 32;
};

struct ListagemPasta {
    std::vector<std::filesystem::path> nomes;  // na ordem em que o sistema lista as entradas
    // Falha ao buscar a próxima entrada, depois de aberta a pasta: `nomes` fica com as que
    // vieram antes.
    std::error_code erro;
};

// Nomes das entradas da pasta, sem entrar em subpastas, que `aceitar` aceita (olhando o
// caminho inteiro da entrada). Erro: a pasta não se abre.
std::expected<ListagemPasta, std::error_code> listar_pasta(const std::filesystem::path& pasta,
                                                          bool (*aceitar)(const std::filesystem::path&));

class AnelLeitura;

// Lê, em ordem, arquivos de uma pasta. Uma só thread; o erro de abrir um arquivo só aparece
// quando ele é lido. Os índices vêm em ordem crescente (pode pular); os que ficarem para trás
// são fechados.
class LeitorPasta {
public:
    LeitorPasta(std::filesystem::path pasta, std::vector<std::filesystem::path> nomes, OpcoesLeitura opcoes = {});
    ~LeitorPasta();
    LeitorPasta(const LeitorPasta&) = delete;
    LeitorPasta& operator=(const LeitorPasta&) = delete;

    std::size_t quantidade() const { return nomes_.size(); }
    std::filesystem::path caminho(std::size_t i) const { return pasta_ / nomes_[i]; }

    // A estratégia em uso agora (a automática muda no caminho; Lotes sem io_uring é UmAUm).
    EstrategiaLeitura estrategia() const { return em_uso_; }

    // Lê o arquivo i inteiro. A vista vale até a próxima leitura.
    std::expected<std::string_view, std::error_code> ler(std::size_t i);

    // O mesmo, em `destino`, que fica sendo dono dos bytes: um buffer de quem chama,
    // reaproveitado de um arquivo para o outro (ou passado adiante).
    std::error_code ler(std::size_t i, std::string& destino);

private:
    struct Aberto {
        int descritor = -1;
        int erro = 0;
    };
    std::expected<std::string_view, std::error_code> ler_em(std::size_t i, std::string& destino);
    std::optional<std::string_view> ler_do_anel(std::size_t i);
    void abrir_ate(std::size_t atual, std::size_t limite);
    void fechar_antes(std::size_t i);

    std::filesystem::path pasta_;
    std::vector<std::filesystem::path> nomes_;
    OpcoesLeitura opcoes_;
    EstrategiaLeitura em_uso_;
    int descritor_pasta_ = -1;
    std::vector<Aberto> abertos_;  // janela: o arquivo k fica em k % abertos_.size()
    std::size_t proximo_a_abrir_ = 0;
    std::size_t primeiro_aberto_ = 0;
    // Lotes: [lote_inicio_, lote_fim_) é o lote lido pelo anel.
    std::unique_ptr<AnelLeitura> anel_;
    std::size_t lote_inicio_ = 0;
    std::size_t lote_fim_ = 0;
    std::string buffer_;  // o da vista devolvida por ler(i), reaproveitado
};

}  // namespace conferix
