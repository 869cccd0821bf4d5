// Piso de leitura: listar a pasta de XML e ler cada arquivo inteiro (mais os avulsos, como
// a EFD), sem analisar nada. É a referência das razões do benchmark.
//
//     piso <pasta> [arquivo...]
//
// A soma trivial só existe para a saída depender do que foi lido.
#include "leitura.hpp"

#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "uso: piso <pasta> [arquivo...]\n";
        return 2;
    }
    std::vector<std::filesystem::path> avulsos(argv + 2, argv + argc);
    conferix::bench::Leitor leitor;
    unsigned long long arquivos = 0, bytes = 0, soma = 0;
    bool ok = conferix::bench::percorrer(argv[1], avulsos, leitor,
                                         [&](const std::filesystem::path&, std::string_view conteudo, bool) {
        ++arquivos;
        bytes += conteudo.size();
        unsigned long long ponta = 0;
        std::memcpy(&ponta, conteudo.data(), std::min<std::size_t>(sizeof ponta, conteudo.size()));
        soma = soma * 31 + ponta + static_cast<unsigned char>(conteudo.empty() ? 0 : conteudo.back());
    });
    if (!ok) return 1;
    std::cout << "arquivos=" << arquivos << " bytes=" << bytes << " soma=" << conferix::bench::hex16(soma) << "\n";
    return 0;
}
