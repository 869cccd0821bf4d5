#include "sistema/console.hpp"

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>

#include "sistema/console_plataforma.hpp"

namespace conferix {
namespace {

// Colunas que a linha provisória ocupa na tela; 0: não há linha.
std::size_t colunas_provisorias = 0;

ReceptorAvisos receptor_avisos = nullptr;
void* contexto_avisos = nullptr;

// Cada linha do texto que começa com "aviso: " segue para o receptor.
void repassar_avisos(std::string_view texto) {
    constexpr std::string_view prefixo = "aviso: ";
    while (!texto.empty()) {
        const std::size_t fim = texto.find('\n');
        const std::string_view linha = texto.substr(0, fim);
        if (linha.starts_with(prefixo)) receptor_avisos(contexto_avisos, linha.substr(prefixo.size()));
        if (fim == std::string_view::npos) break;
        texto.remove_prefix(fim + 1);
    }
}

// Um caractere por coluna: a linha é do próprio programa, sem caracteres largos nem de
// combinação. Contam os bytes que começam um caractere UTF-8.
std::size_t colunas(std::string_view texto) {
    return static_cast<std::size_t>(
        std::ranges::count_if(texto, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Espaços por cima e de volta ao começo: funciona em qualquer terminal e no console do
// Windows sem sequências de escape.
void apagar_linha_provisoria() {
    if (colunas_provisorias == 0) return;
    std::string branco = "\r";
    branco.append(colunas_provisorias, ' ');
    branco += '\r';
    colunas_provisorias = 0;
    console_plataforma::gravar_erros(branco);
}

}  // namespace

std::mutex& console_plataforma::trava() {
    static std::mutex trava;
    return trava;
}

void escrever_saida(std::string_view texto) {
    const std::lock_guard guarda(console_plataforma::trava());
    apagar_linha_provisoria();
    console_plataforma::gravar_saida(texto);
}

void escrever_erros(std::string_view texto) {
    {
        const std::lock_guard guarda(console_plataforma::trava());
        apagar_linha_provisoria();
        console_plataforma::gravar_erros(texto);
    }
    if (receptor_avisos) repassar_avisos(texto);
}

void receber_avisos(ReceptorAvisos receptor, void* contexto) {
    receptor_avisos = receptor;
    contexto_avisos = contexto;
}

void mostrar_linha_provisoria(std::string_view linha) {
    const std::lock_guard guarda(console_plataforma::trava());
    if (linha.empty()) {
        apagar_linha_provisoria();
        return;
    }
    if (!erros_no_terminal()) return;
    // O que sobrar de uma linha anterior mais longa é coberto por espaços.
    const std::size_t largura = colunas(linha);
    std::string texto = "\r";
    texto += linha;
    if (largura < colunas_provisorias) texto.append(colunas_provisorias - largura, ' ');
    colunas_provisorias = std::max(colunas_provisorias, largura);
    console_plataforma::gravar_erros(texto);
}

}  // namespace conferix
