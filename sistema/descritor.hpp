#pragma once
// Uso interno do sistema/: as operações de arquivo que mudam de uma plataforma para a outra
// (descritor_posix.cpp, descritor_win32.cpp). Erros como valores de errno, os mesmos nas
// duas, para a mensagem sair igual ("é uma pasta" etc.).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace conferix::descritor {

// Descritor POSIX, ou o da biblioteca C no Windows. Negativo: nenhum.
using Descritor = int;

// No lugar de um errno: o caminho existe, mas não é um arquivo comum (FIFO, socket,
// dispositivo). Ler um desses pode não terminar nunca.
inline constexpr int nao_e_arquivo_comum = -1;

// No lugar de um errno: outro programa segura o arquivo (violação de compartilhamento ou de
// trava no Windows). Passa com o tempo, ao contrário de uma permissão negada.
inline constexpr int em_uso = -2;

// O código de um erro daqui: errno, nao_e_arquivo_comum ou em_uso.
std::error_code codigo(int erro);

#ifdef _WIN32
// O errno (ou em_uso) de um código de GetLastError, para a mensagem sair como a das outras
// operações.
int errno_de(unsigned long erro);
#endif

struct Aberto {
    Descritor d = -1;
    int erro = 0;                // errno (ou nao_e_arquivo_comum) quando d < 0
    std::int64_t tamanho = -1;   // do arquivo aberto para ler
};

// Há aviso de leitura à frente (pedir_a_frente faz alguma coisa).
extern const bool ha_aviso_a_frente;

// Pasta aberta, para abrir os arquivos relativos a ela sem o sistema percorrer o caminho
// inteiro a cada um. Negativo onde não há isso (e quem abre usa o caminho inteiro).
Descritor abrir_pasta(const std::filesystem::path& pasta);

// Só leitura, e só arquivo comum: a abertura não espera (um FIFO sem quem escreva não
// trava), e o que não for arquivo comum é fechado na hora e volta como nao_e_arquivo_comum;
// uma pasta, como EISDIR.
Aberto abrir_para_ler(const std::filesystem::path& caminho);

// O mesmo, com `nome` relativo à pasta aberta por abrir_pasta.
Aberto abrir_na_pasta(Descritor pasta, const std::filesystem::path& nome);

// Cria ou trunca.
Aberto abrir_para_gravar(const std::filesystem::path& caminho);

// Cria um arquivo novo; EEXIST se o nome já existe.
Aberto criar_novo(const std::filesystem::path& caminho);

// 0 ou errno.
int fechar(Descritor d);

// Leva ao disco o que já foi gravado no arquivo (por este processo ou por uma biblioteca
// que o abriu pelo caminho); 0 ou errno.
int sincronizar(const std::filesystem::path& caminho);

// Põe `origem` no lugar de `destino` (que é substituído, se existir) de uma vez: quem abre
// `destino` vê o arquivo anterior ou o novo, nunca um pela metade. Os dois na mesma pasta.
// 0 ou errno.
int substituir(const std::filesystem::path& origem, const std::filesystem::path& destino);

// Apaga o arquivo; 0 ou errno.
int remover(const std::filesystem::path& caminho);

// Uma entrada de pasta: o nome, se é um link (simbólico ou junção) e o tipo do que ela é, com
// o link seguido (not_found num link que não leva a nada).
struct EntradaDePasta {
    std::filesystem::path nome;
    bool link = false;
    std::filesystem::file_type tipo = std::filesystem::file_type::unknown;
};

// Como a listagem acabou: `ao_abrir` quando a pasta nem se abriu (nada foi visitado), `no_meio`
// quando a listagem parou antes do fim.
struct FimListagem {
    std::error_code ao_abrir;
    std::error_code no_meio;
};

// Cada entrada da pasta, menos "." e "..", na ordem do sistema. No Windows, também além de
// MAX_PATH (pela forma longa).
FimListagem listar(const std::filesystem::path& pasta, const std::function<void(const EntradaDePasta&)>& visitar);

// tipo_no_caminho (arquivo.hpp), aqui de cada plataforma.
std::filesystem::file_type tipo_do_caminho(const std::filesystem::path& caminho, std::error_code& erro);

// Quantos descritores o processo pode ter abertos ao mesmo tempo (o limite flexível); o
// máximo de size_t quando não há limite.
std::size_t limite_de_abertos();

// Lê até `n` bytes a partir de `posicao` e devolve quantos (0 no fim), ou -1 com `erro`.
// `posicional`: a leitura é na posição dada, e uma leitura curta já é o fim. Quem não tem
// posição (pipe, terminal) ou não lê por posição desliga, e daí só zero é o fim.
long ler(Descritor d, char* dados, std::size_t n, std::uint64_t posicao, bool& posicional, int& erro);

// Lê até `n` bytes a partir de `posicao`, qualquer que seja a posição corrente (um .zip é
// lido aos saltos). Devolve quantos (0 no fim), ou -1 com `erro`.
long ler_na_posicao(Descritor d, char* dados, std::size_t n, std::uint64_t posicao, int& erro);

// Grava todos os `n` bytes; 0 ou errno.
int gravar(Descritor d, const char* dados, std::size_t n);

// Só um pedido: o disco traz o arquivo enquanto os anteriores são analisados.
void pedir_a_frente(Descritor d);

// O laço de leitura de um arquivo aberto, inteiro, em `destino` (o conteúdo anterior é
// descartado, a capacidade fica). `tamanho_previsto` (ou -1) reserva de uma vez.
std::error_code ler_ate_o_fim(Descritor d, std::string& destino, std::int64_t tamanho_previsto = -1);

}  // namespace conferix::descritor
