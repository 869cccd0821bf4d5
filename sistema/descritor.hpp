#pragma once
// Uso interno do sistema/: as operações de arquivo que mudam de uma plataforma para a outra
// (descritor_posix.cpp, descritor_win32.cpp). Erros como valores de errno, os mesmos nas
// duas, para a mensagem da plataforma sair igual ("Is a directory" etc.).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

namespace conferix::descritor {

// Descritor POSIX, ou o da biblioteca C no Windows. Negativo: nenhum.
using Descritor = int;

struct Aberto {
    Descritor d = -1;
    int erro = 0;  // errno quando d < 0
};

// Há aviso de leitura à frente (pedir_a_frente faz alguma coisa).
extern const bool ha_aviso_a_frente;

// Pasta aberta, para abrir os arquivos relativos a ela sem o sistema percorrer o caminho
// inteiro a cada um. Negativo onde não há isso (e quem abre usa o caminho inteiro).
Descritor abrir_pasta(const std::filesystem::path& pasta);

// Só leitura. Pasta aberta como arquivo dá EISDIR, aqui ou na primeira leitura.
Aberto abrir_para_ler(const std::filesystem::path& caminho);

// O mesmo, com `nome` relativo à pasta aberta por abrir_pasta.
Aberto abrir_na_pasta(Descritor pasta, const std::filesystem::path& nome);

// Cria ou trunca.
Aberto abrir_para_gravar(const std::filesystem::path& caminho);

// 0 ou errno.
int fechar(Descritor d);

// Tamanho do arquivo regular; -1 quando não se sabe (pipe, erro).
std::int64_t tamanho(Descritor d);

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
